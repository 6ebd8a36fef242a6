#include "server/server_process.h"
#include "server/start.h"
#include "validator/stop.h"

#include "support/files.h"
#include "support/log_records.h"
#include "support/notices.h"
#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/validator_double.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <QCoroTask>

#include <optional>

using namespace fixture;
using namespace std::chrono_literals;

namespace {

const QString starting = u"Iniciano validador..."_qs;
const QString started = u"Validador iniciado"_qs;
const QString startFailed = u"Error al iniciar el validador, intente actualizarlo"_qs;
const QString installFailed = u"Error al actualizar el validador, intente nuevamente"_qs;

StartSettings testSettings()
{
    return doubleStartSettings();
}

// A start whose notices go to `toasts`, or to no one, and whose launches `onLaunched` hears.
bool start(NoticeRecorder *toasts = nullptr, const StartSettings &settings = testSettings(),
           const LaunchedCallback &onLaunched = {})
{
    return QCoro::waitFor(
        startServer(toasts ? toasts->notifier() : Notifier(), settings, onLaunched));
}

} // namespace

class TestStart : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup()
    {
        QCoro::waitFor(stopServer());
        QTRY_VERIFY(!kestavoRunning());
    }

    void answeringServerIsStarted_data()
    {
        QTest::addColumn<QString>("homeName");
        QTest::newRow("plain path") << u"home"_qs;
        QTest::newRow("path with blanks") << u"my home/with blanks"_qs;
        QTest::newRow("non-ASCII letters and blanks") << u"José Núñez"_qs;
    }
    void answeringServerIsStarted()
    {
        QFETCH(QString, homeName);
        TempHome home(homeName);
        QVERIFY(installDouble(home, "mode=ok\ntick_ms=100\n"));
        // Only its owner may touch it yet: the rights step has to reach the whole path.
        QVERIFY(QFile::setPermissions(home.executable(), QFileDevice::ReadOwner |
                                                             QFileDevice::WriteOwner |
                                                             QFileDevice::ExeOwner));
        NoticeRecorder toasts;

        QVERIFY(start(&toasts));
        QCOMPARE(toasts.notices, (QList<Notice>{info(starting), info(started)}));
        const auto permissions = QFile::permissions(home.executable());
        if (rightsAreVisible()) {
            QVERIFY(permissions.testFlags(QFileDevice::ReadOther | QFileDevice::ExeOther));
            QVERIFY(!permissions.testAnyFlags(QFileDevice::WriteGroup | QFileDevice::WriteOther));
        }

        // Launched in the data folder, its own output in the log and nothing else.
        // The output reaches the log through the capture's own events, not the start's.
        QTRY_VERIFY_WITH_TIMEOUT(
            logHas(home.logFile(), u"Log: "_qs,
                   u"Kestavo double started in "_qs + home.dataFolder() + u" "_qs),
            fixture::scaledTimeout(5000));
        QTRY_VERIFY_WITH_TIMEOUT(logHas(home.logFile(), u"Error: "_qs, u"[stderr] diagnostics"_qs),
                                 fixture::scaledTimeout(5000));
        QCOMPARE(failureRecords(home.logFile()), QStringList());
        // The routes stay attached after the start has returned.
        QTRY_VERIFY(logHas(home.logFile(), u"Log: "_qs, u"tick 20\r\n"_qs));
        QTRY_VERIFY(logHas(home.logFile(), u"Error: "_qs, u"tick 20\r\n"_qs));
        QVERIFY(kestavoRunning());
    }

    void failedAnswerStopsTheServer_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QString>("failure");     // the record's text, or its start
        QTest::addColumn<QString>("laterOutput"); // printed by the double after its answer
        const QString url = u"http://localhost:5001/config"_qs;
        QTest::newRow("refused") << QByteArray("not-listening")
                                 << u"Connection error: GET "_qs + url +
                                        u" failed\nConnection refused"_qs
                                 << QString();
        QTest::newRow("404") << QByteArray("404")
                             << u"Bad response: GET "_qs + url +
                                    u" answered status 404 Not Found"_qs
                             << u"served GET /config with 404"_qs;
        QTest::newRow("204") << QByteArray("204") << u"Exception: Server not working"_qs
                             << u"served GET /config with 204"_qs;
        QTest::newRow("bad JSON") << QByteArray("bad-json")
                                  << u"Bad response: the JSON answer of GET "_qs + url +
                                         u" cannot be decoded\n"_qs
                                  << u"served GET /config with 200"_qs;
        QTest::newRow("never answering")
            << QByteArray("hold")
            << u"Connection timeout: GET "_qs + url + u" made no progress for 2000 ms"_qs
            << u"holding GET /config"_qs;
    }
    void failedAnswerStopsTheServer()
    {
        QFETCH(QByteArray, mode);
        QFETCH(QString, failure);
        QFETCH(QString, laterOutput);
        TempHome home;
        QVERIFY(installDouble(home, "mode=" + mode + "\n"));
        NoticeRecorder toasts;
        QElapsedTimer clock;
        clock.start();

        QVERIFY(!start(&toasts));
        // The answer is asked for only after both settle waits, however fast the machine
        // (less a millisecond each, which the timers round to).
        QVERIFY2(clock.elapsed() >= 2 * (testSettings().settleWait.count() - 1),
                 qPrintable(QString::number(clock.elapsed())));
        // A guard against a start that hangs, not a measure of one.
        QVERIFY2(clock.elapsed() < 60000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(toasts.notices, (QList<Notice>{info(starting), error(startFailed)}));
        QTRY_VERIFY(!kestavoRunning());
        const QStringList failures = failureRecords(home.logFile());
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].startsWith(failure), qPrintable(failures[0]));
        if (failure.startsWith(u"Exception"))
            QCOMPARE(failures[0], failure);
        // What the server printed after its answer, before the stop ended it, is kept.
        if (!laterOutput.isEmpty())
            QTRY_VERIFY_WITH_TIMEOUT(logHas(home.logFile(), u"Log: "_qs, laterOutput),
                                     fixture::scaledTimeout(5000));
    }

    // A server slow to listen is waited for until the start's deadline, counted from the
    // launch; one that ends is given up on at once; one that never answers fails at the
    // deadline with what the last try heard.
    void answerIsAwaitedUntilTheDeadline_data()
    {
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("failure"); // the record's text, or its start
        const QString url = u"http://localhost:5001/config"_qs;
        QTest::newRow("listens after 4.5 s")
            << QByteArray("listen_after_ms=4500\ntick_ms=100\n") << 30000 << true << QString();
        QTest::newRow("exits at once")
            << QByteArray("exit_after_ms=1\nexit_code=3\n") << 30000 << false
            << u"Exception: The validator ended before it answered: it exited with code 3"_qs;
        QTest::newRow("never listens")
            << QByteArray("mode=not-listening\n") << 3000 << false
            << u"Connection error: GET "_qs + url + u" failed\nConnection refused"_qs;
        QTest::newRow("answers 404 until the deadline")
            << QByteArray("mode=404\n") << 3000 << false
            << u"Bad response: GET "_qs + url + u" answered status 404 Not Found"_qs;
    }
    void answerIsAwaitedUntilTheDeadline()
    {
        QFETCH(QByteArray, conf);
        QFETCH(int, deadlineMs);
        QFETCH(bool, answers);
        QFETCH(QString, failure);
        TempHome home;
        QVERIFY(installDouble(home, conf));
        StartSettings settings = testSettings();
        settings.startDeadline = std::chrono::milliseconds(deadlineMs);
        NoticeRecorder toasts;
        QList<LaunchedServerHandle> launches;
        QElapsedTimer clock;
        clock.start();

        QCOMPARE(start(&toasts, settings,
                       [&launches](const LaunchedServerHandle &server) { launches << server; }),
                 answers);
        const qint64 took = clock.elapsed();
        QCOMPARE(launches.size(), 1);
        const qint64 launchedAfter = settings.settleWait.count() - 1;
        if (answers) {
            QCOMPARE(toasts.notices, (QList<Notice>{info(starting), info(started)}));
            QVERIFY2(took >= launchedAfter + 4500, qPrintable(QString::number(took)));
            QCOMPARE(failureRecords(home.logFile()), QStringList());
            // Asked again and again, but launched once and left running.
            QVERIFY(!launches[0]->hasEnded());
            QTRY_VERIFY(logHas(home.logFile(), u"Log: "_qs, u"tick 10\r\n"_qs));
            QVERIFY(!launches[0]->hasEnded());
            QVERIFY(kestavoRunning());
            return;
        }
        QCOMPARE(toasts.notices, (QList<Notice>{info(starting), error(startFailed)}));
        if (deadlineMs < 30000) {
            QVERIFY2(took >= launchedAfter + deadlineMs, qPrintable(QString::number(took)));
            // Tried every quarter of a second, not once.
            QVERIFY(readAll(home.dataFolder() + u"/kestavo-double.requests"_qs).count('\n') >= 3 ||
                    conf.contains("not-listening"));
        } else {
            // Well before the deadline: only the settle wait after the stop and the exit.
            QVERIFY2(took < launchedAfter + deadlineMs / 3, qPrintable(QString::number(took)));
        }
        QTRY_VERIFY(!kestavoRunning());
        const QStringList failures = failureRecords(home.logFile());
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].startsWith(failure), qPrintable(failures[0]));
    }

    // The answer is followed through a redirect only as long as it stays on this machine;
    // one that leads elsewhere fails each try like a refused status, until the deadline.
    void answerRedirects_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("refusedHost"); // empty: followed
        const QString path = u":5001/config?redirected"_qs;
        QTest::newRow("to localhost") << u"http://localhost"_qs + path << QString();
        QTest::newRow("to another loopback address") << u"http://127.0.0.2"_qs + path << QString();
        QTest::newRow("to the machine's address") << u"http://192.0.2.10"_qs + path << QString();
        // On Linux it reaches this machine, but it is none of the machine's addresses.
        QTest::newRow("to the unspecified address") << u"http://0.0.0.0"_qs + path << u"0.0.0.0"_qs;
        QTest::newRow("to another host")
            << u"https://gyms.example.invalid/config"_qs << u"gyms.example.invalid"_qs;
    }
    void answerRedirects()
    {
        QFETCH(QString, target);
        QFETCH(QString, refusedHost);
        if (target.contains(u"192.0.2.10") && !qEnvironmentVariableIsSet("ARDELO_IN_SANDBOX"))
            QSKIP("needs the test sandbox's network: 192.0.2.10 as the machine's address");
        TempHome home;
        QVERIFY(installDouble(home, "redirect_to=" + target.toUtf8() + "\n"));
        NoticeRecorder toasts;

        QCOMPARE(start(&toasts), refusedHost.isEmpty());
        const QString requests =
            QString::fromUtf8(readAll(home.dataFolder() + u"/kestavo-double.requests"_qs));
        if (refusedHost.isEmpty()) {
            QCOMPARE(toasts.notices, (QList<Notice>{info(starting), info(started)}));
            QVERIFY2(requests.contains(u" GET /config?redirected\n"_qs), qPrintable(requests));
            QCOMPARE(failureRecords(home.logFile()), QStringList());
            return;
        }
        QCOMPARE(toasts.notices, (QList<Notice>{info(starting), error(startFailed)}));
        QVERIFY2(!requests.contains(u"?redirected"_qs), qPrintable(requests));
        const QStringList failures = failureRecords(home.logFile());
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures[0], u"Bad response: GET http://localhost:5001/config redirected off "
                              "this machine to %1, refused: %2"_qs.arg(refusedHost, target));
    }

    void failureBeforeTheCheck_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("lastToast");
        QTest::addColumn<QString>("failure"); // start of the failure record, if one is written
        QTest::newRow("corrupt executable") << u"corrupt"_qs << startFailed << u"Cannot start "_qs;
        QTest::newRow("log folder blocked") << u"blocked log"_qs << startFailed << QString();
        QTest::newRow("install of a missing executable fails")
            << u"missing"_qs << installFailed << QString();
    }
    void failureBeforeTheCheck()
    {
        QFETCH(QString, setup);
        QFETCH(QString, lastToast);
        QFETCH(QString, failure);
        TempHome home;
        QVERIFY(installDouble(home, "mode=ok\n"));
        if (setup == u"corrupt") {
            QFile file(home.executable());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("this is not a program\n");
        } else if (setup == u"blocked log") {
            QFile file(home.dataFolder() + u"/logs"_qs);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (setup == u"missing") {
            QVERIFY(QFile::remove(home.executable()));
        }
        NoticeRecorder toasts;

        int launches = 0;
        QVERIFY(!start(&toasts, testSettings(), [&launches](const auto &) { ++launches; }));
        QVERIFY(!toasts.notices.isEmpty());
        QCOMPARE(toasts.notices.first(), info(starting));
        QCOMPARE(toasts.notices.last(), error(lastToast));
        QCOMPARE(launches, 0);
        QVERIFY(!kestavoRunning());
        const QStringList failures = failureRecords(home.logFile());
        if (failure.isEmpty()) {
            QCOMPARE(failures, QStringList());
        } else {
            QCOMPARE(failures.size(), 1);
            QVERIFY2(failures[0].startsWith(failure + QDir::toNativeSeparators(home.executable())),
                     qPrintable(failures[0]));
        }
    }

    void copyStartedOutsideIsReplaced()
    {
        TempHome home;
        QVERIFY(installDouble(home, "mode=ok\n"));
        // An earlier copy holds the port and answers nothing: the start must end it first.
        const auto earlier = startDouble(home.dataFolder(), u"hold"_qs);
        QVERIFY(earlier->waitForStarted());

        QVERIFY(start());
        QCOMPARE(earlier->state(), QProcess::NotRunning);
        QVERIFY(endedByForce(*earlier));
    }
};

QTEST_GUILESS_MAIN(TestStart)
#include "test_start.moc"
