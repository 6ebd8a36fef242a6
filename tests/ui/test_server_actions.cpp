// The server actions: the automatic start, the power button and "Actualizar", driven
// through the controller alone, with server control that the test holds open until it
// decides each call's outcome, and a recorder of the controller's notices where the screen
// would show them.

#include "server/server_controller.h"
#include "support/held_server_operations.h"
#include "support/notices.h"
#include "support/timeouts.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace fixture;

namespace {

using Flags = QList<QVariant>;

Flags flags(bool running, bool busy)
{
    return {running, busy};
}

struct Controlled
{
    HeldServerOperations server;
    NoticeRecorder screen;
    ServerController controller{server.control()};
    QSignalSpy changes{&controller, &ServerController::flagsChanged};

    ~Controlled() { server.finishAll(); }
    Q_DISABLE_COPY_MOVE(Controlled)
    Controlled()
    {
        QObject::connect(&controller, &ServerController::noticeRaised, &screen,
                         &NoticeRecorder::record);
    }

    // Running: the automatic start has answered true.
    bool run()
    {
        if (!QTest::qWaitFor([this] { return server.calls == QStringList{u"start"_qs}; }))
            return false;
        server.finishNext(true);
        return QTest::qWaitFor([this] { return controller.running(); });
    }
};

} // namespace

class TestServerActions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void automaticStartSetsTheOutcome_data()
    {
        QTest::addColumn<bool>("started");
        QTest::newRow("start succeeds") << true;
        QTest::newRow("start fails") << false;
    }
    void automaticStartSetsTheOutcome()
    {
        QFETCH(bool, started);
        Controlled c;
        QVERIFY(!c.controller.busy());
        QVERIFY(!c.controller.running());
        QTRY_COMPARE(c.server.calls, QStringList{u"start"_qs});
        // Judged by when the call came, so a slow machine cannot make it look early.
        QVERIFY2(c.server.callTimes.first() >= 500, "the automatic start waits 500 ms");
        QVERIFY(c.controller.busy());
        QVERIFY(!c.controller.running());

        c.server.finishNext(started);
        QTRY_VERIFY(!c.controller.busy());
        QCOMPARE(c.controller.running(), started);
        // Both flags of the outcome change together, in one change that the views draw.
        QCOMPARE(c.changes, (QList<Flags>{flags(false, true), flags(started, false)}));
    }

    void powerPressedEarlyMakesTheOnlyStart()
    {
        Controlled c;
        // The controller was made before this, so its automatic start is due by 500 ms
        // from now.
        const qint64 due = c.server.now() + 500;
        c.controller.pressPower();
        QCOMPARE(c.server.calls, QStringList{u"start"_qs});
        c.server.finishNext(true);
        QTRY_VERIFY(c.controller.running());
        QTRY_VERIFY_WITH_TIMEOUT(c.server.now() > due, fixture::scaledTimeout(10000));
        // One turn of the event loop with the timer overdue runs it.
        QCoreApplication::processEvents();
        QCOMPARE(c.server.calls, QStringList{u"start"_qs});
        QVERIFY(!c.controller.busy());
    }

    void pressesWhileBusyAreRefused()
    {
        // The screen's overlay keeps its buttons away meanwhile; the tray's menu, which
        // reaches the controller as well, is refused the same way.
        Controlled c;
        QTRY_VERIFY(c.controller.busy());
        c.controller.pressPower();
        c.controller.pressUpdate();
        QCOMPARE(c.server.calls, QStringList{u"start"_qs});
        c.server.finishNext(true);
        QTRY_VERIFY(!c.controller.busy());
        c.controller.pressPower();
        QCOMPARE(c.server.calls, (QStringList{u"start"_qs, u"stop"_qs}));
    }

    void stopLeavesBusyAloneAndEndsStopped()
    {
        Controlled c;
        QVERIFY(c.run());
        c.changes.clear();

        c.controller.pressPower();
        QVERIFY(!c.controller.busy());
        QVERIFY2(c.controller.running(), "the status changes only once the stop has finished");
        // A second press while the first stop runs starts a second stop.
        c.controller.pressPower();
        QCOMPARE(c.server.calls, (QStringList{u"start"_qs, u"stop"_qs, u"stop"_qs}));
        QVERIFY(c.changes.isEmpty());
        c.server.finishNext(true);
        QTRY_VERIFY(!c.controller.running());
        c.server.finishNext(true);
        QTRY_COMPARE(c.server.ended, 3);
        QVERIFY(!c.controller.running());
        QVERIFY(!c.controller.busy());
        QCOMPARE(c.changes, QList<Flags>{flags(false, false)});
    }

    void updateLeavesTheServerStopped_data()
    {
        QTest::addColumn<bool>("updated");
        QTest::newRow("update succeeds") << true;
        QTest::newRow("update fails") << false;
    }
    void updateLeavesTheServerStopped()
    {
        QFETCH(bool, updated);
        Controlled c;
        QVERIFY(c.run());
        c.changes.clear();

        c.controller.pressUpdate();
        QCOMPARE(c.server.calls.last(), u"update"_qs);
        QVERIFY(!c.controller.running());
        QVERIFY(c.controller.busy());
        c.server.finishNext(updated);
        QTRY_COMPARE(c.server.ended, 2);
        QVERIFY(!c.controller.busy());
        QVERIFY(!c.controller.running());
        QCOMPARE(c.server.calls, (QStringList{u"start"_qs, u"update"_qs}));
        QCOMPARE(c.changes, (QList<Flags>{flags(false, true), flags(false, false)}));
        QVERIFY(c.screen.notices.isEmpty());
    }

    void aCallThatThrowsStillEndsTheAction_data()
    {
        QTest::addColumn<QString>("call");
        QTest::newRow("start") << u"start"_qs;
        QTest::newRow("stop") << u"stop"_qs;
        QTest::newRow("update") << u"update"_qs;
    }
    void aCallThatThrowsStillEndsTheAction()
    {
        QFETCH(QString, call);
        Controlled c;
        c.server.throwingCall = call;
        QTRY_VERIFY(c.controller.busy());
        if (call != u"start") {
            c.server.finishNext(true);
            QTRY_VERIFY(c.controller.running());
            if (call == u"stop")
                c.controller.pressPower();
            else
                c.controller.pressUpdate();
        }
        QVERIFY(c.screen.notices.isEmpty());
        c.server.finishNext(true);
        // The start at launch that failed is also tried again later, which a notice says.
        QList<Notice> expected{error(u"Error inesperado, intente nuevamente"_qs)};
        if (call == u"start")
            expected << info(u"Nuevo intento en 5 s"_qs);
        QTRY_COMPARE(c.screen.notices, expected);
        // Whatever went wrong, the flags show a stopped validator and nothing under way.
        QVERIFY(!c.controller.busy());
        QVERIFY(!c.controller.running());
    }

    void controllerGoneWhileACallIsPending_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("throws");
        QTest::newRow("start") << u"start"_qs << false;
        QTest::newRow("start that throws") << u"start"_qs << true;
        QTest::newRow("stop") << u"stop"_qs << false;
        QTest::newRow("update") << u"update"_qs << false;
        QTest::newRow("update that throws") << u"update"_qs << true;
    }
    void controllerGoneWhileACallIsPending()
    {
        // The call ends after the window, and its controller, have gone: nothing may touch
        // the controller then (the sanitizer runs of this suite would catch it), and nothing
        // is shown.
        QFETCH(QString, call);
        QFETCH(bool, throws);
        HeldServerOperations server;
        NoticeRecorder screen;
        auto controller = std::make_unique<ServerController>(server.control());
        QObject::connect(controller.get(), &ServerController::noticeRaised, &screen,
                         &NoticeRecorder::record);
        QTRY_COMPARE(server.calls, QStringList{u"start"_qs});
        if (call != u"start") {
            server.finishNext(true);
            QTRY_VERIFY(controller->running());
            if (call == u"stop")
                controller->pressPower();
            else
                controller->pressUpdate();
            QCOMPARE(server.calls.last(), call);
        }
        if (throws)
            server.throwingCall = call;
        controller.reset();
        const int ended = server.ended;
        server.finishNext(true);
        QTRY_COMPARE(server.ended, ended + 1);
        QVERIFY(screen.notices.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestServerActions)
#include "test_server_actions.moc"
