/*
 * Defines windowLog, whose messages Qt's logging rules select by ardelo.window.
 */
#include "desktop/window_log.h"

Q_LOGGING_CATEGORY(windowLog, "ardelo.window")
