#pragma once

#include <QLoggingCategory>

// What the operating system refused the panel, beyond what the operator is told.
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
