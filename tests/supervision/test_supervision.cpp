// The supervision through the real window, against the validator double started by the
// real start: a server that exits, one killed from outside and one that hangs are each
// noticed, recorded and started again; a crash loop slows down on the schedule; the
// operator's stop and "Actualizar" are final; the power button cuts a wait short. The waits
// between restarts run on a test clock that the rows move, so that each is seen at its exact
// end; the rows of a lost server run on the system's clock and Qt's timers, end to end.

#include "screen/home_screen.h"
#include "screen/toast_bar.h"
#include "server/server_controller.h"
#include "validator/stop.h"

#include "support/log_records.h"
#include "support/notices.h"
#include "support/pointer.h"
#include "support/shown_notices.h"
#include "support/temp_home.h"
#include "support/test_clock.h"
#include "support/timeouts.h"
#include "support/validator_double.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTest>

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
// every start and stop timed on the test's own clock. The supervision waits on `time`.
struct TimedControl
{
    QElapsedTimer clock;
    QList<qint64> starts;
    QList<qint64> losses; // when the running flag fell without the operator
    ServerOperations control;

    explicit TimedControl(RestartSchedule schedule, std::shared_ptr<TimeSource> time)
    {
        clock.start();
        StartSettings settings = doubleStartSettings();
        // The start asks every 250 ms after its settle waits until the double answers, for
        // as long as a sanitized double on a loaded machine may take to listen. The doubles'
        // own clocks count from that answer (count_from=answer), so a start never meets an
        // exit meant for later.
        settings.settleWait = 300ms;
        settings.startDeadline = std::chrono::milliseconds(fixture::scaledTimeout(20000));
        SupervisionSettings supervision;
        supervision.healthCheckInterval = 300ms;
        supervision.healthCheckTimeout = 300ms;
        supervision.restartSchedule = schedule;
        control = ServerOperations::real(settings, supervision);
        control.time = std::move(time);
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

    explicit Panel(const QByteArray &conf, RestartSchedule schedule = {1000ms, 2000ms},
                   std::shared_ptr<TimeSource> time = TimeSource::system())
        : timed(schedule, std::move(time))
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

    // Waits for the next wait before a restart, and checks that it is `wait` long: on
    // `clock`, the restart does not come a moment before, and comes at its end.
    void restartAfter(TestClock &clock, std::chrono::milliseconds wait)
    {
        const qsizetype before = timed.starts.size();
        QTRY_VERIFY_WITH_TIMEOUT(controller.supervision() == ServerSupervisor::State::Waiting,
                                 fixture::scaledTimeout(30000));
        QCOMPARE(controller.restartWait(), std::optional(wait));
        if (wait.count() > 0) {
            clock.advance(wait - 1ms);
            QCOMPARE(timed.starts.size(), before);
            QCOMPARE(controller.supervision(), ServerSupervisor::State::Waiting);
        }
        clock.advance(wait.count() > 0 ? 1ms : 0ms);
        QCOMPARE(timed.starts.size(), before + 1);
    }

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
        const auto clock = TestClock::make();
        Panel panel("exit_after_ms=200\ncount_from=answer\n", {1000ms, 2000ms}, clock);
        QTRY_COMPARE_WITH_TIMEOUT(panel.timed.starts.size(), 1, fixture::scaledTimeout(5000));
        for (const auto wait : {0ms, 1000ms, 2000ms, 2000ms}) {
            panel.restartAfter(*clock, wait);
            if (QTest::currentTestFailed())
                return;
        }
        QCOMPARE(panel.timed.starts.size(), 5);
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
        ControllerFace *controller = panel.screen.controller();
        QCOMPARE(controller->supervision(), ServerSupervisor::State::Idle);
        QVERIFY(!controller->restartWait());
        QVERIFY(!controller->findChildren<Timer *>().isEmpty());
        for (const Timer *timer : controller->findChildren<Timer *>())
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
        const auto clock = TestClock::make();
        Panel panel("mode=ok\n", {1000ms, 2000ms}, clock);
        QVERIFY(QFile::remove(panel.home.executable()));
        // The start at launch, the retry after 1 s, then after 2 s.
        QTRY_COMPARE_WITH_TIMEOUT(panel.timed.starts.size(), 1, fixture::scaledTimeout(5000));
        for (const auto wait : {1000ms, 2000ms}) {
            panel.restartAfter(*clock, wait);
            if (QTest::currentTestFailed())
                return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(panel.controller.supervision(), ServerSupervisor::State::Waiting,
                                  fixture::scaledTimeout(30000));
        QVERIFY(!panel.screen.controller()->running());
        // The screen shows a retry's notice once the failure's bar has slid out, on the
        // real clock: wait for it, as for the failures.
        QTRY_COMPARE(panel.shown.count(info(u"Nuevo intento en 1 s"_qs)), 1);
        QTRY_COMPARE(panel.shown.count(info(u"Nuevo intento en 2 s"_qs)), 2);
        QTRY_COMPARE(panel.shown.count(error(installFailed)), 3);
        QVERIFY(installDouble(panel.home, "mode=ok\n"));
        panel.restartAfter(*clock, 2000ms);
        if (QTest::currentTestFailed())
            return;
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
        // Nothing is due, however long the panel waits.
        QCOMPARE(panel.controller.supervision(), ServerSupervisor::State::Idle);
        QVERIFY(!panel.controller.restartWait());
        clock->advance(1h);
        QCOMPARE(panel.timed.starts.size(), starts + 1);
        QVERIFY(!panel.screen.controller()->running());
    }

    void powerButtonEndsTheWait()
    {
        const auto clock = TestClock::make();
        Panel panel("exit_after_ms=200\ncount_from=answer\n", {60000ms, 60000ms}, clock);
        // The first loss restarts at once, the second waits a minute.
        QTRY_COMPARE_WITH_TIMEOUT(panel.timed.starts.size(), 1, fixture::scaledTimeout(5000));
        panel.restartAfter(*clock, 0ms);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY_WITH_TIMEOUT(panel.shown.saw(info(u"Nuevo intento en 60 s"_qs)),
                                 fixture::scaledTimeout(30000));
        QCOMPARE(panel.controller.restartWait(), std::optional(60000ms));
        clock->advance(59s);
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
