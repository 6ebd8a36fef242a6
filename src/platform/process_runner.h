#pragma once

#include "base/result.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace platform {

// Runs `program` (looked up on the search path) with `arguments`, each passed whole and
// without a command interpreter, reads its output to the end and waits for its exit. The
// result is what it wrote on standard output and standard error, merged, when it exited
// with status 0. A failure names the command line and its exit status or why it did not
// start; a program that is missing or cannot start fails at once, never after a wait.
QCoro::Task<Result<QByteArray>> runTool(const QString &program, const QStringList &arguments);

} // namespace platform
