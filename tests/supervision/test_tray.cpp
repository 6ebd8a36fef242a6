// The panel in a real system tray (support/tray_host.h: trayer on X, the shell's tray on
// Windows). The tray shows the validator's state, its menu opens the window, starts and stops
// the validator as the power button does and ends the panel; closing the window hides it
// there while a tray runs, and ends the panel when none does. Its tooltip tells how far a
// build fetched in the background from the update-service double has come.

#include "app/my_app.h"
#include "app/status_tray_icon.h"
#include "install/background_updater.h"
#include "install/signature.h"
#include "screen/color_scheme.h"
#include "screen/toast_bar.h"
#include "server/server_controller.h"
#include "server/status_texts.h"
#include "validator/stop.h"

#include "support/files.h"
#include "support/server_operations.h"
#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/tray_host.h"
#include "support/update_service.h"
#include "support/validator_double.h"

#include <QApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <QCoroSignal>
#include <QCoroTask>

#include <algorithm>

using namespace std::chrono_literals;

namespace {

// Calls of server control that wait until the test lets them go.
class Gate final : public QObject
{
    Q_OBJECT
public:
    QStringList calls;
    void open(bool result) { Q_EMIT opened(result); }
    ServerOperations control()
    {
        ServerOperations control = fixture::inertServerOperations();
        control.start = [this](Notifier, StartBuild, LaunchedCallback, UpdateProgressCallbacks) {
            return held();
        };
        control.stop = [this]() -> QCoro::Task<void> {
            calls << u"stop"_qs;
            co_return;
        };
        return control;
    }
Q_SIGNALS:
    void opened(bool result);

private:
    QCoro::Task<bool> held()
    {
        calls << u"start"_qs;
        co_return co_await qCoro(this, &Gate::opened);
    }
};

// The colour of the icon's status dot, in its lower right corner, at a tray's size.
QColor dotColour(const QSystemTrayIcon *icon)
{
    const QImage drawn = icon->icon().pixmap(QSize(22, 22)).toImage();
    return drawn.pixelColor(drawn.width() - 5, drawn.height() - 5);
}

QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        if (!action->isSeparator())
            texts << action->text() + (action->isEnabled() ? u""_qs : u" (disabled)"_qs);
    return texts;
}

QAction *action(const QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Runs the event loop until the panel asks to end, or `patience` has passed.
bool panelEnds(const std::function<void()> &action, std::chrono::milliseconds patience = 5s)
{
    bool ended = false;
    QTimer::singleShot(0, qApp, action);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    watchdog.start(patience);
    ended = QApplication::exec() == 0;
    return ended;
}

} // namespace

class TestTray : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // One tray host for all but the last case, which takes it away.
    void initTestCase()
    {
        QVERIFY(initCrypto());
        m_host.start();
        QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(),
                                 fixture::scaledTimeout(10000));
    }
    void cleanupTestCase() { m_host.stop(); }

    void trayShowsTheStateAndActsAsThePowerButton()
    {
        Gate server;
        ServerController controller(server.control());
        MyApp root(controller);
        root.show();
        StatusTrayIcon *tray = root.trayIcon();
        QVERIFY(tray->icon()->isVisible());
        QCOMPARE(tray->icon()->toolTip(), u"Validador detenido"_qs);
        QCOMPARE(dotColour(tray->icon()), palette::materialRed);
        QTRY_VERIFY(fixture::pixelsNear(m_host.shownIcon(), palette::materialRed) > 4);

        // Under the overlay of the automatic start, the menu cannot start or stop either.
        QTRY_COMPARE(server.calls, QStringList{u"start"_qs});
        QCOMPARE(actionTexts(tray->menu()),
                 (QStringList{u"Abrir"_qs, u"Iniciar validador (disabled)"_qs, u"Salir"_qs}));
        server.open(true);
        QTRY_COMPARE(tray->icon()->toolTip(), u"Validador activo"_qs);
        QCOMPARE(dotColour(tray->icon()), palette::statusGreen);
        QTRY_VERIFY(fixture::pixelsNear(m_host.shownIcon(), palette::statusGreen) > 4);
        QCOMPARE(actionTexts(tray->menu()),
                 (QStringList{u"Abrir"_qs, u"Detener validador"_qs, u"Salir"_qs}));

        action(tray->menu(), u"Detener validador"_qs)->trigger();
        QTRY_COMPARE(server.calls, (QStringList{u"start"_qs, u"stop"_qs}));
        QTRY_COMPARE(tray->icon()->toolTip(), u"Validador detenido"_qs);
        action(tray->menu(), u"Iniciar validador"_qs)->trigger();
        QTRY_COMPARE(server.calls, (QStringList{u"start"_qs, u"stop"_qs, u"start"_qs}));
        // The held start resumes from the event loop; it ends before the screen goes.
        server.open(false);
        QTRY_VERIFY(!root.homeScreen()->controller()->busy());
    }

    // While a restart waits, the tooltip counts down to it, but only while the window or the
    // tooltip itself shows: a panel left in the tray wakes up for nobody. Where the tray
    // shows the tooltip without telling, the count goes on all through the wait.
    void tooltipCountsDownToTheNextTry()
    {
        Gate server;
        ServerOperations control = server.control();
        control.supervision.restartSchedule = {60000ms, 60000ms};
        ServerController controller(control);
        MyApp root(controller);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        StatusTrayIcon *tray = root.trayIcon();
        QTRY_VERIFY(!m_host.shownIcon().isNull());
        // The start at launch fails: a minute's wait.
        QTRY_COMPARE(server.calls.size(), 1);
        server.open(false);
        const QString waiting = u"Validador detenido · nuevo intento en %1 s"_qs;
        QTRY_COMPARE(tray->icon()->toolTip(), waiting.arg(60));
        QVERIFY(tray->isCountingDown());
        QTRY_COMPARE_WITH_TIMEOUT(tray->icon()->toolTip(), waiting.arg(59),
                                  fixture::scaledTimeout(3000));

        // In the tray alone, nothing counts where the tray tells of its tooltip; the
        // tooltip, once asked for, reads the time left then and counts on while it shows.
        root.hide();
        const bool told = m_host.tellsOfToolTips();
        QCOMPARE(tray->isCountingDown(), !told);
        const QString left = tray->icon()->toolTip();
        if (told) {
            // The time left moves on past what the tooltip shows, which stays as it was.
            const ControllerFace *controller = root.homeScreen()->controller();
            QTRY_VERIFY_WITH_TIMEOUT(waiting.arg(std::chrono::ceil<std::chrono::seconds>(
                                                     controller->restartWait().value_or(0ms))
                                                     .count()) != left,
                                     fixture::scaledTimeout(3000));
            QCOMPARE(tray->icon()->toolTip(), left);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(tray->icon()->toolTip() != left, fixture::scaledTimeout(3000));
        }
        m_host.askForToolTip();
        QVERIFY(tray->icon()->toolTip() != left);
        QTRY_VERIFY(m_host.toolTipShows(tray->icon()->toolTip()));
        QVERIFY(tray->isCountingDown());
        const QString asked = tray->icon()->toolTip();
        QTRY_VERIFY_WITH_TIMEOUT(tray->icon()->toolTip() != asked, fixture::scaledTimeout(3000));
        QVERIFY(m_host.toolTipShows(tray->icon()->toolTip()));
        m_host.endToolTip();
        QTRY_VERIFY_WITH_TIMEOUT(tray->isCountingDown() == !told, fixture::scaledTimeout(3000));
        QCOMPARE(server.calls.size(), 1);
    }

    // A later build fetched beside the running validator shows in the tooltip alone: no
    // overlay, no notice. The figures only grow, and the tooltip reads as before once the
    // build is fetched (its swap waits for a window hours away).
    void tooltipShowsTheBackgroundFetch_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<bool>("announced");
        // Some twenty pieces of the build, 40 ms apart.
        const QString trickled = u"KestavoWindows trickle 65536 40\n"_qs;
        QTest::newRow("size announced") << trickled << true;
        QTest::newRow("no size announced") << trickled + u"KestavoWindows no-length\n"_qs << false;
    }
    void tooltipShowsTheBackgroundFetch()
    {
        QFETCH(QString, faults);
        QFETCH(bool, announced);
        const QByteArray validator = fixture::readAll(QStringLiteral(KESTAVO_DOUBLE_PATH));
        fixture::TempHome home;
        QVERIFY(fixture::installSigned(home.executable(), validator, 1700000000));
        QTemporaryDir served;
        // Older than the installed build: the start installs nothing.
        QVERIFY(fixture::publish(served.path(), validator, "2019-01-01T00:00:00Z", 1700000000));
        fixture::ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        StartSettings settings;
        settings.update = fixture::settingsFor(service.baseUrl());
        settings.settleWait = 300ms;
        settings.answerCheckTimeout = 2000ms;
        settings.update.updateSettingsLocations = UpdateSettingsLocations{
            {home.home() + u"/.config/Ardelo/Validator.conf"_qs, QSettings::IniFormat},
            {home.home() + u"/etc/Ardelo/Validator.conf"_qs, QSettings::IniFormat}};
        const QTime later = QTime::currentTime().addSecs(6 * 3600);
        const QString window =
            u"%1-%2"_qs.arg(later.toString(u"HH:mm"_qs), later.addSecs(3600).toString(u"HH:mm"_qs));
        // A check about every second, no phasing.
        QVERIFY(fixture::writeFile(
            settings.update.updateSettingsLocations->user.path,
            "[General]\ncheckHours=0.0003\nrolloutHours=0\nwindow=" + window.toLatin1() + '\n'));
        const auto stopped = qScopeGuard([] {
            QCoro::waitFor(stopServer());
            QTRY_VERIFY(!fixture::kestavoRunning());
        });

        ServerController controller(ServerOperations::real(settings));
        MyApp root(controller);
        root.show();
        StatusTrayIcon *tray = root.trayIcon();
        QTRY_VERIFY_WITH_TIMEOUT(controller.running() && !controller.busy(),
                                 fixture::scaledTimeout(20000));
        QCOMPARE(tray->icon()->toolTip(), u"Validador activo"_qs);

        // The tooltip after each piece of the fetch, with whatever else showed meanwhile.
        QStringList shown;
        bool busy = false;
        QStringList notices;
        const QStringList startNotices{u"Iniciano validador..."_qs, u"Validador iniciado"_qs};
        connect(&controller, &ServerController::backgroundFetchProgressed, &root, [&] {
            shown << tray->icon()->toolTip();
            busy = busy || controller.busy();
            for (const ToastBar *bar : root.findChildren<ToastBar *>())
                if (!startNotices.contains(bar->text()))
                    notices << bar->text();
        });
        service.setFaults(faults);
        // Some twenty pieces on both systems, whatever the size of the double's own build
        // (the Windows one is a few hundred KiB): the padding lies before its marker line.
        QByteArray newer = validator;
        newer.append(std::max<qsizetype>(0, 20 * 65536 - validator.size()), '\0');
        newer += "\n#kestavo-double gym_url=https://newer.gyms.ardelo.test\n";
        QVERIFY(fixture::publish(served.path(), newer, "2024-06-01T00:00:00Z", 1750000000));
        QTRY_COMPARE_WITH_TIMEOUT(controller.backgroundUpdate(), BackgroundUpdater::State::Ready,
                                  fixture::scaledTimeout(30000));
        QCOMPARE(tray->icon()->toolTip(), u"Validador activo"_qs);
        QVERIFY(!busy);
        QCOMPARE(notices, QStringList());

        const QRegularExpression form(u"^Validador activo · descargando actualización %1$"_qs.arg(
            announced ? u"(\\d+) %"_qs : u"(\\d+,\\d) MB"_qs));
        QVERIFY(!shown.isEmpty());
        double before = -1;
        for (const QString &tip : std::as_const(shown)) {
            const auto match = form.match(tip);
            QVERIFY2(match.hasMatch(), qPrintable(tip));
            const double figure = match.captured(1).replace(u',', u'.').toDouble();
            QVERIFY2(figure >= before, qPrintable(shown.join(u" | "_qs)));
            before = figure;
        }
        shown.removeDuplicates();
        QVERIFY2(shown.size() >= 3, qPrintable(shown.join(u" | "_qs)));
        const QString whole = announced ? u"100 %"_qs : downloadProgressText(newer.size(), -1);
        QVERIFY2(shown.last().endsWith(whole), qPrintable(shown.last()));
    }

    void closingHidesTheWindowInTheTray()
    {
        ServerController controller(fixture::inertServerOperations());
        MyApp root(controller);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QVERIFY(!panelEnds([&root] { root.close(); }, 1s));
        QVERIFY(root.isHidden());
        QTRY_VERIFY(m_host.balloonShows(
            u"Ardelo Validator sigue en ejecución en la bandeja del sistema"_qs));

        // A click on the icon brings the window back; the message is not told twice.
        QTRY_VERIFY(!m_host.shownIcon().isNull());
        m_host.clickIcon();
        QTRY_VERIFY(root.isVisible());
        m_host.closeBalloon();
        QTRY_VERIFY_WITH_TIMEOUT(m_host.balloonGone(), fixture::scaledTimeout(15000));
        QVERIFY(root.trayIcon()->toldStillRunning());
        QVERIFY(!panelEnds([&root] { root.close(); }, 1s));
        QVERIFY(root.isHidden());
        QVERIFY(root.trayIcon()->toldStillRunning());
        QVERIFY(m_host.balloonGone());
        action(root.trayIcon()->menu(), u"Abrir"_qs)->trigger();
        QTRY_VERIFY(root.isVisible());
    }

    // A panel that mirrors a service may never have its window opened: with the window in
    // the tray, the service's notices show as balloons there; a panel with its own
    // validator keeps them to the window's bars, as it always has.
    void noticesShowAsBalloonsWhileHidden_data()
    {
        QTest::addColumn<bool>("asBalloons");
        QTest::newRow("mirroring a service") << true;
        QTest::newRow("running its own validator") << false;
    }
    void noticesShowAsBalloonsWhileHidden()
    {
        QFETCH(bool, asBalloons);
        const QString failed = u"Error al actualizar el validador"_qs;
        ServerOperations operations = fixture::inertServerOperations();
        operations.update = [failed](Notifier notifier, UpdateProgressCallbacks) {
            notifier.showError(failed);
            return fixture::failedCall();
        };
        ServerController controller(std::move(operations));
        MyApp root(controller);
        root.trayIcon()->setNoticesAsBalloons(asBalloons);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        QVERIFY(!panelEnds([&root] { root.close(); }, 1s));
        QTRY_VERIFY(root.trayIcon()->toldStillRunning());
        m_host.closeBalloon();
        QTRY_VERIFY_WITH_TIMEOUT(m_host.balloonGone(), fixture::scaledTimeout(15000));

        controller.pressUpdate();
        if (asBalloons) {
            QTRY_VERIFY(m_host.balloonShows(failed));
        } else {
            QTRY_VERIFY(!controller.busy());
            QCoreApplication::processEvents();
            QVERIFY(m_host.balloonGone());
        }
    }

    void salirEndsThePanel()
    {
        ServerController controller(fixture::inertServerOperations());
        MyApp root(controller);
        root.show();
        QVERIFY(panelEnds([&root] { action(root.trayIcon()->menu(), u"Salir"_qs)->trigger(); }));
    }

    // Last: it ends the tray host.
    void withoutATrayClosingEndsThePanel()
    {
        if (!fixture::TrayHost::canBeTakenAway())
            QSKIP("this system's tray cannot be taken away from the panel");
        ServerController controller(fixture::inertServerOperations());
        MyApp root(controller);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        m_host.stop();
        QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(),
                                 fixture::scaledTimeout(10000));
        QVERIFY(panelEnds([&root] { root.close(); }));
    }

private:
    fixture::TrayHost m_host;
};

// The tray host's display comes first: the application connects to it as it is made.
int main(int argc, char *argv[])
{
    fixture::TrayHost::prepareDisplay();
    int status = 0;
    {
        QApplication app(argc, argv);
        TestTray test;
        status = QTest::qExec(&test, argc, argv);
    }
    fixture::TrayHost::endDisplay();
    return status;
}

#include "test_tray.moc"
