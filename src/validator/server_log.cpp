/*
 * Defines the logging categories for server control and for updates.
 */
#include "validator/server_log.h"

Q_LOGGING_CATEGORY(lcServer, "ardelo.server")
Q_LOGGING_CATEGORY(lcUpdate, "ardelo.update")
