/*
 * Defines the logging category net_debug.h declares; with no severity given, debug messages start
 * enabled.
 */
#include "net/net_debug.h"

Q_LOGGING_CATEGORY(lcNet, "ardelo.net")
