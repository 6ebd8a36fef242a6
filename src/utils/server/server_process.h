#pragma once

#include "base/result.h"
#include "utils/server/log_file.h"

#include <QCoroTask>
#include <QString>

// Launches `program` with no arguments in `workingDirectory`, with the panel's environment
// and its three standard streams as pipes. Each chunk that the program writes on standard
// output or standard error is appended to `logFile` at once, as a "Log: " or "Error: "
// record (rotated within `limits`), for as long as its pipes stay open, long after this call has
// returned. The process is tied to nothing: neither the caller nor the panel's exit ends it. Gives
// the process id, or why it could not be started.
QCoro::Task<Result<qint64>> launchServerProcess(const QString &program,
                                                const QString &workingDirectory,
                                                const QString &logFile,
                                                const LogLimits &limits = LogLimits::fromBuild());

// How many processes launched above have not ended yet.
int runningServerProcessCount();
