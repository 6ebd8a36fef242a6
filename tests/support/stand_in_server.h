#pragma once

// A stand-in server whose output a test gives byte for byte (support/stand_in_server.cpp
// tells its steps). Suites that use it define STAND_IN_SERVER_PATH.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace fixture {

// Copies the stand-in server into `dir` as "server", with the executable suffix of the
// system, and gives it `steps`; its path, or nothing when it cannot be placed there.
inline QString writeStandIn(const QTemporaryDir &dir, const QByteArray &steps)
{
#ifdef Q_OS_WIN
    const QString path = dir.filePath(QStringLiteral("server.exe"));
#else
    const QString path = dir.filePath(QStringLiteral("server"));
#endif
    QFile stepsFile(dir.filePath(QStringLiteral("server.steps")));
    if (!QFile::copy(QStringLiteral(STAND_IN_SERVER_PATH), path) ||
        !stepsFile.open(QIODevice::WriteOnly) || stepsFile.write(steps) != steps.size())
        return {};
    return path;
}

} // namespace fixture
