// The supervision through the real window, against the validator double started by the
// real start: a server that exits, one killed from outside and one that hangs are each
// noticed, recorded and started again; a crash loop slows down on the schedule; the
// operator's stop and "Actualizar" are final; the power button cuts a wait short.

#include "screen/home_screen.h"
#include "screen/toast_bar.h"
#include "validator/stop.h"

#include "support/log_records.h"
#include "support/notices.h"
#include "support/pointer.h"
#include "support/shown_notices.h"
#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/validator_double.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTest>
#include <QTimer>

using namespace fixture;
using namespace std::chrono_literals;

namespace {

const QString active = u"Validador activo"_qs;
const QString ended = u"El validador se detuvo inesperadamente"_qs;
const QString notAnswering = u"El validador no responde"_qs;
const QString installFailed = u"Error al actualizar el validador, intente nuevamente"_qs;

int kestavoCount()
{
    return processesNamed(u"Kestavo.exe"_qs);
}

// The real server control, with the start's waits and the supervision's shortened, and
// every start and stop timed on the test's own clock.
struct TimedControl
{
    QElapsedTimer clock;
    QList<qint64> starts;
    QList<qint64> losses; // when the running flag fell without the operator
    ServerOperations control;

    explicit TimedControl(RestartSchedule schedule = {1000ms, 2000ms})
    {
        clock.start();
        StartSettings settings = doubleStartSettings();
        // The start's one answer check comes this long after the launch: long enough for a
        // sanitized double on a loaded machine to listen. The doubles' own clocks count from
        // that answer (count_from=answer), so a start never meets an exit meant for later.
        settings.settleWait = std::chrono::milliseconds(fixture::scaledTimeout(3000));
        SupervisionSettings supervision;
        supervision.healthCheckInterval = 300ms;
        supervision.healthCheckTimeout = 300ms;
        supervision.restartSchedule = schedule;
        control = ServerOperations::real(settings, supervision);
        auto realStart = control.start;
        control.start = [this, realStart](Notifier notifier, StartBuild build,
                                          LaunchedCallback onLaunched,
                                          UpdateProgressCallbacks onUpdateProgress) {
            starts << clock.elapsed();
            return realStart(std::move(notifier), build, std::move(onLaunched),
                             std::move(onUpdateProgress));
        };
    }
};

struct Panel
{
    TempHome home;
    TimedControl timed;
    ServerController controller{timed.control};
    HomeScreen screen{controller};
    ShownNotices shown{&screen};
    bool operatorStopped = false;
    bool wasRunning = false;

    explicit Panel(const QByteArray &conf, RestartSchedule schedule = {1000ms, 2000ms})
        : timed(schedule)
    {
        QVERIFY(installDouble(home, conf));
        QObject::connect(screen.controller(), &ServerController::flagsChanged, &screen,
                         [this](bool running, bool) {
                             if (wasRunning && !running && !operatorStopped)
                                 timed.losses << timed.clock.elapsed();
                             wasRunning = running;
                         });
        screen.resize(580, 460);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        pointer::park(&screen);
    }
    ~Panel() { QCoro::waitFor(stopServer()); }
    Q_DISABLE_COPY_MOVE(Panel)

    QString pill() const { return screen.findChild<QWidget *>(u"statusPill"_qs)->accessibleName(); }
    void press(const char *name)
    {
        auto *control = screen.findChild<QWidget *>(QString::fromLatin1(name));
        QVERIFY(control);
        pointer::click(&screen, pointer::centreOf(control));
    }
};

} // namespace

class TestSupervision : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { QTRY_COMPARE(kestavoCount(), 0); }

    void lostServerIsStartedAgain_data()
    {
        QTest::addColumn<QByteArray>("conf");
        QTest::addColumn<bool>("killFromOutside");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QString>("record");
        QTest::newRow("it exits")
            << QByteArray("exit_after_ms=2500\nexit_code=3\nfail_once=1\ncount_from=answer\n")
            << false << ended << u"The validator ended unexpectedly: it exited with code 3"_qs;
        QTest::newRow("it is killed from outside")
            << QByteArray("mode=ok\n") << true << ended
            << u"The validator ended unexpectedly: it "_qs + killedFromOutsideEnd();
        QTest::newRow("it stops answering")
            << QByteArray("stop_answering_after_ms=2500\nfail_once=1\ncount_from=answer\n") << false
            << notAnswering << u"The validator did not answer 3 checks in a row and was stopped"_qs;
        // Its checks are sent off this machine (to an address that Linux would still take
        // back to the double): none of them counts as an answer.
        QTest::newRow("its checks are redirected off this machine")
            << QByteArray("stop_answering_after_ms=2500\nfail_once=1\ncount_from=answer\n"
                          "redirect_to=http://0.0.0.0:5001/config?away\n")
            << false << notAnswering
            << u"The validator did not answer 3 checks in a row and was stopped. The last one: "
               "Bad response: GET http://localhost:5001/config redirected off this machine to "
               "0.0.0.0, refused: http://0.0.0.0:5001/config?away"_qs;
    }
    void lostServerIsStartedAgain()
    {
        QFETCH(QByteArray, conf);
        QFETCH(bool, killFromOutside);
        QFETCH(QString, notice);
        QFETCH(QString, record);
        Panel panel(conf);
        QTRY_VERIFY_WITH_TIMEOUT(panel.screen.controller()->running(),
                                 fixture::scaledTimeout(15000));
        QCOMPARE(kestavoCount(), 1);
        if (killFromOutside) {
            QVERIFY(endFromOutside(u"Kestavo.exe"_qs));
        }

        QTRY_COMPARE_WITH_TIMEOUT(panel.timed.losses.size(), 1, fixture::scaledTimeout(15000));
        QTRY_VERIFY(panel.shown.saw(error(notice)));
        QTRY_VERIFY_WITH_TIMEOUT(
            logHas(panel.home.logFile(), u"Error: "_qs, u"Exception: "_qs + record),
            fixture::scaledTimeout(5000));
        // The same start as the power button's, at once, and one server again.
        QTRY_COMPARE_WITH_TIMEOUT(panel.timed.starts.size(), 2, fixture::scaledTimeout(15000));
        QVERIFY(panel.timed.starts[1] >= panel.timed.losses[0]);
        QTRY_VERIFY_WITH_TIMEOUT(panel.screen.controller()->running(),
                                 fixture::scaledTimeout(15000));
        QCOMPARE(panel.pill(), active);
        QCOMPARE(kestavoCount(), 1);
        QCOMPARE(panel.shown.count(error(notice)), 1);
        QCOMPARE(failureRecords(panel.home.logFile()).size(), 1);
    }

    void crashLoopSlowsDown()
    {
        // Every start exits a little after it answered.
        Panel panel("exit_after_ms=2500\ncount_from=answer\n", {1000ms, 2000ms});
        QTRY_COMPARE_WITH_TIMEOUT(panel.timed.starts.size(), 5, fixture::scaledTimeout(90000));
        // The waits are coarse timers, which may end a twentieth early.
        const QList<qint64> waits{0, 1000 * 19 / 20, 2000 * 19 / 20, 2000 * 19 / 20};
        for (qsizetype i = 0; i < waits.size(); ++i)
            QVERIFY2(panel.timed.starts[i + 1] - panel.timed.losses[i] >= waits[i],
                     qPrintable(u"restart %1 came after %2 ms"_qs.arg(i + 1).arg(
                         panel.timed.starts[i + 1] - panel.timed.losses[i])));
        QTRY_COMPARE(panel.shown.count(info(u"Nuevo intento en 1 s"_qs)), 1);
        QTRY_COMPARE(panel.shown.count(info(u"Nuevo intento en 2 s"_qs)), 2);
        QTRY_COMPARE(panel.shown.count(error(ended)), 4);
    }

    void operatorActionsAreFinal_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::newRow("power button") << QByteArray("powerButton");
        QTest::newRow("Actualizar") << QByteArray("updateButton");
    }
    void operatorActionsAreFinal()
    {
        QFETCH(QByteArray, button);
        Panel panel("mode=ok\n");
        QTRY_VERIFY_WITH_TIMEOUT(panel.screen.controller()->running(),
                                 fixture::scaledTimeout(15000));
        panel.operatorStopped = true;
        panel.press(button.constData());
        QTRY_VERIFY_WITH_TIMEOUT(!panel.screen.controller()->running() &&
                                     !panel.screen.controller()->busy(),
                                 fixture::scaledTimeout(15000));
        QTRY_COMPARE(kestavoCount(), 0);
        // Nothing is left to come: the supervision is idle, with no check and no restart
        // due.
        ServerController *controller = panel.screen.controller();
        QCOMPARE(controller->supervision(), ServerSupervisor::State::Idle);
        QVERIFY(!controller->restartWait());
        for (const QTimer *timer : controller->findChildren<QTimer *>())
            QVERIFY2(!timer->isActive(), qPrintable(timer->objectName()));
        QCOMPARE(panel.timed.starts.size(), 1);
        QCOMPARE(kestavoCount(), 0);
        QVERIFY(!panel.shown.saw(error(ended)));
        QVERIFY(failureRecords(panel.home.logFile()).filter(u"ended unexpectedly"_qs).isEmpty());
    }

    void failedAutomaticStartIsRetriedUntilItWorks()
    {
        // No executable, and no update service to install one from: every start fails
        // until the validator is back in its place.
        Panel panel("mode=ok\n");
        QVERIFY(QFile::remove(panel.home.executable()));
        // The start at launch, the retry after 1 s, then after 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(panel.timed.starts.size() >= 3, fixture::scaledTimeout(30000));
        QVERIFY(!panel.screen.controller()->running());
        QTRY_VERIFY(panel.shown.saw(info(u"Nuevo intento en 1 s"_qs)));
        QVERIFY(panel.shown.count(error(installFailed)) >= 2);
        QVERIFY(installDouble(panel.home, "mode=ok\n"));
        QTRY_VERIFY_WITH_TIMEOUT(panel.screen.controller()->running(),
                                 fixture::scaledTimeout(30000));
        QCOMPARE(panel.pill(), active);
        QCOMPARE(kestavoCount(), 1);

        // The operator's own start that fails stays stopped.
        panel.operatorStopped = true;
        panel.press("powerButton");
        QTRY_VERIFY_WITH_TIMEOUT(!panel.screen.controller()->running() &&
                                     !panel.screen.controller()->busy(),
                                 fixture::scaledTimeout(15000));
        QVERIFY(QFile::remove(panel.home.executable()));
        const qsizetype starts = panel.timed.starts.size();
        const qsizetype failures = panel.shown.count(error(installFailed));
        panel.press("powerButton");
        QTRY_COMPARE_WITH_TIMEOUT(panel.shown.count(error(installFailed)), failures + 1,
                                  fixture::scaledTimeout(15000));
        QTRY_VERIFY(!panel.screen.controller()->busy());
        // Longer than the schedule's first two waits.
        QTest::qWait(3500);
        QCOMPARE(panel.timed.starts.size(), starts + 1);
        QVERIFY(!panel.screen.controller()->running());
    }

    void powerButtonEndsTheWait()
    {
        Panel panel("exit_after_ms=2500\ncount_from=answer\n", {60000ms, 60000ms});
        // The first loss restarts at once, the second waits a minute.
        QTRY_VERIFY_WITH_TIMEOUT(panel.shown.saw(info(u"Nuevo intento en 60 s"_qs)),
                                 fixture::scaledTimeout(45000));
        QCOMPARE(panel.timed.starts.size(), 2);
        QVERIFY(!panel.screen.controller()->busy());
        QVERIFY(installDouble(panel.home, "mode=ok\n"));
        panel.press("powerButton");
        QTRY_COMPARE(panel.timed.starts.size(), 3);
        QTRY_VERIFY_WITH_TIMEOUT(panel.screen.controller()->running(),
                                 fixture::scaledTimeout(15000));
        QCOMPARE(kestavoCount(), 1);
    }
};

QTEST_MAIN(TestSupervision)
#include "test_supervision.moc"
