/*
 * Writes the panel's own records to the log file. recordFailureInLog looks the file up and passes
 * it to appendLogRecord, and an error from either step ends in the same warning.
 */
#include "log/log_records.h"

#include "validator/server_debug.h"
#include "validator/server_files.h"

// The arguments are taken by value because the coroutine can still be suspended when the caller's
// strings are gone.
QCoro::Task<void> recordFailureInLog(QString prefix, QString failure, LogLimits limits)
{
    const auto logFile = co_await getLogsFile();
    const auto recorded = logFile ? appendLogRecord(*logFile, prefix, failure, limits)
                                  : Result<void>::failure(logFile.error());
    if (!recorded)
        qCWarning(lcServer).noquote()
            << "a failure could not be recorded in the log:" << recorded.error() << "-" << failure;
}

Result<void> appendLogRecord(const QString &logFile, const QString &prefix, const QString &text,
                             const LogLimits &limits)
{
    return LogWriter::forPath(logFile).append((u'\n' + prefix).toUtf8(), text.toUtf8(),
                                              LogRecordSource::Panel, limits);
}
