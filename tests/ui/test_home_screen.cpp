#include "app/my_app.h"
#include "base/notifier.h"
#include "screen/busy_overlay.h"
#include "screen/color_scheme.h"
#include "screen/home_screen.h"
#include "screen/icon_button.h"
#include "screen/main_button.h"
#include "screen/material_icon.h"
#include "screen/secondary_button.h"
#include "screen/spinner.h"
#include "screen/status_pill.h"
#include "screen/toast_bar.h"
#include "server/server_controller.h"
#include "support/drawn_fill.h"
#include "support/held_server_operations.h"
#include "support/notices.h"
#include "support/pointer.h"
#include "support/server_operations.h"
#include "support/shown_notices.h"
#include "support/timeouts.h"

#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

namespace {

const QColor statusGreen(0xFF00F808);
const QColor materialRed(0xFFF44336);

bool near(const QColor &a, const QColor &b, int tolerance = 2)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

QColor scaled(const QColor &colour, double factor)
{
    return QColor::fromRgbF(float(colour.redF() * factor), float(colour.greenF() * factor),
                            float(colour.blueF() * factor));
}

// How many pixels of `image` inside `area` are within a small distance of `colour`.
int pixelsLike(const QImage &image, const QRect &area, const QColor &colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += near(image.pixelColor(x, y), colour, 8) ? 1 : 0;
    return count;
}

// A call of the server operations that ends at once with `result`.
QCoro::Task<bool> ended(bool result)
{
    co_return result;
}

// The panel's window with its screen, shown and with every colour transition over.
struct Panel
{
    ServerController controller;
    MyApp root{controller};
    HomeScreen *screen = root.homeScreen();

    explicit Panel(ServerOperations control = fixture::inertServerOperations())
        : controller(std::move(control))
    {
    }

    template <typename T> T *find(const char *name) const
    {
        return screen->findChild<T *>(QString::fromLatin1(name));
    }
    IconButton *power() const { return find<IconButton>("powerButton"); }
    StatusPill *pill() const { return find<StatusPill>("statusPill"); }
    BusyOverlay *overlay() const { return find<BusyOverlay>("busyOverlay"); }
    QList<TapBox *> buttons() const { return screen->findChildren<TapBox *>(); }

    QWidget *window() { return &root; }

    // Shows the window and waits until the shell has centred it, so that pointer positions
    // computed from now on stay true.
    bool show()
    {
        root.show();
        if (!QTest::qWaitForWindowExposed(&root))
            return false;
        const QRect area = root.screen()->availableGeometry();
        const QPoint centred(area.x() + (area.width() - 580) / 2,
                             area.y() + (area.height() - 460) / 2);
        if (!QTest::qWaitFor(
                [&] { return root.pos() == centred && root.size() == QSize(580, 460); }))
            return false;
        pointer::park(&root);
        return true;
    }
    static QPoint centreOf(QWidget *widget) { return pointer::centreOf(widget); }
};

// The flags as the operator moves them: the panel's server control waits for the test, so
// the automatic start holds the screen starting until the test ends it.
struct HeldPanel
{
    fixture::HeldServerOperations server;
    Panel panel{server.control()};

    ~HeldPanel() { server.finishAll(); }
    Q_DISABLE_COPY_MOVE(HeldPanel)
    HeldPanel() = default;

    // Starting: the automatic start has begun and waits.
    bool starting()
    {
        return QTest::qWaitFor([this] { return server.calls == QStringList{u"start"_qs}; }) &&
               panel.screen->controller()->busy();
    }
    // Running: that start has answered true.
    bool run()
    {
        if (!starting())
            return false;
        server.finishNext(true);
        return QTest::qWaitFor([this] { return panel.screen->controller()->running(); });
    }
    // Stopped again: that start has answered false.
    bool failStart()
    {
        if (!starting())
            return false;
        server.finishNext(false);
        return QTest::qWaitFor([this] { return !panel.screen->controller()->busy(); });
    }
};

// The states of the flags that the screen's actions reach (running and busy together is
// none of them).
enum class Reached
{
    Stopped,
    Starting,
    Running,
    Updating,
};

// Brings the shown panel to `state` as the operator would.
bool reach(HeldPanel &held, Reached state)
{
    switch (state) {
    case Reached::Stopped:
        return held.failStart();
    case Reached::Starting:
        return held.starting();
    case Reached::Running:
        return held.run();
    case Reached::Updating:
        if (!held.run())
            return false;
        pointer::click(held.panel.window(),
                       Panel::centreOf(held.panel.find<QWidget>("updateButton")));
        return held.server.calls.last() == u"update" && held.panel.screen->controller()->busy();
    }
    return false;
}

bool animating(Spinner *spinner)
{
    const auto *clock = spinner->findChild<QVariantAnimation *>();
    return clock && clock->state() == QAbstractAnimation::Running;
}

// What the widget itself draws, over nothing.
QImage drawn(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool settled(const Panel &panel)
{
    const auto animations = panel.screen->findChildren<QVariantAnimation *>();
    return std::none_of(animations.begin(), animations.end(), [](QVariantAnimation *a) {
        return a->state() == QAbstractAnimation::Running;
    });
}

// Whether a button's box is on its way to another colour: a highlight that begins starts
// its transition at once.
bool changingColour(TapBox *button)
{
    const auto *transition = button->findChild<QVariantAnimation *>();
    return transition && transition->state() == QAbstractAnimation::Running;
}

} // namespace

class TestHomeScreen : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(loadIconFonts()); }

    void flags_data()
    {
        QTest::addColumn<Reached>("state");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("text");
        QTest::newRow("stopped") << Reached::Stopped << false << false << u"Validador detenido"_qs;
        QTest::newRow("running") << Reached::Running << true << false << u"Validador activo"_qs;
        QTest::newRow("starting") << Reached::Starting << false << true << u"Validador detenido"_qs;
        QTest::newRow("updating") << Reached::Updating << false << true << u"Validador detenido"_qs;
    }
    void flags()
    {
        QFETCH(Reached, state);
        QFETCH(bool, running);
        QFETCH(bool, busy);
        QFETCH(QString, text);
        HeldPanel held;
        Panel &panel = held.panel;
        QVERIFY(!panel.screen->controller()->running() && !panel.screen->controller()->busy());
        QVERIFY(panel.overlay()->isHidden());
        QVERIFY(panel.show());

        QVERIFY(reach(held, state));
        QCOMPARE(panel.screen->controller()->running(), running);
        QCOMPARE(panel.screen->controller()->busy(), busy);
        // The colours drawn for each pair of flags are the screenshots' matter.
        QCOMPARE(panel.pill()->accessibleName(), text);
        QCOMPARE(panel.overlay()->isVisible(), busy);
        QCOMPARE(animating(panel.overlay()->findChild<Spinner *>()), busy);
        QCOMPARE(panel.overlay()->accessibleName(), u"Actualizando validador"_qs);
        QCOMPARE(panel.overlay()->geometry(), panel.screen->rect());
        if (!busy)
            return;

        // The end of the start or the update takes the overlay away, and its spinner.
        held.server.finishNext(true);
        QTRY_VERIFY(!panel.screen->controller()->busy());
        QVERIFY(!panel.overlay()->isVisible());
        QVERIFY2(!animating(panel.overlay()->findChild<Spinner *>()),
                 "the spinner stops with the overlay");
        QCOMPARE(panel.pill()->accessibleName(),
                 state == Reached::Starting ? u"Validador activo"_qs : u"Validador detenido"_qs);
    }

    void pressesReachTheController_data()
    {
        QTest::addColumn<Reached>("state");
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("call");
        QTest::newRow("power while stopped")
            << Reached::Stopped << QByteArray("powerButton") << u"start"_qs;
        QTest::newRow("power while running")
            << Reached::Running << QByteArray("powerButton") << u"stop"_qs;
        QTest::newRow("Actualizar")
            << Reached::Running << QByteArray("updateButton") << u"update"_qs;
    }
    void pressesReachTheController()
    {
        QFETCH(Reached, state);
        QFETCH(QByteArray, button);
        QFETCH(QString, call);
        HeldPanel held;
        Panel &panel = held.panel;
        QVERIFY(panel.show());
        QVERIFY(reach(held, state));
        const qsizetype before = held.server.calls.size();
        pointer::click(panel.window(), panel.centreOf(panel.find<QWidget>(button.constData())));
        QCOMPARE(held.server.calls.size(), before + 1);
        QCOMPARE(held.server.calls.last(), call);
    }

    void controlsAreNamed()
    {
        Panel panel;
        QVERIFY(panel.show());
        QCOMPARE(panel.power()->accessibleName(), u"Encender o apagar el validador"_qs);
        // Each control draws its own icon: the same as a control made with that icon alone.
        QWidget holder;
        IconButton power(u"power_settings_new_rounded"_qs, statusGreen, &holder);
        power.setGeometry(panel.power()->geometry());
        QCOMPARE(drawn(panel.power()), drawn(&power));
        QVERIFY(panel.power()->toolTip().isEmpty());
        const QList<std::pair<const char *, QString>> expected{
            {"clientsButton", u"Interfaz para clientes"_qs},
            {"adminButton", u"Interfaz administrativa"_qs},
            {"configButton", u"Configuración"_qs},
            {"logsButton", u"Logs"_qs},
            {"updateButton", u"Actualizar"_qs},
        };
        for (const auto &[name, label] : expected) {
            auto *button = panel.find<TapBox>(name);
            QVERIFY2(button, name);
            QCOMPARE(button->accessibleName(), label);
        }
        auto drawsLike = [&panel, &holder](const char *name, TapBox &&reference) {
            QWidget *shown = panel.find<TapBox>(name);
            reference.setParent(&holder);
            reference.setGeometry(shown->geometry());
            return drawn(shown) == drawn(&reference);
        };
        QVERIFY(drawsLike("clientsButton",
                          MainButton(u"people_alt"_qs, u"Interfaz para clientes"_qs, {})));
        QVERIFY(drawsLike("adminButton", MainButton(u"admin_panel_settings"_qs,
                                                    u"Interfaz administrativa"_qs, {})));
        QVERIFY(!drawsLike("adminButton",
                           MainButton(u"people_alt"_qs, u"Interfaz administrativa"_qs, {})));
        QVERIFY(
            drawsLike("configButton", SecondaryButton(u"settings"_qs, u"Configuración"_qs, {})));
        QVERIFY(drawsLike("logsButton", SecondaryButton(u"file_copy"_qs, u"Logs"_qs, {})));
        QVERIFY(drawsLike("updateButton", SecondaryButton(u"sync"_qs, u"Actualizar"_qs, {})));
    }

    // What the controller's operations tell the operator, and what the screen's openers tell
    // it, appears over the screen's window as bars, in the order it was told.
    void noticesAppearOverTheWindow_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QList<fixture::Notice>>("expected");
        QTest::newRow("the automatic start")
            << QString()
            << QList<fixture::Notice>{fixture::info(u"Iniciano validador..."_qs),
                                      fixture::info(u"Validador iniciado"_qs)};
        QTest::newRow("an update")
            << u"updateButton"_qs
            << QList<fixture::Notice>{fixture::info(u"Actualizando validador..."_qs),
                                      fixture::error(u"Error al actualizar el validador"_qs)};
        // No validator listens: the configuration's request fails at once.
        QTest::newRow("an opener")
            << u"configButton"_qs
            << QList<fixture::Notice>{
                   fixture::info(u"Abriendo archivo de configuración..."_qs),
                   fixture::error(u"Error al abrir el archivo de configuración"_qs)};
    }
    void noticesAppearOverTheWindow()
    {
        QFETCH(QString, from);
        QFETCH(QList<fixture::Notice>, expected);
        // Each operation tells the row's notices to the notifier it is handed; the start
        // succeeds, so that no wait for a restart tells anything.
        const auto tell = [](const Notifier &notifier, const QList<fixture::Notice> &notices,
                             bool result) {
            for (const fixture::Notice &notice : notices)
                notifier.show(notice.kind == fixture::Notice::Error ? NoticeKind::Error
                                                                    : NoticeKind::Information,
                              notice.text);
            return ended(result);
        };
        ServerOperations operations = fixture::inertServerOperations();
        const auto started = from.isEmpty() ? expected : QList<fixture::Notice>{};
        operations.start = [tell, started](Notifier notifier, StartBuild, LaunchedCallback,
                                           UpdateProgressCallbacks) {
            return tell(notifier, started, true);
        };
        operations.update = [tell, expected](Notifier notifier, UpdateProgressCallbacks) {
            return tell(notifier, expected, false);
        };
        Panel panel(operations);
        fixture::ShownNotices shown(panel.window());
        QVERIFY(panel.show());
        QTRY_VERIFY(panel.controller.running());
        if (!from.isEmpty())
            pointer::click(panel.window(), Panel::centreOf(panel.find<QWidget>(qPrintable(from))));
        // The opener's request may wait for its bound without progress on a loaded machine.
        QTRY_COMPARE_WITH_TIMEOUT(shown.notices.size(), expected.size(),
                                  fixture::scaledTimeout(40000));
        QCOMPARE(shown.notices, expected);
    }

    void screenReadersSeeButtonsAndStatus()
    {
        HeldPanel held;
        Panel &panel = held.panel;
        auto roleAndName = [](QWidget *widget) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
            return accessible ? std::pair(accessible->role(), accessible->text(QAccessible::Name))
                              : std::pair(QAccessible::NoRole, QString());
        };
        QCOMPARE(roleAndName(panel.power()),
                 std::pair(QAccessible::Button, u"Encender o apagar el validador"_qs));
        for (const char *name :
             {"clientsButton", "adminButton", "configButton", "logsButton", "updateButton"}) {
            auto *button = panel.find<TapBox>(name);
            QCOMPARE(roleAndName(button), std::pair(QAccessible::Button, button->accessibleName()));
            QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        }
        QCOMPARE(roleAndName(panel.pill()),
                 std::pair(QAccessible::StaticText, u"Validador detenido"_qs));
        QVERIFY(held.run());
        QCOMPARE(roleAndName(panel.pill()),
                 std::pair(QAccessible::StaticText, u"Validador activo"_qs));

        // Pressed by a screen reader, a button runs its action as a tap does.
        int pressed = 0;
        SecondaryButton button(u"sync"_qs, u"Actualizar"_qs, [&pressed] { ++pressed; });
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&button);
        QVERIFY(accessible && accessible->actionInterface());
        QCOMPARE(accessible->actionInterface()->actionNames(),
                 QStringList{QAccessibleActionInterface::pressAction()});
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_COMPARE(pressed, 1);
    }

    void overlayTakesClicksAndHover()
    {
        HeldPanel held;
        Panel &panel = held.panel;
        QVERIFY(panel.show());
        QSignalSpy power(panel.power(), &QAbstractButton::clicked);
        QVERIFY(held.starting());

        pointer::moveTo(panel.window(), panel.centreOf(panel.power()));
        pointer::click(panel.window(), panel.centreOf(panel.power()));
        QCOMPARE(power.count(), 0);
        QVERIFY(!panel.power()->underMouse());
        // A button the pointer rested on when the overlay came is on its way back to rest.
        for (TapBox *button : panel.buttons())
            QTRY_VERIFY(!changingColour(button));
        for (TapBox *button : panel.buttons()) {
            const QColor rest = fixture::drawnFill(button);
            pointer::moveTo(panel.window(), panel.centreOf(button));
            pointer::press(panel.window(), panel.centreOf(button));
            pointer::release(panel.window(), panel.centreOf(button));
            // No highlight begins beneath the overlay: the box stays as it was drawn.
            QVERIFY(!changingColour(button));
            QCOMPARE(fixture::drawnFill(button), rest);
            QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
        }
        QCOMPARE(panel.overlay()->cursor().shape(), Qt::ArrowCursor);

        // The same pointer after the overlay has gone reaches the controls.
        held.server.finishNext(false);
        QTRY_VERIFY(!panel.screen->controller()->busy());
        for (TapBox *button : panel.buttons()) {
            const QColor rest = fixture::drawnFill(button);
            pointer::moveTo(panel.window(), panel.centreOf(button));
            QTRY_VERIFY(fixture::drawnFill(button) != rest);
            const QColor hovered = fixture::drawnFill(button);
            pointer::press(panel.window(), panel.centreOf(button));
            QTRY_VERIFY(fixture::drawnFill(button) != hovered);
            pointer::release(panel.window(), panel.centreOf(button));
        }
        // The last tap, on "Actualizar", began an update; once it has ended, the power
        // button is the operator's again.
        QCOMPARE(held.server.calls.last(), u"update"_qs);
        held.server.finishAll();
        QVERIFY(!panel.screen->controller()->busy());
        pointer::moveTo(panel.window(), panel.centreOf(panel.power()));
        pointer::click(panel.window(), panel.centreOf(panel.power()));
        QCOMPARE(power.count(), 1);
    }

    void overlayOverAPointerCountsAsLeaving()
    {
        // "Actualizar" pressed while a stop is still under way: the overlay comes over the
        // pointer that pressed it, and the stop's end redraws the screen beneath it.
        HeldPanel held;
        Panel &panel = held.panel;
        QVERIFY(panel.show());
        QVERIFY(held.run());
        auto *button = panel.find<SecondaryButton>("updateButton");
        QTRY_VERIFY(!changingColour(button));
        const QColor rest = fixture::drawnFill(button);
        pointer::click(panel.window(), panel.centreOf(panel.power()));
        QCOMPARE(held.server.calls.last(), u"stop"_qs);
        pointer::moveTo(panel.window(), panel.centreOf(button));
        QTRY_VERIFY(!changingColour(button));
        const QColor hovered = fixture::drawnFill(button);
        QVERIFY(hovered != rest);

        pointer::click(panel.window(), panel.centreOf(button));
        QCOMPARE(held.server.calls.last(), u"update"_qs);
        QVERIFY(panel.overlay()->isVisible());
        QTRY_COMPARE(fixture::drawnFill(button), rest);
        QTRY_VERIFY(!changingColour(button));
        // Redraws beneath the overlay do not touch the button's own state.
        held.server.finishNext(true); // the stop
        QTRY_COMPARE(held.server.ended, 2);
        QVERIFY(!changingColour(button));
        QCOMPARE(fixture::drawnFill(button), rest);

        held.server.finishNext(true); // the update
        QTRY_VERIFY(!panel.screen->controller()->busy());
        QTRY_COMPARE(fixture::drawnFill(button), hovered);
    }

    void powerHighlightComesFromTheTheme()
    {
        Panel panel;
        QVERIFY(panel.show());
        const QColor primary = lightColorSchemeFromSeed(QColor(0xFFFFC107)).primary;
        IconButton *power = panel.power();
        // The round state layer, drawn on its own, just inside its edge and clear of the icon.
        const auto layer = [power] {
            return drawn(power).pixelColor(power->rect().center() - QPoint(0, 17));
        };
        QCOMPARE(layer().alpha(), 0);
        pointer::moveTo(panel.window(), panel.centreOf(power));
        QTRY_COMPARE(layer().alpha(), qRound(0.08 * 255));
        QVERIFY2(near(layer(), primary, 12), qPrintable(layer().name()));
        pointer::press(panel.window(), panel.centreOf(power));
        QTRY_COMPARE(layer().alpha(), qRound(0.12 * 255));
        QVERIFY2(near(layer(), primary, 12), qPrintable(layer().name()));
        pointer::release(panel.window(), panel.centreOf(power));
        QCOMPARE(power->cursor().shape(), Qt::PointingHandCursor);
    }

    void idleWindowHoldsNoTimers()
    {
        HeldPanel held;
        Panel &panel = held.panel;
        QVERIFY(panel.show());
        // One busy spell and a pointer pass, then nothing moves. The start at launch that
        // fails is tried again later; the operator's own that fails is not.
        QVERIFY(held.starting());
        QTest::qWait(100);
        held.server.finishNext(false);
        QTRY_VERIFY(!panel.screen->controller()->busy());
        pointer::click(panel.window(), panel.centreOf(panel.power()));
        QTRY_VERIFY(panel.screen->controller()->busy());
        held.server.finishNext(false);
        QTRY_VERIFY(!panel.screen->controller()->busy());
        QTRY_VERIFY_WITH_TIMEOUT(panel.window()->findChildren<ToastBar *>().isEmpty(),
                                 fixture::scaledTimeout(10000));
        pointer::moveTo(panel.window(), panel.centreOf(panel.find<TapBox>("logsButton")));
        pointer::moveTo(panel.window(), QPoint(5, panel.root.height() - 5));
        QTRY_VERIFY(settled(panel));

        // No timer of the window, its screen, its controls or its controller is left
        // running (the toolkit's own tooltip wake-up belongs to the application).
        QObjectList objects{&panel.root};
        for (QObject *child : panel.root.findChildren<QObject *>())
            objects << child;
        QStringList running;
        for (QObject *object : objects) {
            const auto timers = QAbstractEventDispatcher::instance()->registeredTimers(object);
            if (!timers.isEmpty())
                running << QString::fromLatin1(object->metaObject()->className()) + u' ' +
                               object->objectName();
        }
        QVERIFY2(running.isEmpty(), qPrintable(running.join(u", "_qs)));
    }

    void screenshots_data()
    {
        QTest::addColumn<Reached>("state");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("busy");
        QTest::newRow("stopped") << Reached::Stopped << false << false;
        QTest::newRow("running") << Reached::Running << true << false;
        QTest::newRow("stopped, busy") << Reached::Starting << false << true;
    }
    void screenshots()
    {
        QFETCH(Reached, state);
        QFETCH(bool, running);
        QFETCH(bool, busy);
        HeldPanel held;
        Panel &panel = held.panel;
        QVERIFY(panel.show());
        QTRY_COMPARE(panel.root.size(), QSize(580, 460));
        QVERIFY(reach(held, state));
        QTRY_VERIFY(settled(panel) || busy);
        if (busy)
            QTest::qWait(400); // the spinner's arc starts as a dot
        const QImage shot = panel.screen->grab().toImage();
        if (const QString dir = qEnvironmentVariable("ARDELO_SCREENSHOT_DIR"); !dir.isEmpty())
            shot.save(
                QDir(dir).filePath(QString::fromLatin1(QTest::currentDataTag()) + u".png"_qs));
        const qreal ratio = shot.devicePixelRatio();
        auto at = [&](QWidget *widget, QPoint point) {
            const QPoint p = widget->mapTo(panel.screen, point) * ratio;
            return shot.pixelColor(p);
        };
        const double dim = busy ? 0.1 : 1.0; // black at 0.9 over everything

        StatusPill *pill = panel.pill();
        const QColor fill = running ? statusGreen : materialRed;
        QVERIFY2(near(at(pill, {7, pill->height() / 2}), scaled(fill, dim), 3),
                 qPrintable(at(pill, {7, pill->height() / 2}).name()));
        // The text: white on red, black on green (its thin strokes reach full ink in few
        // pixels, so the count is of pixels far nearer the text's colour than the fill's).
        const QRect textArea(pill->mapTo(panel.screen, QPoint(15, 5)) * ratio,
                             (pill->size() - QSize(30, 10)) * ratio);
        int inked = 0;
        for (int y = textArea.top(); y <= textArea.bottom(); ++y)
            for (int x = textArea.left(); x <= textArea.right(); ++x)
                inked += (running ? shot.pixelColor(x, y).valueF() < 0.3 * dim
                                  : shot.pixelColor(x, y).lightnessF() > 0.85 * dim)
                             ? 1
                             : 0;
        QVERIFY2(inked > 20, "the pill's text is drawn in its colour");

        IconButton *power = panel.power();
        const QRect iconBox(power->mapTo(panel.screen, power->rect().center() - QPoint(12, 12)) *
                                ratio,
                            QSize(24, 24) * ratio);
        const QColor icon = scaled(running ? materialRed : statusGreen, dim);
        QVERIFY2(pixelsLike(shot, iconBox, icon) > 20, "the power icon's glyph is drawn");

        auto *config = panel.find<SecondaryButton>("configButton");
        QVERIFY(near(at(config, {config->width() / 2, 3}), scaled(QColor(0xFF222222), dim), 3));
        auto *clients = panel.find<MainButton>("clientsButton");
        QVERIFY(near(at(clients, {12, 12}), QColor(0xFF000000)));
        QVERIFY(near(at(clients, {clients->width() / 2, 0}), scaled(QColor(0xFFFFC107), dim), 12));
        QVERIFY(near(at(panel.screen, {3, 3}), QColor(0xFF000000)));

        // The overlay shows the amber spinner and its white line, or nothing at all.
        Spinner *spinner = panel.overlay()->findChild<Spinner *>();
        const QRect spinnerBox(spinner->mapTo(panel.screen, QPoint(0, 0)) * ratio,
                               spinner->size() * ratio);
        const QRect textBox(0, spinnerBox.bottom() + 15, shot.width(), 30);
        QCOMPARE(pixelsLike(shot, spinnerBox, QColor(0xFFFFC107)) > 10, busy);
        QCOMPARE(pixelsLike(shot, textBox, QColor(0xFFFFFFFF)) > 10, busy);
    }
};

QTEST_MAIN(TestHomeScreen)
#include "test_home_screen.moc"
