/*
 * Defines both logging categories; with no level given, debug messages start enabled.
 */
#include "validator/server_debug.h"

Q_LOGGING_CATEGORY(lcServer, "ardelo.server")
Q_LOGGING_CATEGORY(lcUpdate, "ardelo.update")
