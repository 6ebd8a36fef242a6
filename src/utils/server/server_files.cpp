#include "utils/server/server_files.h"

#include "platform/platform.h"
#include "utils/server/server_log.h"
#include "utils/server/validator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString joinPath(const QString &base, const QString &part)
{
    if (base.isEmpty())
        return part;
    const QChar last = base.back();
    if (last == u'/' || last == QDir::separator())
        return base + part;
    return base + QDir::separator() + part;
}

Result<QString> serverDataFolder()
{
    const auto documents = platform::documentsFolder();
    if (!documents)
        return Result<QString>::failure(QStringLiteral("The Documents folder cannot be found"));
    return joinPath(*documents, validator::dataFolderName);
}

QCoro::Task<Result<QString>> getServerExecutablePath()
{
    const auto folder = serverDataFolder();
    if (!folder)
        co_return folder;
    co_return joinPath(*folder, validator::executableName);
}

QCoro::Task<Result<QString>> getLogsFile()
{
    const auto folder = serverDataFolder();
    if (!folder)
        co_return folder;
    const QString logFolder = joinPath(*folder, validator::logFolderName);
    const QString logFile = joinPath(logFolder, validator::logFileName);
    if (QFileInfo::exists(logFile))
        co_return logFile;

    if (!QDir().mkpath(logFolder))
        co_return Result<QString>::failure(
            QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(logFolder)));
    // Append mode creates the file when missing and leaves one that appeared meanwhile alone.
    QFile file(logFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        co_return Result<QString>::failure(
            QStringLiteral("%1: %2").arg(file.errorString(), QDir::toNativeSeparators(logFile)));
    co_return logFile;
}

QCoro::Task<void> recordFailureInLog(const QString &prefix, const QString &failure)
{
    const auto logFile = co_await getLogsFile();
    const auto recorded = logFile ? appendLogRecord(*logFile, prefix, failure)
                                  : Result<void>::failure(logFile.error());
    if (!recorded)
        qCWarning(lcServer).noquote()
            << "a failure could not be recorded in the log:" << recorded.error() << "-" << failure;
}

Result<void> appendLogRecord(const QString &logFile, const QString &prefix, const QString &text)
{
    return appendLogRecord(logFile, prefix, QByteArrayView(text.toUtf8()));
}

Result<void> appendLogRecord(const QString &logFile, const QString &prefix, QByteArrayView utf8Text)
{
    const QByteArray head = (u'\n' + prefix).toUtf8();
    // Opened and closed for every record, so no handle is held between them and a deleted
    // file comes back with the next record. Unbuffered: the head and the text go to the
    // file as they are, with no copy of what may be a large chunk of output.
    QFile file(logFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered) ||
        file.write(head) != head.size() ||
        file.write(utf8Text.data(), utf8Text.size()) != utf8Text.size())
        return Result<void>::failure(
            QStringLiteral("%1: %2").arg(file.errorString(), QDir::toNativeSeparators(logFile)));
    return {};
}
