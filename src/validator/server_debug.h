#pragma once

#include <QLoggingCategory>

// Server control's diagnostics beyond the log file's records: what could not be recorded
// there, and why a step went the way it did.
Q_DECLARE_LOGGING_CATEGORY(lcServer)
// The same for installing and updating the executable.
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)
