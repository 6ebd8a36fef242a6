#pragma once

// The processes of the machine by image name, as a test looks at them from outside the
// panel: how many run, and an end forced on them the way another program would force it.
// On Unix through pgrep and a SIGKILL; on Windows through the system's process list and
// TerminateProcess with taskkill /F's code. In the sandbox (or the Wine prefix) the only
// such processes are the test's own.

#include "platform/process_runner.h"
#include "support/await.h"

#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>

#include <tlhelp32.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#endif

#include <functional>

namespace fixture {

#ifdef Q_OS_WIN
namespace detail {
// Calls `visit` with the id of each process whose image name is `name`.
inline void forEachProcessNamed(const QString &name, const std::function<void(DWORD)> &visit)
{
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry))
        if (QString::fromWCharArray(entry.szExeFile).compare(name, Qt::CaseInsensitive) == 0)
            visit(entry.th32ProcessID);
    CloseHandle(snapshot);
}
} // namespace detail
#endif

// The ids of the processes named exactly `name` that run.
inline QList<qint64> processIdsNamed(const QString &name)
{
    QList<qint64> ids;
#ifdef Q_OS_WIN
    detail::forEachProcessNamed(name, [&ids](DWORD id) { ids << qint64(id); });
#else
    const auto found =
        await(platform::runTool(QStringLiteral("pgrep"), {QStringLiteral("-x"), name}));
    for (const QByteArray &line : found ? found->split('\n') : QList<QByteArray>())
        if (!line.trimmed().isEmpty())
            ids << line.trimmed().toLongLong();
#endif
    return ids;
}

// How many processes named exactly `name` run.
inline int processesNamed(const QString &name)
{
    return int(processIdsNamed(name).size());
}

// Ends every process named `name` at once, as the system's own tools do when told to
// force it; true when there was one and each was ended.
inline bool endFromOutside(const QString &name)
{
    bool killed = false;
    bool failed = false;
#ifdef Q_OS_WIN
    detail::forEachProcessNamed(name, [&](DWORD id) {
        const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
        // taskkill /F's exit code.
        const bool ended = process && TerminateProcess(process, 1);
        if (process)
            CloseHandle(process);
        killed = killed || ended;
        failed = failed || !ended;
    });
#else
    for (const qint64 id : processIdsNamed(name)) {
        const bool ended = ::kill(pid_t(id), SIGKILL) == 0;
        killed = killed || ended;
        failed = failed || !ended;
    }
#endif
    return killed && !failed;
}

// Asks the process `pid` to end without forcing it, as the system's tools do unless told to
// force it: taskkill without /F, which sends WM_CLOSE to its windows, on Windows; SIGTERM
// elsewhere. Whether it ends is for the caller to see.
inline void askToEnd(qint64 pid)
{
#ifdef Q_OS_WIN
    const auto asked = await(platform::runTool(QStringLiteral("taskkill"),
                                               {QStringLiteral("/PID"), QString::number(pid)}));
    if (!asked)
        qInfo("%s", qPrintable(asked.error()));
#else
    if (::kill(pid_t(pid), SIGTERM) != 0)
        qInfo("SIGTERM to %lld: %s", pid, std::strerror(errno));
#endif
}

// Whether `process` ended the way a forced end from outside leaves it, as the panel's stop
// (taskkill /F on Windows, SIGKILL elsewhere) does: a crash on Unix, code 1 on Windows.
inline bool endedByForce(const QProcess &process)
{
#ifdef Q_OS_WIN
    // Wine's taskkill /F leaves code 0.
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    return process.exitStatus() == QProcess::NormalExit &&
           (process.exitCode() == 1 || (wine && process.exitCode() == 0));
#else
    return process.exitStatus() == QProcess::CrashExit;
#endif
}

// A program that runs until it is ended, and its arguments: the system's own, so that a
// copy of it under another name (the server's) stands in for a process of that name.
struct WaitingProgram
{
    QString program;
    QStringList arguments;
};
inline WaitingProgram waitingProgram()
{
#ifdef Q_OS_WIN
    // The command interpreter waits on its open input.
    return {QStandardPaths::findExecutable(QStringLiteral("cmd")), {QStringLiteral("/k")}};
#else
    return {QStandardPaths::findExecutable(QStringLiteral("sleep")), {QStringLiteral("60")}};
#endif
}

// How the supervision's record tells of a validator that endFromOutside ended.
inline QString killedFromOutsideEnd()
{
#ifdef Q_OS_WIN
    return QStringLiteral("exited with code 1, or was ended from outside (taskkill /F leaves "
                          "code 1)");
#else
    return QStringLiteral("was ended by signal 9");
#endif
}

} // namespace fixture
