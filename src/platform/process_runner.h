#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace platform {

// Outcome of running an operating-system tool to its end.
struct ToolResult
{
    bool ok = false;     // started and exited with status 0
    QString description; // command line and exit status, or why it did not start
    QByteArray output;   // standard output and standard error, merged
};

// Runs `program` (looked up on the search path) with `arguments`, each passed whole and
// without a command interpreter, reads its output to the end and waits for its exit.
// A program that is missing or cannot start gives a failed result at once, never a wait.
QCoro::Task<ToolResult> runTool(const QString &program, const QStringList &arguments);

} // namespace platform
