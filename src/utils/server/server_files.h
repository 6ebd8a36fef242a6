#pragma once

#include "base/result.h"
#include "utils/server/log_file.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QString>

// The server executable's path in the data folder (Documents, "ardelo", "Kestavo.exe").
// Creates nothing and does not look whether the file exists; fails only when there is no
// Documents folder.
QCoro::Task<Result<QString>> getServerExecutablePath();

// The data folder itself; the server's working directory and the download's place.
Result<QString> serverDataFolder();

// The log file's path (data folder, "logs", "Kestavo.log"), creating it empty with every
// missing folder when it does not exist yet. An existing file is left untouched.
QCoro::Task<Result<QString>> getLogsFile();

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
