/*
 * Defines the logging category behind windowLog, filtered as ardelo.window in Qt's logging rules.
 */
#include "desktop/window_debug.h"

Q_LOGGING_CATEGORY(windowLog, "ardelo.window")
