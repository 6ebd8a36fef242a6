#pragma once

// A stand-in server whose output a test gives byte for byte (support/stand_in_server.cpp
// tells its steps), and what the system's code page makes of such bytes. Suites that use
// it define STAND_IN_SERVER_PATH.

#include "support/timeouts.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace fixture {

// The stand-in copied into `dir` as "server", with the executable suffix of the system,
// with `steps` beside it; its path is empty when it could not be placed there. Declared
// after `dir`, it empties the folder when it goes: Windows holds an ended process's
// program and working directory for a moment, which a QTemporaryDir would leave behind.
class StandIn final
{
    Q_DISABLE_COPY_MOVE(StandIn)
public:
    StandIn(const QTemporaryDir &dir, const QByteArray &steps)
    {
#ifdef Q_OS_WIN
        const QString path = dir.filePath(QStringLiteral("server.exe"));
#else
        const QString path = dir.filePath(QStringLiteral("server"));
#endif
        QFile stepsFile(dir.filePath(QStringLiteral("server.steps")));
        m_folder = dir.path();
        if (QFile::copy(QStringLiteral(STAND_IN_SERVER_PATH), path) &&
            stepsFile.open(QIODevice::WriteOnly) && stepsFile.write(steps) == steps.size())
            m_path = path;
    }
    ~StandIn()
    {
        const QDeadlineTimer deadline(scaledTimeout(10000));
        while (!QDir(m_folder).removeRecursively() && !deadline.hasExpired())
            QTest::qWait(50);
    }

    QString path() const
    {
        return m_path;
    }

private:
    QString m_folder;
    QString m_path;
};

// Whether the system's code page, in which the panel reads a server's output, is UTF-8.
inline bool codePageIsUtf8()
{
#ifdef Q_OS_WIN
    return GetACP() == CP_UTF8;
#else
    return true;
#endif
}

// `text` as a server writes it in the system's code page.
inline QByteArray inCodePage(const QString &text)
{
    return QStringEncoder(QStringEncoder::System).encode(text);
}

} // namespace fixture
