#pragma once

#include <QLoggingCategory>

// Why a link was not opened, where the operator is not told: an unreadable link, the
// launcher's own failures, a configuration answer that could not be used.
Q_DECLARE_LOGGING_CATEGORY(lcUrl)
