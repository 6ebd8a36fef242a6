#pragma once

#include "base/result.h"

#include <QByteArrayView>
#include <QCoroTask>
#include <QString>

// Whose data folder holds the validator and all that comes with it: the user's (the
// "ardelo" folder of Documents), where the panel keeps it for the session, or the machine's
// (platform::serviceDataFolder()), where the system service keeps one for everybody.
enum class DataFolderOwner
{
    User,
    Service
};

// Switches every path below to `owner`'s data folder; the user's until then. The service
// switches once, at its start, before anything asks for a path.
void useDataFolderOf(DataFolderOwner owner);

// The server executable's path in the data folder (Documents, "ardelo", "Kestavo.exe").
// Creates nothing and does not look whether the file exists; fails only when there is no
// Documents folder (for the service, no folder of the machine's).
QCoro::Task<Result<QString>> getServerExecutablePath();

// The data folder itself; the server's working directory and the download's place.
Result<QString> serverDataFolder();

// The log file's path (data folder, "logs", "Kestavo.log"), creating it empty with every
// missing folder when it does not exist yet. An existing file is left untouched.
QCoro::Task<Result<QString>> getLogsFile();
