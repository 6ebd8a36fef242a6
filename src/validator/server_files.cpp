/*
 * Builds the paths of the server's executable and log file on one data folder, which a
 * process-wide setting picks. Both getters ask serverDataFolder() afresh on each call, so a path
 * handed out before the setting changes keeps pointing into the old folder. A failed folder lookup
 * passes through to their callers.
 */
#include "validator/server_files.h"

#include "platform/platform.h"
#include "platform/service_host.h"
#include "validator/server_debug.h"
#include "validator/validator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Held without a lock, so it must be set before other threads ask for paths.
DataFolderOwner dataFolderOwner = DataFolderOwner::User;

} // namespace

void useDataFolderOf(DataFolderOwner owner)
{
    dataFolderOwner = owner;
}

Result<QString> serverDataFolder()
{
    if (dataFolderOwner == DataFolderOwner::Service) {
        // The folder is the service's alone: its contents lie directly in it.
        const auto machine = platform::serviceDataFolder();
        if (!machine)
            return Result<QString>::failure(
                QStringLiteral("The machine's folder for the service's data cannot be found"));
        return *machine;
    }
    const auto documents = platform::documentsFolder();
    if (!documents)
        return Result<QString>::failure(QStringLiteral("The Documents folder cannot be found"));
    // Documents at D:/Docs gives D:/Docs/ardelo.
    return QDir(*documents).filePath(validator::dataFolderName);
}

QCoro::Task<Result<QString>> getServerExecutablePath()
{
    const auto folder = serverDataFolder();
    if (!folder)
        co_return folder;
    co_return QDir(*folder).filePath(validator::executableName);
}

QCoro::Task<Result<QString>> getLogsFile()
{
    const auto folder = serverDataFolder();
    if (!folder)
        co_return folder;
    const QString logFolder = QDir(*folder).filePath(validator::logFolderName);
    const QString logFile = QDir(logFolder).filePath(validator::logFileName);
    if (QFileInfo::exists(logFile))
        co_return logFile;

    // mkpath also succeeds when the folder already exists, so a missing file alone does not fail
    // here.
    if (!QDir().mkpath(logFolder))
        co_return Result<QString>::failure(
            QStringLiteral("Cannot create the folder %1").arg(QDir::toNativeSeparators(logFolder)));
    // Append mode creates the file when missing and leaves one that appeared meanwhile alone.
    QFile file(logFile);
    // Nothing is written; `file` closes itself when the coroutine's locals are destroyed.
    if (const auto opened =
            platform::openWithoutFollowing(file, QIODevice::WriteOnly | QIODevice::Append);
        !opened)
        co_return Failure(opened.error());
    co_return logFile;
}
