// `ardelo-validator --status` as a monitoring agent runs it: a real process asking a real
// panel over the session's socket, in each state the panel can be in. The panel is the real
// server control and screen, offscreen, starting the validator double (and, for the build's
// facts, installing it from the update-service double); its socket is the one the panel's
// own single-instance lock listens on. The program itself is also run as the panel.

#include "app/single_instance.h"
#include "control/control_server.h"
#include "install/signature.h"
#include "screen/home_screen.h"
#include "server/status_report.h"
#include "validator/stop.h"

#include "support/pointer.h"
#include "support/server_operations.h"
#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/update_service.h"
#include "support/validator_double.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QTest>
#include <QTimeZone>

#include <memory>
#include <optional>

using namespace fixture;
using namespace std::chrono_literals;

namespace {

constexpr std::chrono::hours aDay{24};

// What one run of `--status` gave.
struct StatusAnswer
{
    int exitCode = -1;
    QByteArray output;
    QJsonObject object;
};

// Runs `--status` as an agent would, while this process's event loop goes on: the panel it
// asks may be this test's own. Its output must be one JSON object on one line.
void askStatus(StatusAnswer &answer)
{
    QProcess status;
    status.start(QStringLiteral(PANEL_BINARY), {u"--status"_qs});
    QVERIFY(status.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(status.state() == QProcess::NotRunning, scaledTimeout(15000));
    QCOMPARE(status.exitStatus(), QProcess::NormalExit);
    answer.exitCode = status.exitCode();
    answer.output = status.readAllStandardOutput();
    QVERIFY2(answer.output.endsWith('\n') && answer.output.count('\n') == 1,
             answer.output.constData());
    const QJsonDocument document = QJsonDocument::fromJson(answer.output);
    QVERIFY2(document.isObject(), answer.output.constData());
    answer.object = document.object();
}

// The same, when it must end with `exitCode`.
void askStatus(StatusAnswer &answer, int exitCode)
{
    askStatus(answer);
    if (!QTest::currentTestFailed())
        QVERIFY2(answer.exitCode == exitCode, answer.output.constData());
}

// Whether `pid` is a running validator: in the sandbox (or the Wine prefix), the double the
// panel started.
bool isValidator(qint64 pid)
{
    return pid > 0 && processIdsNamed(u"Kestavo.exe"_qs).contains(pid);
}

QDateTime timeIn(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? QDateTime::fromString(value.toString(), Qt::ISODate) : QDateTime();
}

// `at` in UTC to the second, as the report gives it.
QDateTime toTheSecond(const QDateTime &at)
{
    return QDateTime::fromSecsSinceEpoch(at.toSecsSinceEpoch(), QTimeZone::utc());
}

// The real server control against the validator double, its waits shortened: a check
// every 300 ms (each allowed long enough that a loaded machine misses none by itself),
// `missesInARow` of them missed before the validator counts as hung, and `firstWait` after
// the second loss in a row.
ServerOperations statusControl(std::chrono::milliseconds firstWait, int missesInARow,
                               StartSettings settings = doubleStartSettings())
{
    settings.settleWait = 300ms;
    settings.startDeadline = std::chrono::milliseconds(scaledTimeout(20000));
    SupervisionSettings supervision;
    supervision.healthCheckInterval = 300ms;
    supervision.healthCheckTimeout = std::chrono::milliseconds(scaledTimeout(2000));
    supervision.healthChecksMissedInARow = missesInARow;
    supervision.restartSchedule = {firstWait, firstWait};
    return ServerOperations::real(settings, supervision);
}

// The panel of this session in this process: the controller, its screen shown offscreen,
// and the single-instance lock with its socket answering status requests from the report.
struct Panel
{
    ServerController controller;
    HomeScreen screen{controller};
    SingleInstance instance;

    explicit Panel(ServerOperations control) : controller(std::move(control))
    {
        QVERIFY2(instance.isFirst(), qPrintable(instance.failure().value_or(QString())));
        instance.setStatusProvider([this] { return statusReport(controller); });
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
    }
    ~Panel() { QCoro::waitFor(stopServer()); }
    Q_DISABLE_COPY_MOVE(Panel)

    const ServerSupervisor &supervisor() const { return controller.supervisor(); }
    bool watching() const
    {
        return controller.running() && supervisor().state() == ServerSupervisor::State::Watching;
    }
};

// What a row does once the panel watches its first validator.
enum class Action
{
    None,
    PressPower,
    KillTheReportedValidator,
};

// The state a row waits for before it asks.
enum class Settled
{
    Watching,
    StoppedByTheOperator,
    MissedACheck,
    WaitingToRestart,
    WatchingAfterARestart,
};

bool hasSettled(const Panel &panel, Settled settled)
{
    const ServerSupervisor &supervisor = panel.supervisor();
    switch (settled) {
    case Settled::Watching:
        return panel.watching();
    case Settled::StoppedByTheOperator:
        return !panel.controller.running() && !panel.controller.busy() &&
               supervisor.state() == ServerSupervisor::State::Idle && !kestavoRunning();
    case Settled::MissedACheck:
        return panel.watching() && supervisor.missedChecks() > 0;
    case Settled::WaitingToRestart:
        // The row's hour, not the wait of the restart at once, which on Windows a timer may
        // still give a few milliseconds.
        return supervisor.state() == ServerSupervisor::State::Waiting &&
               supervisor.restartWait().value_or(0ms) > 1min;
    case Settled::WatchingAfterARestart:
        return panel.watching() && supervisor.restartsWithin(aDay) > 0;
    }
    return false;
}

} // namespace

class TestStatusCommand : public QObject
{
    Q_OBJECT
    QTemporaryDir m_runtime;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(initCrypto());
        // The session's socket in a runtime folder of the suite's own, which the programs
        // it starts inherit.
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
        qunsetenv("XDG_SESSION_ID");
    }
    void cleanup()
    {
        QCoro::waitFor(stopServer());
        QTRY_VERIFY(!kestavoRunning());
    }

    void reportsThePanelsState_data()
    {
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<int>("missesInARow");
        QTest::addColumn<Action>("action");
        QTest::addColumn<Settled>("settled");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("answering");
        QTest::addColumn<QString>("supervision");
        QTest::addColumn<int>("restarts");

        QTest::newRow("running and answering")
            << QByteArray("mode=ok\n") << 3 << Action::None << Settled::Watching << 0 << true
            << true << u"watching"_qs << 0;
        QTest::newRow("stopped by the operator")
            << QByteArray("mode=ok\n") << 3 << Action::PressPower << Settled::StoppedByTheOperator
            << 1 << false << false << u"idle"_qs << 0;
        // Kept from being ended as hung, so that it stays a running validator that does not
        // answer.
        QTest::newRow("running, not answering")
            << QByteArray("stop_answering_after_ms=300\ncount_from=answer\n") << 1000
            << Action::None << Settled::MissedACheck << 1 << true << false << u"watching"_qs << 0;
        // Lost, restarted at once, lost again: the next start waits.
        QTest::newRow("lost twice, awaiting its restart")
            << QByteArray("exit_after_ms=300\ncount_from=answer\n") << 3 << Action::None
            << Settled::WaitingToRestart << 1 << false << false << u"waiting"_qs << 1;
        QTest::newRow("killed from outside and restarted")
            << QByteArray("mode=ok\n") << 3 << Action::KillTheReportedValidator
            << Settled::WatchingAfterARestart << 0 << true << true << u"watching"_qs << 1;
    }

    void reportsThePanelsState()
    {
        QFETCH(QByteArray, conf);
        QFETCH(int, missesInARow);
        QFETCH(Action, action);
        QFETCH(Settled, settled);
        QFETCH(int, exitCode);
        QFETCH(bool, running);
        QFETCH(bool, answering);
        QFETCH(QString, supervision);
        QFETCH(int, restarts);

        TempHome home;
        QVERIFY(installDouble(home, conf));
        const QDateTime began = QDateTime::currentDateTimeUtc().addSecs(-1);
        Panel panel(statusControl(1h, missesInARow));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(panel.watching(), scaledTimeout(30000));

        // The validator of the rows that end by themselves may already be gone: only the
        // one that is killed is asked about first.
        StatusAnswer first;
        if (action == Action::KillTheReportedValidator) {
            askStatus(first, 0);
            if (QTest::currentTestFailed())
                return;
        }
        const qint64 firstPid = first.object.value(u"pid"_qs).toInteger();
        if (action == Action::PressPower) {
            pointer::park(&panel.screen);
            pointer::click(&panel.screen,
                           pointer::centreOf(panel.screen.findChild<QWidget *>(u"powerButton"_qs)));
        }
        if (action == Action::KillTheReportedValidator) {
            // The id the report gave is the one validator's: ending it is a loss.
            QCOMPARE(processIdsNamed(u"Kestavo.exe"_qs), QList<qint64>{firstPid});
            QVERIFY(endFromOutside(u"Kestavo.exe"_qs));
        }
        QTRY_VERIFY_WITH_TIMEOUT(hasSettled(panel, settled), scaledTimeout(30000));

        StatusAnswer answer;
        askStatus(answer, exitCode);
        if (QTest::currentTestFailed())
            return;
        const QJsonObject &status = answer.object;
        QCOMPARE(status.value(u"answered"_qs), QJsonValue(true));
        QCOMPARE(status.value(u"source"_qs), QJsonValue(u"panel"_qs));
        QCOMPARE(status.value(u"running"_qs), QJsonValue(running));
        QCOMPARE(status.value(u"answering"_qs), QJsonValue(answering));
        QCOMPARE(status.value(u"supervision"_qs), QJsonValue(supervision));
        QCOMPARE(status.value(u"restarts_24h"_qs), QJsonValue(restarts));
        QCOMPARE(status.value(u"log"_qs), QJsonValue(QDir::toNativeSeparators(home.logFile())));
        QCOMPARE(status.value(u"missed_checks"_qs).toInt() > 0, settled == Settled::MissedACheck);

        const QJsonValue pid = status.value(u"pid"_qs);
        if (running) {
            QVERIFY2(isValidator(pid.toInteger()), answer.output.constData());
            if (action == Action::KillTheReportedValidator)
                QVERIFY(pid.toInteger() != firstPid);
            const QDateTime startedAt = timeIn(status, u"started_at"_qs);
            QVERIFY2(startedAt >= began && startedAt <= QDateTime::currentDateTimeUtc(),
                     answer.output.constData());
            const qint64 uptime = status.value(u"uptime_s"_qs).toInteger(-1);
            QVERIFY(uptime >= 0 && uptime <= began.secsTo(QDateTime::currentDateTimeUtc()));
        } else {
            QCOMPARE(pid, QJsonValue(QJsonValue::Null));
            QCOMPARE(status.value(u"uptime_s"_qs), QJsonValue(QJsonValue::Null));
            QCOMPARE(status.value(u"started_at"_qs), QJsonValue(QJsonValue::Null));
        }
        const qint64 restartIn = status.value(u"restart_in_s"_qs).toInteger(-1);
        if (settled == Settled::WaitingToRestart)
            QVERIFY2(restartIn > 3500 && restartIn <= 3600, answer.output.constData());
        else
            QCOMPARE(restartIn, -1);

        // Every row's last start was the panel's own, and it succeeded.
        const QJsonObject lastStart = status.value(u"last_start"_qs).toObject();
        QCOMPARE(lastStart.value(u"result"_qs), QJsonValue(u"succeeded"_qs));
        QCOMPARE(lastStart.value(u"by"_qs), QJsonValue(u"panel"_qs));
        QVERIFY(timeIn(lastStart, u"at"_qs) >= began);
        // The double was put in place by hand: no update, and no signature to read a time
        // from; its date is the copy's.
        QCOMPARE(status.value(u"last_update"_qs), QJsonValue(QJsonValue::Null));
        const QJsonObject build = status.value(u"build"_qs).toObject();
        QCOMPARE(timeIn(build, u"date_time"_qs),
                 toTheSecond(QFileInfo(home.executable()).lastModified()));
        QCOMPARE(build.value(u"signed_at"_qs), QJsonValue(QJsonValue::Null));
        // Background updates run only beside a watched validator.
        const QJsonObject updater = status.value(u"updater"_qs).toObject();
        QCOMPARE(updater.value(u"state"_qs),
                 QJsonValue(panel.watching() ? u"waiting"_qs : u"off"_qs));
        QCOMPARE(timeIn(updater, u"next_check_at"_qs).isValid(), panel.watching());
    }

    // The facts of the build the panel installed from the service, and of the update that
    // installed it or failed to.
    void reportsTheUpdate_data()
    {
        QTest::addColumn<bool>("signatureMatches");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("result");

        QTest::newRow("installed") << true << 0 << u"installed"_qs;
        QTest::newRow("signature refused") << false << 1 << u"failed"_qs;
    }

    void reportsTheUpdate()
    {
        QFETCH(bool, signatureMatches);
        QFETCH(int, exitCode);
        QFETCH(QString, result);

        TempHome home;
        QTemporaryDir served;
        constexpr qint64 signedSeconds = 1700000000; // 2023-11-14T22:13:20Z
        const QByteArray validator = readAll(QStringLiteral(KESTAVO_DOUBLE_PATH));
        QVERIFY(publish(served.path(), validator, "2020-01-01T00:00:00Z", signedSeconds));
        if (!signatureMatches)
            QVERIFY(writeFile(QDir(served.path()).filePath(u"KestavoWindows"_qs),
                              validator + "\n#kestavo-double mode=ok\n"));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        StartSettings settings = doubleStartSettings();
        settings.update = settingsFor(service.baseUrl());
        const QDateTime began = QDateTime::currentDateTimeUtc().addSecs(-1);
        Panel panel(statusControl(1h, 3, settings));
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(panel.controller.lastStart().has_value(), scaledTimeout(30000));

        StatusAnswer answer;
        askStatus(answer, exitCode);
        if (QTest::currentTestFailed())
            return;
        const QJsonObject &status = answer.object;
        const QJsonObject update = status.value(u"last_update"_qs).toObject();
        QCOMPARE(update.value(u"result"_qs), QJsonValue(result));
        const QDateTime updatedAt = timeIn(update, u"at"_qs);
        QVERIFY(updatedAt >= began && updatedAt <= QDateTime::currentDateTimeUtc());
        QCOMPARE(update.contains(u"detail"_qs), !signatureMatches);
        const QJsonObject lastStart = status.value(u"last_start"_qs).toObject();
        QCOMPARE(lastStart.value(u"result"_qs),
                 QJsonValue(signatureMatches ? u"succeeded"_qs : u"failed"_qs));
        if (!signatureMatches) {
            QCOMPARE(status.value(u"build"_qs), QJsonValue(QJsonValue::Null));
            return;
        }
        const QJsonObject build = status.value(u"build"_qs).toObject();
        QCOMPARE(build.value(u"signed_at"_qs), QJsonValue(u"2023-11-14T22:13:20Z"_qs));
        QCOMPARE(timeIn(build, u"date_time"_qs),
                 toTheSecond(QFileInfo(home.executable()).lastModified()));
        const QJsonObject updater = status.value(u"updater"_qs).toObject();
        QCOMPARE(updater.value(u"state"_qs), QJsonValue(u"waiting"_qs));
        QCOMPARE(timeIn(updater, u"next_check_at"_qs),
                 toTheSecond(panel.controller.backgroundUpdater().nextCheckAt()));
    }

    // Whatever stands at the socket's name, `--status` ends within its bound with 2 and an
    // object saying that nobody answered; it starts no panel.
    void noPanelAnswers_data()
    {
        QTest::addColumn<QString>("standing");
        QTest::newRow("nothing") << u"nothing"_qs;
#ifndef Q_OS_WIN
        // A socket is a file here: a killed panel leaves it behind, answered by nobody.
        QTest::newRow("a file left by a killed panel") << u"file"_qs;
#endif
        QTest::newRow("a listener that hangs up") << u"hangs up"_qs;
        QTest::newRow("a listener that never answers") << u"silent"_qs;
        QTest::newRow("a panel without a status") << u"no status"_qs;
    }

    void noPanelAnswers()
    {
        QFETCH(QString, standing);

        TempHome home;
        const auto names = platform::singleInstanceNames(u"ardelo-validator"_qs);
        QVERIFY(names);
        QLocalServer::removeServer(names->serverName);
        QLocalServer listener;
        std::optional<SingleInstance> withoutStatus;
        QList<QLocalSocket *> held;
        if (standing == u"file")
            QVERIFY(writeFile(names->serverName, ""));
        if (standing == u"hangs up" || standing == u"silent") {
            QVERIFY(listener.listen(names->serverName));
            connect(&listener, &QLocalServer::newConnection, &listener, [&] {
                while (QLocalSocket *socket = listener.nextPendingConnection()) {
                    if (standing == u"hangs up")
                        socket->disconnectFromServer();
                    else
                        held << socket;
                }
            });
        }
        if (standing == u"no status") {
            withoutStatus.emplace();
            QVERIFY(withoutStatus->isFirst());
        }

        QElapsedTimer clock;
        clock.start();
        StatusAnswer answer;
        askStatus(answer, 2);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(answer.object.value(u"answered"_qs), QJsonValue(false));
        QCOMPARE(answer.object.value(u"running"_qs), QJsonValue(false));
        QVERIFY(!answer.object.value(u"error"_qs).toString().isEmpty());
        // It ended by itself, in time, and started nothing: a panel it had started would
        // have kept it running, and would have started the validator.
        QVERIFY(clock.elapsed() < scaledTimeout(10000));
        QVERIFY(!kestavoRunning());
        if (standing == u"file")
            QFile::remove(names->serverName);
    }

    // Where a service is installed, `--status` asks it instead of a panel, over the service's
    // channel, and says which answered; once it is gone, nobody does.
    void theServiceAnswers()
    {
        TempHome home;
        QVERIFY(installDouble(home, "mode=ok\n"));
#ifdef Q_OS_WIN
        const QString channel = u"\\\\.\\pipe\\ArdeloValidator-status-test"_qs;
#else
        const QString channel = m_runtime.filePath(u"service-control"_qs);
#endif
        qputenv("ARDELO_SERVICE_CHANNEL", QFile::encodeName(channel));
        const auto unset = qScopeGuard([] { qunsetenv("ARDELO_SERVICE_CHANNEL"); });
        ServerController controller(statusControl(1h, 3));
        // The suite runs as root in the sandbox, whom the channel lets in whatever its group
        // (on Windows the pipe's rights admit the user logged on).
        auto service = std::make_unique<ControlServer>(controller, nullptr, u"root"_qs);
        service->setStatusProvider([&controller] { return statusReport(controller); });
        const auto listening = service->listen(channel);
        QVERIFY2(listening, qPrintable(listening ? QString() : listening.error()));
        // A panel of this session that would answer otherwise.
        Panel panel(inertServerOperations());
        QTRY_VERIFY_WITH_TIMEOUT(controller.running(), scaledTimeout(30000));

        StatusAnswer answer;
        askStatus(answer, 0);
        QCOMPARE(answer.object.value(u"source"_qs), QJsonValue(u"service"_qs));
        QVERIFY2(isValidator(answer.object.value(u"pid"_qs).toInteger()),
                 answer.output.constData());

        service.reset();
        askStatus(answer, 2);
        QCOMPARE(answer.object.value(u"source"_qs), QJsonValue(u"service"_qs));
        QCOMPARE(answer.object.value(u"answered"_qs), QJsonValue(false));
    }

    // The program run as the panel answers for itself, and once it has been killed, with
    // its validator left running, nobody answers.
    void theProgramAnswers()
    {
        TempHome home;
        QVERIFY(installDouble(home, "mode=ok\n"));
        // On the suite's own platform: offscreen, or Windows' under Wine.
        QProcess panel;
        panel.start(QStringLiteral(PANEL_BINARY), {});
        QVERIFY(panel.waitForStarted());

        StatusAnswer answer;
        QTRY_VERIFY_WITH_TIMEOUT((askStatus(answer), answer.exitCode == 0), scaledTimeout(60000));
        QCOMPARE(answer.object.value(u"running"_qs), QJsonValue(true));
        QCOMPARE(answer.object.value(u"log"_qs),
                 QJsonValue(QDir::toNativeSeparators(home.logFile())));
        const qint64 pid = answer.object.value(u"pid"_qs).toInteger();
        QVERIFY2(isValidator(pid), answer.output.constData());

        panel.kill();
        QVERIFY(panel.waitForFinished());
        askStatus(answer, 2);
        QVERIFY(isValidator(pid));
    }
};

QTEST_MAIN(TestStatusCommand)
#include "test_status_command.moc"
