#pragma once

#include "base/result.h"

#include <QCoroTask>
#include <QIODevice>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

class QProcess;

namespace platform {

// How long any tool (pkill, taskkill, icacls) may take before it counts as hung.
inline constexpr std::chrono::milliseconds toolTimeLimit{30000};

// Starts `process` as set up, opened in `mode`, and resumes once it runs, or at once with
// why it could not be started.
QCoro::Task<Result<void>> startProcess(QProcess *process, QIODevice::OpenMode mode);

// Runs `program` (looked up on the search path) with `arguments`, each passed whole and
// without a command interpreter, reads its output to the end and waits for its exit. The
// result is what it wrote on standard output and standard error, merged, when it exited
// with one of `successStatuses` (a tool may say "nothing to do" with a status of its own).
// A failure names the command line and its exit status or why it did not start; a program
// that is missing or cannot start fails at once, never after a wait. One that runs longer
// than `timeLimit` is killed, and its run has failed.
QCoro::Task<Result<QByteArray>> runTool(QString program, QStringList arguments,
                                        QList<int> successStatuses,
                                        std::chrono::milliseconds timeLimit = toolTimeLimit);
// The same where only status 0 is success.
QCoro::Task<Result<QByteArray>> runTool(const QString &program, const QStringList &arguments);

} // namespace platform
