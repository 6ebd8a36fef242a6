#pragma once

// Diagnostics of the window side: the window, its start-up and the screen's components.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(windowLog)
