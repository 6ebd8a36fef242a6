/*
 * Defines the logging category through which the Unix and Windows code both warn.
 */
#include "platform/platform_debug.h"

Q_LOGGING_CATEGORY(lcPlatform, "ardelo.platform")
