#pragma once

#include <QLoggingCategory>

// Web access's diagnostics: why a transfer went the way it did, where no caller is told.
Q_DECLARE_LOGGING_CATEGORY(lcNet)
