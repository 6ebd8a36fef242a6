#pragma once

// The panel's own records in the log file: their prefixes, and how one is appended.

#include "base/result.h"
#include "log/log_file.h"

#include <QCoroTask>
#include <QString>

// Record prefixes of the log file.
inline const QString logOutputPrefix = QStringLiteral("Log: ");
inline const QString logErrorPrefix = QStringLiteral("Error: ");
inline const QString logUpdateErrorPrefix = QStringLiteral("Error updating: ");

// Appends one record of the panel's own, "\n" + prefix + text in UTF-8, through the log's
// writer (log_file.h): written whole, the file rotated first where it would pass `limits`,
// no handle kept. Fails (and the record is lost) when it cannot be written.
Result<void> appendLogRecord(const QString &logFile, const QString &prefix, const QString &text,
                             const LogLimits &limits = LogLimits::fromBuild());

// Appends the record of a failure of the panel's own to the log file, found afresh. Where
// that cannot be done the failure goes to the "ardelo.server" logging category instead.
QCoro::Task<void> recordFailureInLog(QString prefix, QString failure,
                                     LogLimits limits = LogLimits::fromBuild());
