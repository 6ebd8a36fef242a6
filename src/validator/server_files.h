#pragma once

#include "base/result.h"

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
