#pragma once

// The validator double (tests/doubles/kestavo) where the panel keeps the validator, and a
// look at whether any validator runs. Needs KESTAVO_DOUBLE_PATH, the double's program.

#include "server/server_settings.h"
#include "support/files.h"
#include "support/processes.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <memory>

namespace fixture {

// Settings for starting the double as the panel does, with no update service to ask
// (nothing listens on the discard port: the check for a newer version fails at once) and
// waits short enough for a suite, long enough for the double to listen. A start that does
// not answer ends at the deadline, 3 s after the launch.
inline StartSettings doubleStartSettings()
{
    using namespace std::chrono_literals;
    StartSettings settings = StartSettings::fromBuild();
    settings.update.updateBaseUrl = QUrl(QStringLiteral("https://127.0.0.1:9"));
    settings.settleWait = 1000ms;
    settings.answerCheckTimeout = 2000ms;
    settings.startDeadline = 3000ms;
    return settings;
}

// Puts the validator double in the executable's place, switched by `conf` (key=value
// lines of kestavo-double.conf in its working directory).
inline bool installDouble(const TempHome &home, const QByteArray &conf)
{
    if (!QDir().mkpath(home.dataFolder()))
        return false;
    QFile::remove(home.executable());
    return QFile::copy(QStringLiteral(KESTAVO_DOUBLE_PATH), home.executable()) &&
           writeFile(home.dataFolder() + QStringLiteral("/kestavo-double.conf"), conf);
}

// The validator double started in `folder` as someone other than the panel would, switched
// by `mode` (KESTAVO_DOUBLE_MODE); `program` may be a copy of it under another name.
inline std::unique_ptr<QProcess>
startDouble(const QString &folder, const QString &mode,
            const QString &program = QStringLiteral(KESTAVO_DOUBLE_PATH))
{
    auto server = std::make_unique<QProcess>();
    server->setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTAVO_DOUBLE_MODE"), mode);
    server->setProcessEnvironment(environment);
    server->start(program, QStringList());
    return server;
}

// What the double running in `folder` has counted of itself so far (kestavo-double.stats):
// "ticks", "stdoutBytes", "stderrBytes" and the flood's times.
inline QJsonObject doubleStats(const QString &folder)
{
    return QJsonDocument::fromJson(readAll(folder + QStringLiteral("/kestavo-double.stats")))
        .object();
}

// Whether any process named exactly Kestavo.exe runs (in the sandbox: only our own).
inline bool kestavoRunning()
{
    return processesNamed(QStringLiteral("Kestavo.exe")) > 0;
}

} // namespace fixture
