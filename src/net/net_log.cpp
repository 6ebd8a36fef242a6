/*
 * Defines a logging category that Qt's filter rules match as "ardelo.net".
 */
#include "net/net_log.h"

Q_LOGGING_CATEGORY(lcNet, "ardelo.net")
