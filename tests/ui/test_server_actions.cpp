// The screen's actions on the server: the automatic start, the power button and
// "Actualizar", driven through the real window with server control that the test holds
// open until it decides each call's outcome.

#include "components/toast_bar.h"
#include "home_screen.h"
#include "support/held_server_control.h"
#include "support/pointer.h"
#include "support/timeouts.h"

#include <QApplication>
#include <QTest>

using namespace fixture;

namespace {

struct Screen
{
    HeldServerControl server;
    HomeScreen screen{nullptr, server.control()};

    Screen()
    {
        screen.resize(580, 460);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
    }
    ~Screen() { server.finishAll(); }
    Q_DISABLE_COPY_MOVE(Screen)

    void press(const char *name)
    {
        auto *control = screen.findChild<QWidget *>(QString::fromLatin1(name));
        QVERIFY(control);
        pointer::click(&screen, pointer::centreOf(control));
    }
    bool overlayShown() const
    {
        auto *overlay = screen.findChild<QWidget *>(u"busyOverlay"_qs);
        return overlay && overlay->isVisible();
    }
    // The notification bars over the window, as the operator sees them.
    QList<ToastBar *> bars() const
    {
        return screen.window()->findChildren<ToastBar *>(Qt::FindDirectChildrenOnly);
    }
};

// Every notification bar of the application, over whatever window.
QList<ToastBar *> allBars()
{
    QList<ToastBar *> bars;
    for (QWidget *widget : QApplication::allWidgets())
        if (auto *bar = qobject_cast<ToastBar *>(widget))
            bars << bar;
    return bars;
}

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
        Screen s;
        QVERIFY(!s.screen.busy());
        QVERIFY(!s.overlayShown());
        QTRY_COMPARE(s.server.calls, QStringList{u"start"_qs});
        // Judged by when the call came, so a slow machine cannot make it look early.
        QVERIFY2(s.server.callTimes.first() >= 500, "the automatic start waits 500 ms");
        QVERIFY(s.screen.busy());
        QVERIFY(s.overlayShown());
        QVERIFY(!s.screen.running());

        s.server.finishNext(started);
        QTRY_VERIFY(!s.screen.busy());
        QCOMPARE(s.screen.running(), started);
        QVERIFY(!s.overlayShown());
    }

    void powerPressedEarlyMakesTheOnlyStart()
    {
        Screen s;
        // The screen was made before this, so its automatic start is due by 500 ms from now.
        const qint64 due = s.server.now() + 500;
        s.press("powerButton");
        QCOMPARE(s.server.calls, QStringList{u"start"_qs});
        QTRY_VERIFY_WITH_TIMEOUT(s.server.now() > due, fixture::scaledTimeout(10000));
        // One turn of the event loop with the timer overdue runs it.
        QCoreApplication::processEvents();
        QCOMPARE(s.server.calls, QStringList{u"start"_qs});
        s.server.finishNext(true);
        QTRY_VERIFY(s.screen.running());
    }

    void overlayKeepsPressesAway()
    {
        Screen s;
        QTRY_VERIFY(s.screen.busy());
        s.press("powerButton");
        s.press("updateButton");
        QCOMPARE(s.server.calls, QStringList{u"start"_qs});
        s.server.finishNext(true);
        QTRY_VERIFY(!s.screen.busy());
        s.press("powerButton");
        QCOMPARE(s.server.calls, (QStringList{u"start"_qs, u"stop"_qs}));
    }

    void stopShowsNoOverlayAndEndsStopped()
    {
        Screen s;
        QTRY_VERIFY(s.screen.busy());
        s.server.finishNext(true);
        QTRY_VERIFY(s.screen.running());

        s.press("powerButton");
        QVERIFY(!s.overlayShown());
        QVERIFY2(s.screen.running(), "the status changes only once the stop has finished");
        // A second press while the first stop runs starts a second stop.
        s.press("powerButton");
        QCOMPARE(s.server.calls, (QStringList{u"start"_qs, u"stop"_qs, u"stop"_qs}));
        s.server.finishNext(true);
        QTRY_VERIFY(!s.screen.running());
        s.server.finishNext(true);
        QTRY_COMPARE(s.server.ended, 3);
        QVERIFY(!s.screen.running());
        QVERIFY(!s.screen.busy());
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
        Screen s;
        QTRY_VERIFY(s.screen.busy());
        s.server.finishNext(true);
        QTRY_VERIFY(s.screen.running());

        s.press("updateButton");
        QCOMPARE(s.server.calls.last(), u"update"_qs);
        QVERIFY(!s.screen.running());
        QVERIFY(s.screen.busy());
        QVERIFY(s.overlayShown());
        s.server.finishNext(updated);
        QTRY_COMPARE(s.server.ended, 2);
        QVERIFY(!s.screen.busy());
        QVERIFY(!s.screen.running());
        QCOMPARE(s.server.calls, (QStringList{u"start"_qs, u"update"_qs}));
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
        Screen s;
        s.server.throwingCall = call;
        QTRY_VERIFY(s.screen.busy());
        if (call != u"start") {
            s.server.finishNext(true);
            QTRY_VERIFY(s.screen.running());
            s.press(call == u"stop" ? "powerButton" : "updateButton");
        }
        QVERIFY(s.bars().isEmpty());
        s.server.finishNext(true);
        // The start at launch that failed is also tried again later, which its notice says
        // once the error has gone.
        const qsizetype expected = call == u"start" ? 2 : 1;
        QTRY_COMPARE(s.bars().size(), expected);
        QList<ToastBar *> errors;
        for (ToastBar *bar : s.bars())
            if (bar->kind() == ToastKind::Error)
                errors << bar;
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first()->text(), u"Error inesperado, intente nuevamente"_qs);
        // Whatever went wrong, the screen shows a stopped validator and no overlay.
        QVERIFY(!s.screen.busy());
        QVERIFY(!s.screen.running());
        QVERIFY(!s.overlayShown());
    }

    void screenClosedWhileACallIsPending_data()
    {
        QTest::addColumn<QString>("call");
        QTest::addColumn<bool>("throws");
        QTest::newRow("start") << u"start"_qs << false;
        QTest::newRow("start that throws") << u"start"_qs << true;
        QTest::newRow("stop") << u"stop"_qs << false;
        QTest::newRow("update") << u"update"_qs << false;
        QTest::newRow("update that throws") << u"update"_qs << true;
    }
    void screenClosedWhileACallIsPending()
    {
        // The call ends after the window has gone: nothing may touch the screen then
        // (the sanitizer runs of this suite would catch it), and nothing is shown.
        QFETCH(QString, call);
        QFETCH(bool, throws);
        HeldServerControl server;
        auto screen = std::make_unique<HomeScreen>(nullptr, server.control());
        screen->resize(580, 460);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        QTRY_COMPARE(server.calls, QStringList{u"start"_qs});
        if (call != u"start") {
            server.finishNext(true);
            QTRY_VERIFY(screen->running());
            auto *control = screen->findChild<QWidget *>(call == u"stop" ? u"powerButton"_qs
                                                                         : u"updateButton"_qs);
            pointer::click(screen.get(), pointer::centreOf(control));
            QCOMPARE(server.calls.last(), call);
        }
        if (throws)
            server.throwingCall = call;
        screen.reset();
        const int ended = server.ended;
        server.finishNext(true);
        QTRY_COMPARE(server.ended, ended + 1);
        QVERIFY(allBars().isEmpty());
    }
};

QTEST_MAIN(TestServerActions)
#include "test_server_actions.moc"
