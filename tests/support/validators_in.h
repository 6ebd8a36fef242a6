#pragma once

// The validators that run in a given data folder, as a test looks at them from outside
// (Linux: /proc), so that it sees and ends only the servers that its own panel or service
// started.

#include "support/files.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QTest>

#include <csignal>
#include <sys/types.h>

namespace fixture {

// Ids of the running processes named Kestavo.exe whose working directory is `folder`.
inline QList<pid_t> validatorsIn(const QString &folder)
{
    QList<pid_t> pids;
    const QString wanted = QFileInfo(folder).canonicalFilePath();
    QDirIterator proc(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (proc.hasNext()) {
        const QString entry = proc.next();
        bool isPid = false;
        const pid_t pid = proc.fileName().toInt(&isPid);
        if (!isPid || readAll(entry + QStringLiteral("/comm")).trimmed() != "Kestavo.exe")
            continue;
        // An ended server whose parent has not reaped it yet no longer runs.
        const QByteArray stat = readAll(entry + QStringLiteral("/stat"));
        if (stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z")
            continue;
        if (QFileInfo(entry + QStringLiteral("/cwd")).symLinkTarget() == wanted)
            pids << pid;
    }
    return pids;
}

inline void endValidatorsIn(const QString &folder)
{
    for (const pid_t pid : validatorsIn(folder))
        ::kill(pid, SIGKILL);
    QTRY_VERIFY(validatorsIn(folder).isEmpty());
}

} // namespace fixture
