// The supervision's transitions walked as a table: each row a run of what the screen and
// the server do, and what the supervisor makes of it (its state, what the operator was
// told, what went to the log, the stops and restarts it asked for). The server is a
// launched-server handle that the row ends, and the health check answers as the row says.

#include "server/supervisor.h"
#include "validator/server_files.h"

#include "support/held_call.h"
#include "support/log_records.h"
#include "support/notices.h"
#include "support/temp_home.h"
#include "support/test_clock.h"
#include "support/timeouts.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace fixture;
using namespace std::chrono_literals;

namespace {

// Both texts are compared whole, so a change of wording has to be made here too. The operator
// reads Spanish while the log record of the same loss is English, as in endRecord below.
const QString ended = u"El validador se detuvo inesperadamente"_qs;
const QString notAnswering = u"El validador no responde"_qs;

using State = ServerSupervisor::State;

// Drives one supervisor through a row's steps and keeps what came of them for the test to compare.
// The supervisor's callbacks write into this object through the captured this, so the counters,
// the notices and the clock are declared before the supervisor: they are built before it and
// outlive it. The two spies come after it because they connect to its signals.
struct Walk
{
    NoticeRecorder notices;
    // An empty list means that the check passes, so a row that only lets time run, such as "run 25
    // h", keeps its server healthy without spelling out the answers.
    QStringList checks; // what the health check answers next: "miss" or "pass"
    int checksDone = 0;
    int stops = 0;
    // The same settings the supervisor got, kept so that a "checks:" step can move the clock by
    // exactly one check interval.
    SupervisionSettings settings;
    std::shared_ptr<TestClock> clock = TestClock::make(); // which only the rows move
    ServerSupervisor supervisor;
    QSignalSpy lost{&supervisor, &ServerSupervisor::serverLost};
    QSignalSpy due{&supervisor, &ServerSupervisor::restartDue};
    // Holds the server launched last. It stays in place after a new "begin", so a row can end the
    // old server while the next start is under way and see that nobody minds.
    LaunchedServerHandle server;
    // dueAfter() compares the spy's count with this one, so a restart that came due without a step
    // asking for it makes the next "due" step fail instead of passing for the expected one.
    qsizetype dueSeen = 0; // restarts that a row's steps have waited for
    int launches = 0;      // each launched server's process id is 4000 + its number

    explicit Walk(const SupervisionSettings &settings)
        : settings(settings),
          supervisor(
              notices.notifier(), settings,
              [this]() -> QCoro::Task<void> {
                  // Counts the request and returns without suspending, so the supervisor's wait
                  // for the stop is over at once. The server handle is not ended here; a stop that
                  // takes its time is the matter of goneWhileItEndsAHungServer().
                  ++stops;
                  co_return;
              },
              [this](std::chrono::milliseconds) -> QCoro::Task<Result<void>> {
                  // Answers are taken from the front, one for each check. The timeout passed in is
                  // ignored: a miss is returned at once as a failure, and its text ends up in the
                  // log record after "The last one:".
                  const QString answer = checks.isEmpty() ? u"pass"_qs : checks.takeFirst();
                  ++checksDone;
                  if (answer == u"miss")
                      co_return Result<void>::failure(u"Connection timeout: no answer"_qs);
                  co_return {};
              },
              nullptr, clock)
    {
    }

    Timer *timer(const char *name) const
    {
        // Looks the timer up by its object name and gives null when no child has it. The callers
        // use the result unchecked, so renaming a timer in the supervisor breaks these tests until
        // the names here follow.
        return supervisor.findChild<Timer *>(QString::fromLatin1(name));
    }

    // The restart is due exactly `wait` after its wait began: not a millisecond before.
    void dueAfter(std::chrono::milliseconds wait)
    {
        // A loss that ends a hung server waits for its record and its stop first; a wait of
        // 0 s begun while the clock moved is over on the same move.
        QTRY_VERIFY_WITH_TIMEOUT(timer("restartTimer")->isActive() || due.size() > dueSeen,
                                 fixture::scaledTimeout(5000));
        // For a wait of 5 s the clock moves 4999 ms, where nothing may be due and the state is
        // still Waiting, and then 1 ms, where exactly one restart must be due. A wait of 0 s has
        // no moment before its end, so the clock is only moved by 0 ms to let the timer fire.
        if (timer("restartTimer")->isActive()) {
            QCOMPARE(supervisor.restartWait(), std::optional(wait));
            if (wait.count() > 0) {
                clock->advance(wait - 1ms);
                QCOMPARE(due.size(), dueSeen);
                QCOMPARE(supervisor.state(), State::Waiting);
            }
            clock->advance(wait.count() > 0 ? 1ms : 0ms);
        } else {
            // The timer is not running because the restart has already come, which only a wait of
            // 0 s can explain. A longer wait that ended early fails here.
            QCOMPARE(wait, 0ms);
        }
        // Exactly one more, so a restart announced twice for the same wait fails as well.
        QCOMPARE(due.size(), dueSeen + 1);
        dueSeen = due.size();
    }

    // A row's steps in turn, up to the first that fails.
    void walk(const QStringList &steps)
    {
        for (const QString &what : steps) {
            step(what);
            // A failed QCOMPARE or QVERIFY returns only from the function it stands in. Without
            // this check the walk would go on after a failed step and bury the first failure under
            // later ones.
            if (QTest::currentTestFailed())
                return;
        }
    }

    // One step of a row.
    void step(const QString &what)
    {
        // "begin" and "auto" differ in who starts the server, and that decides what a failure
        // means: after "begin" a "fail" leads to Idle, after "auto" it leads to Waiting for the
        // next try.
        if (what == u"begin") {
            supervisor.startBegun(ServerSupervisor::StartBy::Operator);
        } else if (what == u"auto") {
            supervisor.startBegun(ServerSupervisor::StartBy::Panel);
        } else if (what == u"launch") {
            server = std::make_shared<LaunchedServer>();
            // The first launch gets 4001, the second 4002. A start that fails before any "launch"
            // step uses up no number, so the expected process ids count launches and not starts.
            server->setProcessId(++launches + 4000);
            supervisor.launched(server);
        } else if (what == u"ok" || what == u"fail") {
            // Ends the start begun last. It does not need a "launch" before it: a row may go from
            // "begin" straight to "ok", and the server is then watched through its health checks
            // alone.
            supervisor.startEnded(what == u"ok");
        } else if (what == u"exit") {
            QVERIFY2(server, "a row launches before its server can end");
            // Marks the handle as ended, which is how the supervisor learns of it. This text
            // becomes the tail of the log record, after "The validator ended unexpectedly: it ".
            server->setEnded(u"exited with code 3"_qs);
        } else if (what == u"run 10 min") {
            clock->advance(10min);
        } else if (what.startsWith(u"run ") && what.endsWith(u" h")) {
            // Cuts the number out of the step: "run 25 h" loses its first four characters and its
            // last two, which leaves "25". The steps "due after 10 s" and "checks:miss,pass" below
            // are cut the same way.
            clock->advance(std::chrono::hours(what.mid(4).chopped(2).toInt()));
        } else if (what == u"operator") {
            supervisor.stoppedByOperator();
        } else if (what == u"due") {
            dueAfter(0ms);
        } else if (what.startsWith(u"due after ")) {
            dueAfter(std::chrono::seconds(what.mid(10).chopped(2).toInt()));
        } else if (what.startsWith(u"checks:")) {
            // The health check answers these in turn, one each interval, then passes.
            checks = what.mid(7).split(u',');
            while (!checks.isEmpty()) {
                const int asked = checksDone;
                // Each move must bring exactly one check. The comparison also keeps the loop
                // finite: if the supervisor no longer checks, the list never empties, and the
                // failed QCOMPARE is what leaves the loop.
                clock->advance(settings.healthCheckInterval);
                QCOMPARE(checksDone, asked + 1);
            }
        } else {
            QFAIL(qPrintable(u"unknown step "_qs + what));
        }
    }
};

// The product's own: a check every 10 s, a healthy run of 10 minutes, and the schedule at
// once, then 5 s doubling up to 300 s. The rows' clock makes them pass at once.
SupervisionSettings walkSettings()
{
    // Default settings on purpose. The rows' figures (5 s, 10 s, 300 s, 10 minutes, three misses)
    // are literals, so a changed default shows up as failing rows.
    return {};
}

} // namespace

// The rows are lists of words that Walk turns into calls, and the two table tests differ only in
// what they compare afterwards. Waits are passed by moving the test clock; the QTRY checks still
// run the event loop in real time, for what is finished a little later, such as the log.
class TestSupervisor : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The attempt counts from 0. Attempt 0 has no wait, attempt 1 waits 5 s, and each one after it
    // doubles: 10, 20, 40, 80 and 160 s.
    void scheduleDoublesUpToItsCap_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("seconds");
        QTest::newRow("first restart at once") << 0 << 0;
        QTest::newRow("second after 5 s") << 1 << 5;
        QTest::newRow("third after 10 s") << 2 << 10;
        QTest::newRow("fifth after 40 s") << 4 << 40;
        QTest::newRow("seventh after 160 s") << 6 << 160;
        // Doubling 160 s would give 320 s, so this is the first attempt that the cap of 300 s
        // cuts.
        QTest::newRow("eighth at the cap") << 7 << 300;
        // Uncapped, attempt 40 would be 5 s doubled 39 times, about 2.7 million million seconds,
        // far beyond a 32-bit integer. The row guards against a wait that overflows in a loop that
        // has been failing for long.
        QTest::newRow("far on, still the cap") << 40 << 300;
    }
    void scheduleDoublesUpToItsCap()
    {
        QFETCH(int, attempt);
        QFETCH(int, seconds);
        QCOMPARE(RestartSchedule{}.waitBefore(attempt), std::chrono::seconds(seconds));
    }

    void transitions_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<State>("state");
        QTest::addColumn<QList<Notice>>("notices");
        QTest::addColumn<QStringList>("records");
        // How often serverLost was emitted. A start that fails is no loss: it adds a wait, but
        // neither a loss nor a record.
        QTest::addColumn<int>("lost");
        QTest::addColumn<int>("stops");

        // One such record is expected for each "exit" that counts as a loss. The "it exited with
        // code 3" at its end comes from the text the "exit" step sets.
        const QString endRecord =
            u"Exception: The validator ended unexpectedly: it exited with code 3"_qs;
        QTest::newRow("the operator's start that fails is not retried")
            << QStringList{u"begin"_qs, u"launch"_qs, u"fail"_qs} << State::Idle << QList<Notice>{}
            << QStringList{} << 0 << 0;
        // The state stays Waiting after the restart is due, because only the next start moves it
        // on and this row begins none. No "Nuevo intento" is expected either: a wait of 0 s is not
        // announced.
        QTest::newRow("an end while watched restarts at once")
            << QStringList{u"begin"_qs, u"launch"_qs, u"ok"_qs, u"exit"_qs, u"due"_qs}
            << State::Waiting << QList<Notice>{error(ended)} << QStringList{endRecord} << 1 << 0;
        QTest::newRow("the restart that then fails waits 5 s")
            << QStringList{u"begin"_qs, u"launch"_qs, u"ok"_qs,  u"exit"_qs,
                           u"due"_qs,   u"auto"_qs,   u"fail"_qs}
            << State::Waiting << QList<Notice>{error(ended), info(u"Nuevo intento en 5 s"_qs)}
            << QStringList{endRecord} << 1 << 0;
        // The "auto" steps come without a "due" before them, so each start cuts the running wait
        // short. The eight failures after the first restart are attempts 1 to 8: 5, 10, 20, 40,
        // 80, 160, 300 and 300 s.
        QTest::newRow("failed restarts wait ever longer, up to the cap")
            << QStringList{u"begin"_qs, u"launch"_qs, u"ok"_qs,   u"exit"_qs, u"due"_qs,
                           u"auto"_qs,  u"fail"_qs,   u"auto"_qs, u"fail"_qs, u"auto"_qs,
                           u"fail"_qs,  u"auto"_qs,   u"fail"_qs, u"auto"_qs, u"fail"_qs,
                           u"auto"_qs,  u"fail"_qs,   u"auto"_qs, u"fail"_qs, u"auto"_qs,
                           u"fail"_qs}
            << State::Waiting
            << QList<Notice>{error(ended),
                             info(u"Nuevo intento en 5 s"_qs),
                             info(u"Nuevo intento en 10 s"_qs),
                             info(u"Nuevo intento en 20 s"_qs),
                             info(u"Nuevo intento en 40 s"_qs),
                             info(u"Nuevo intento en 80 s"_qs),
                             info(u"Nuevo intento en 160 s"_qs),
                             info(u"Nuevo intento en 300 s"_qs),
                             info(u"Nuevo intento en 300 s"_qs)}
            << QStringList{endRecord} << 1 << 0;
        // Each on the clock: due the moment its wait is over, never a moment before.
        QTest::newRow("each restart is due exactly when its wait is over")
            << QStringList{u"begin"_qs,
                           u"launch"_qs,
                           u"ok"_qs,
                           u"exit"_qs,
                           u"due"_qs,
                           u"auto"_qs,
                           u"fail"_qs,
                           u"due after 5 s"_qs,
                           u"auto"_qs,
                           u"fail"_qs,
                           u"due after 10 s"_qs,
                           u"auto"_qs,
                           u"launch"_qs,
                           u"ok"_qs,
                           u"exit"_qs}
            << State::Waiting
            << QList<Notice>{error(ended), info(u"Nuevo intento en 5 s"_qs),
                             info(u"Nuevo intento en 10 s"_qs), error(ended),
                             info(u"Nuevo intento en 20 s"_qs)}
            << QStringList{endRecord, endRecord} << 2 << 0;
        // A start that works does not reset the count by itself. The first crash used attempt 0
        // and the clock has not moved since the restart, so the second crash is attempt 1 and
        // waits 5 s.
        QTest::newRow("a crash soon after a restart waits 5 s")
            << QStringList{u"begin"_qs, u"launch"_qs, u"ok"_qs, u"exit"_qs, u"due"_qs,
                           u"auto"_qs,  u"launch"_qs, u"ok"_qs, u"exit"_qs}
            << State::Waiting
            << QList<Notice>{error(ended), error(ended), info(u"Nuevo intento en 5 s"_qs)}
            << QStringList{endRecord, endRecord} << 2 << 0;
        // Ten minutes of running take the count back to attempt 0, so the second crash is due at
        // once and no wait is announced.
        QTest::newRow("a crash after a healthy run restarts at once again")
            << QStringList{u"begin"_qs,      u"launch"_qs, u"ok"_qs,     u"exit"_qs,
                           u"due"_qs,        u"auto"_qs,   u"launch"_qs, u"ok"_qs,
                           u"run 10 min"_qs, u"exit"_qs,   u"due"_qs}
            << State::Waiting << QList<Notice>{error(ended), error(ended)}
            << QStringList{endRecord, endRecord} << 2 << 0;
        // The end arrives while the start is still under way. It has to be reported once the start
        // returns "ok", and only once, or the panel would go on watching a server that is already
        // gone.
        QTest::newRow("a server that ended before its start returned is lost")
            << QStringList{u"begin"_qs, u"launch"_qs, u"exit"_qs, u"ok"_qs, u"due"_qs}
            << State::Waiting << QList<Notice>{error(ended)} << QStringList{endRecord} << 1 << 0;
        // There is no immediate try here: a failed start counts as the first attempt, so the wait
        // begins at 5 s and not at 0 s.
        QTest::newRow("a failed start at launch is retried after 5 s")
            << QStringList{u"auto"_qs, u"launch"_qs, u"fail"_qs} << State::Waiting
            << QList<Notice>{info(u"Nuevo intento en 5 s"_qs)} << QStringList{} << 0 << 0;
        QTest::newRow("a start at launch that works, then a crash, restarts at once")
            << QStringList{u"auto"_qs, u"launch"_qs, u"ok"_qs, u"exit"_qs, u"due"_qs}
            << State::Waiting << QList<Notice>{error(ended)} << QStringList{endRecord} << 1 << 0;
        QTest::newRow("and then on the schedule, for ever")
            << QStringList{u"auto"_qs, u"fail"_qs, u"auto"_qs, u"fail"_qs, u"auto"_qs, u"fail"_qs}
            << State::Waiting
            << QList<Notice>{info(u"Nuevo intento en 5 s"_qs), info(u"Nuevo intento en 10 s"_qs),
                             info(u"Nuevo intento en 20 s"_qs)}
            << QStringList{} << 0 << 0;
        // The failure at launch already used the 5 s wait, and the start that worked did not reset
        // the count, so the crash right after it waits 10 s.
        QTest::newRow("a retry at launch that works is watched")
            << QStringList{u"auto"_qs, u"fail"_qs, u"auto"_qs, u"launch"_qs, u"ok"_qs, u"exit"_qs}
            << State::Waiting
            << QList<Notice>{info(u"Nuevo intento en 5 s"_qs), error(ended),
                             info(u"Nuevo intento en 10 s"_qs)}
            << QStringList{endRecord} << 1 << 0;
        // The operator's start takes over from the wait. Its failure ends in Idle, with no further
        // notice from the supervisor, although a retry was pending before it.
        QTest::newRow("the operator's start that fails during a wait stays stopped")
            << QStringList{u"begin"_qs, u"launch"_qs, u"ok"_qs,    u"exit"_qs, u"due"_qs,
                           u"auto"_qs,  u"fail"_qs,   u"begin"_qs, u"fail"_qs}
            << State::Idle << QList<Notice>{error(ended), info(u"Nuevo intento en 5 s"_qs)}
            << QStringList{endRecord} << 1 << 0;
        QTest::newRow("after the operator's stop an end is no loss")
            << QStringList{u"begin"_qs, u"launch"_qs, u"ok"_qs, u"operator"_qs, u"exit"_qs}
            << State::Idle << QList<Notice>{} << QStringList{} << 0 << 0;
        // The "exit" reaches the handle of the first server, since the second start has not
        // launched one yet. It must not count as a loss nor disturb the start, so the state
        // remains Starting.
        QTest::newRow("a start ends the watch of the last server")
            << QStringList{u"begin"_qs, u"launch"_qs, u"ok"_qs, u"begin"_qs, u"exit"_qs}
            << State::Starting << QList<Notice>{} << QStringList{} << 0 << 0;
        QTest::newRow("an update during a wait ends it")
            << QStringList{u"begin"_qs, u"launch"_qs, u"ok"_qs,   u"exit"_qs,
                           u"due"_qs,   u"auto"_qs,   u"fail"_qs, u"operator"_qs}
            << State::Idle << QList<Notice>{error(ended), info(u"Nuevo intento en 5 s"_qs)}
            << QStringList{endRecord} << 1 << 0;
        // Without a "launch" there is no handle that could end, so the loss can only come from the
        // checks. It is the one row that expects a stop: a hung server must be stopped before
        // another is started.
        QTest::newRow("three missed checks in a row stop it and restart it")
            << QStringList{u"begin"_qs, u"ok"_qs, u"checks:miss,miss,miss"_qs, u"due"_qs}
            << State::Waiting << QList<Notice>{error(notAnswering)}
            << QStringList{u"Exception: The validator did not answer 3 checks in a row and "
                           "was stopped. The last one: Connection timeout: no answer"_qs}
            << 1 << 1;
        // Four misses in all, but never more than two in a row, so the count of three is not
        // reached and the server stays watched.
        QTest::newRow("an answer between misses starts the count again")
            << QStringList{u"begin"_qs, u"ok"_qs, u"checks:miss,miss,pass,miss,miss,pass"_qs}
            << State::Watching << QList<Notice>{} << QStringList{} << 0 << 0;
        QTest::newRow("no checks once stopped by the operator")
            << QStringList{u"begin"_qs, u"ok"_qs, u"operator"_qs} << State::Idle << QList<Notice>{}
            << QStringList{} << 0 << 0;
    }
    void transitions()
    {
        QFETCH(QStringList, steps);
        QFETCH(State, state);
        QFETCH(QList<Notice>, notices);
        QFETCH(QStringList, records);
        QFETCH(int, lost);
        QFETCH(int, stops);

        // Declared before the walk so that it outlives the supervisor, whose failures are read
        // from the log file in this home.
        TempHome home;
        Walk walk(walkSettings());
        walk.walk(steps);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(walk.supervisor.state(), state);
        // Waited for, unlike the state before it, because the log may be written a little after
        // the step returns.
        QTRY_COMPARE(failureRecords(home.logFile()), records);
        QCOMPARE(walk.notices.notices, notices);
        QCOMPARE(walk.lost.size(), lost);
        QCOMPARE(walk.stops, stops);
        // Nothing more comes of it: checks only while watched, and no restart beyond those
        // the row waited for, but for the wait that it was told of last.
        QCOMPARE(walk.timer("healthCheckTimer")->isActive(), state == State::Watching);
        // Only an announced wait can still be running at the end of a row. A row that ends in
        // "due" has used its wait up, so its state is Waiting while the timer is stopped and
        // restartWait() is empty.
        const bool waitTold = !notices.isEmpty() && notices.last().text.startsWith(u"Nuevo");
        QCOMPARE(walk.timer("restartTimer")->isActive(), state == State::Waiting && waitTold);
        QCOMPARE(walk.supervisor.restartWait().has_value(), state == State::Waiting && waitTold);
    }

    // What a report tells of the supervision: the restarts of the last day (those begun
    // after a wait, not the operator's starts nor the one at launch), and the watched
    // server's process id and run.
    void countsTheRestartsOfTheLastDay_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("restarts");
        QTest::addColumn<qint64>("pid"); // 0: none watched
        QTest::addColumn<int>("runHours");

        QTest::newRow("the start at launch is no restart")
            << QStringList{u"auto"_qs, u"launch"_qs, u"ok"_qs, u"run 2 h"_qs} << 0 << 4001ll << 2;
        QTest::newRow("the start after a loss is one")
            << QStringList{u"begin"_qs, u"launch"_qs, u"ok"_qs,     u"exit"_qs,
                           u"due"_qs,   u"auto"_qs,   u"launch"_qs, u"ok"_qs}
            << 1 << 4002ll << 0;
        QTest::newRow("a failed restart and the next are two")
            << QStringList{u"begin"_qs, u"launch"_qs, u"ok"_qs,   u"exit"_qs,
                           u"due"_qs,   u"auto"_qs,   u"fail"_qs, u"due after 5 s"_qs,
                           u"auto"_qs,  u"launch"_qs, u"ok"_qs}
            << 2 << 4002ll << 0;
        // The wait was over and the restart was due, yet nothing is counted: what counts is a
        // start begun by the panel after a wait, not the end of the wait.
        QTest::newRow("the operator's start during a wait is none")
            << QStringList{u"begin"_qs, u"launch"_qs, u"ok"_qs,     u"exit"_qs,
                           u"due"_qs,   u"begin"_qs,  u"launch"_qs, u"ok"_qs}
            << 0 << 4002ll << 0;
        QTest::newRow("a restart 23 hours ago still counts")
            << QStringList{u"begin"_qs, u"launch"_qs, u"ok"_qs, u"exit"_qs,    u"due"_qs,
                           u"auto"_qs,  u"launch"_qs, u"ok"_qs, u"run 23 h"_qs}
            << 1 << 4002ll << 23;
        // The pair of 23 and 25 hours puts the restart on either side of the 24 h window asked for
        // below. The run of the server itself is not cut at a day: it is 25 h.
        QTest::newRow("one 25 hours ago no longer does")
            << QStringList{u"begin"_qs, u"launch"_qs, u"ok"_qs, u"exit"_qs,    u"due"_qs,
                           u"auto"_qs,  u"launch"_qs, u"ok"_qs, u"run 25 h"_qs}
            << 0 << 4002ll << 25;
        QTest::newRow("a lost server is no longer watched")
            << QStringList{u"begin"_qs, u"launch"_qs, u"ok"_qs, u"exit"_qs} << 0 << 0ll << 0;
    }
    void countsTheRestartsOfTheLastDay()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, restarts);
        QFETCH(qint64, pid);
        QFETCH(int, runHours);

        TempHome home;
        Walk walk(walkSettings());
        walk.walk(steps);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(walk.supervisor.restartsWithin(24h), restarts);
        // A pid of 0 in the row stands for no watched server, for which both the process id and
        // the run must be empty and not zero. The run is compared exactly, which works because the
        // clock moves only in the steps.
        QCOMPARE(walk.supervisor.watchedProcessId(),
                 pid ? std::optional<qint64>(pid) : std::nullopt);
        QCOMPARE(walk.supervisor.runningFor(),
                 pid ? std::optional<std::chrono::milliseconds>(std::chrono::hours(runHours))
                     : std::nullopt);
    }

    void goneWhileItEndsAHungServer()
    {
        // The supervisor goes (the window closed) while it waits for the stop of a server
        // that stopped answering: the stop's end may not reach it (the sanitizer runs of
        // this suite would catch it), and no restart is due.
        TempHome home;
        NoticeRecorder notices;
        // Holds the stop open until finish() is called, which leaves the supervisor suspended in
        // the middle of its recovery. It is declared before the supervisor because the stop
        // callback refers to it.
        fixture::HeldCall stop;
        const auto clock = TestClock::make();
        auto supervisor = std::make_unique<ServerSupervisor>(
            notices.notifier(), walkSettings(), [&stop] { return stop.held(); },
            [](std::chrono::milliseconds) -> QCoro::Task<Result<void>> {
                co_return Result<void>::failure(u"Connection timeout: no answer"_qs);
            },
            nullptr, clock);
        supervisor->startBegun();
        supervisor->startEnded(true);
        // Three intervals in one move, enough for the three misses in a row that make the
        // supervisor ask for the stop.
        clock->advance(3 * walkSettings().healthCheckInterval);
        QTRY_COMPARE(stop.asked, 1);
        QCOMPARE(supervisor->state(), State::Recovering);
        // The order is the point of the test: the supervisor is destroyed while its stop is
        // pending, and only then does the stop finish. The other way round, the recovery would
        // complete normally.
        supervisor.reset();
        stop.finish();
        QTRY_VERIFY(stop.ended);
        // The operator was told of the hung server before the stop was over, and nothing follows
        // it once the supervisor is gone.
        QCOMPARE(notices.notices, QList<Notice>{error(notAnswering)});
    }
};

// Without a GUI application, since no window is opened here. The event loop that the QTRY waits
// need comes with QCoreApplication.
QTEST_GUILESS_MAIN(TestSupervisor)
#include "test_supervisor.moc"
