/*
 * Drives the main and secondary buttons with simulated pointer input and checks the colour they
 * paint, how often their callback runs, their icons, their glow and their size. A Stage puts one
 * button in a shown window and counts the taps it reports; tests move the pointer between the
 * button and an empty neighbour, then read the fill back from the drawn widget. The glow is
 * checked apart from the buttons, by rendering two GlowStage windows and comparing them pixel by
 * pixel. The icon fonts are loaded once before any test runs. Tests that need each kind of button
 * take their rows from one shared colour table.
 */
#include "screen/glow_effect.h"
#include "screen/main_button.h"
#include "screen/material_icon.h"
#include "screen/secondary_button.h"
#include "support/drawn_fill.h"
#include "support/pointer.h"

#include <QApplication>
#include <QFontInfo>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTest>
#include <QVariantAnimation>

#include <functional>
#include <memory>

namespace {

// Chooses which button a Stage builds, and serves as a test data column, which is why it is
// registered as a metatype below.
enum class Kind
{
    Main,
    Secondary
};

// A window holding one button of `kind` next to an empty area the pointer can go to.
struct Stage
{
    QWidget window;
    // Owned by `window` through the parent link, as is `elsewhere`, so neither is deleted here.
    TapBox *button = nullptr;
    QWidget *elsewhere = nullptr;
    // Completed taps so far: the callback given to the button adds one at each call.
    int runs = 0;

    // A constructor cannot fail a test, so it skips parking the pointer if the window never
    // appears, and most tests check the exposure again themselves.
    explicit Stage(Kind kind, const QString &label = u"Interfaz para clientes"_qs)
    {
        // Captures this Stage by address, so a Stage must stay where it was built for as long as
        // its button can be tapped.
        auto onPressed = [this] { ++runs; };
        if (kind == Kind::Main)
            button = new MainButton(u"people_alt"_qs, label, onPressed, &window);
        else
            button = new SecondaryButton(u"settings"_qs, label, onPressed, &window);
        elsewhere = new QWidget(&window);
        elsewhere->setFixedSize(100, 100);
        auto *row = new QHBoxLayout(&window);
        row->addWidget(button);
        row->addWidget(elsewhere);
        window.show();
        if (QTest::qWaitForWindowExposed(&window))
            pointer::park(&window);
    }

    QWidget *w() { return &window; }
    QPoint centre() const { return pointer::centreOf(button); }
    QPoint outside() const { return pointer::centreOf(elsewhere); }
    void hover() { pointer::moveTo(w(), centre()); }
    void leave() { pointer::moveTo(w(), outside()); }
    // Looks the animation up among the button's children at each call; null if the button has
    // none, so check before use.
    QVariantAnimation *transition() const { return button->findChild<QVariantAnimation *>(); }
};

// The colour a linear transition shows at share `t` of its way, alpha left out. From black to
// (255, 179, 0) at 0.5 it gives about (127.5, 89.5, 0).
QColor mix(const QColor &from, const QColor &to, double t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

// Allows one step of 255 in each channel, as two ways of computing a colour may round differently.
// Alpha is not compared.
bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 1 && qAbs(a.green() - b.green()) <= 1 &&
           qAbs(a.blue() - b.blue()) <= 1;
}

// Draws both the visible tile and the shape handed to the glow, so the two outlines cannot drift
// apart; a different corner radius in one would show as a glow mismatch.
void paintTile(QPainter &painter, const QRectF &rect, const QColor &colour)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath tile;
    tile.addRoundedRect(rect, 10, 10);
    painter.fillPath(tile, colour);
}

// A rounded tile on a black window, for comparing glows around it.
struct GlowStage
{
    struct Tile final : QWidget
    {
        using QWidget::QWidget;
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            paintTile(painter, QRectF(rect()), QColor(0xFF222222));
        }
    };

    QWidget window;
    // Built with `window` as parent, so `window` has to stay declared before it.
    Tile *tile = new Tile(&window);

    // Takes a heap-allocated effect that nobody else owns: the tile deletes it.
    explicit GlowStage(QGraphicsEffect *effect)
    {
        window.setFixedSize(160, 120);
        QPalette palette;
        palette.setColor(QPalette::Window, Qt::black);
        window.setPalette(palette);
        window.setAutoFillBackground(true);
        // Leaves 30 pixels free on all four sides (160 - 30 - 100 and 120 - 30 - 60), room for the
        // blur radii used here, 10 at most, without clipping at the window's edge.
        tile->setGeometry(30, 30, 100, 60);
        effect->setParent(tile);
        tile->setGraphicsEffect(effect);
    }

    // Renders the window afresh, effect included. RGB32 makes every pixel opaque, so a plain
    // comparison with qRgb(0, 0, 0) finds the untouched background.
    QImage shot() { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

} // namespace

// Needed for addColumn and QFETCH to carry a Kind. It specialises a Qt template, so it has to
// stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Kind)

class TestActionButtons : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the other slots; if it fails, Qt Test runs none of them.
    void initTestCase() { QVERIFY(loadIconFonts()); }

    // The table the other _data slots call. Qt Test does not run a slot with this suffix as a
    // test, and a test may fetch just the columns it needs.
    void kinds_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QColor>("rest");
        QTest::addColumn<QColor>("hovered");
        QTest::addColumn<QColor>("pressed");
        QTest::newRow("main") << Kind::Main << QColor(0xFF000000) << QColor(0xFFFFB300)
                              << QColor(0xFFFFA000);
        QTest::newRow("secondary")
            << Kind::Secondary << QColor(0xFF222222) << QColor(0xFF333333) << QColor(0xFF444444);
    }

    void pressedWinsOverHoveredOverRest_data() { kinds_data(); }
    void pressedWinsOverHoveredOverRest()
    {
        QFETCH(Kind, kind);
        QFETCH(QColor, rest);
        QFETCH(QColor, hovered);
        QFETCH(QColor, pressed);
        Stage stage(kind);
        QVERIFY(QTest::qWaitForWindowExposed(&stage.window));
        QCOMPARE(fixture::drawnFill(stage.button), rest);

        stage.hover();
        // Retried, since the colour gets there through a timed transition rather than at once.
        QTRY_COMPARE(fixture::drawnFill(stage.button), hovered);

        pointer::press(stage.w(), stage.centre());
        QTRY_COMPARE(fixture::drawnFill(stage.button), pressed);

        // A completed tap: back to the hovered colour, the pointer still being there.
        pointer::release(stage.w(), stage.centre());
        // Compared without a retry: the callback has to have run by the time the release is
        // delivered.
        QCOMPARE(stage.runs, 1);
        QTRY_COMPARE(fixture::drawnFill(stage.button), hovered);

        stage.leave();
        QTRY_COMPARE(fixture::drawnFill(stage.button), rest);
    }

    void transitionIsLinearAndRestartsFromTheShownColour_data() { kinds_data(); }
    void transitionIsLinearAndRestartsFromTheShownColour()
    {
        QFETCH(Kind, kind);
        QFETCH(QColor, rest);
        QFETCH(QColor, hovered);
        Stage stage(kind);
        QVERIFY(QTest::qWaitForWindowExposed(&stage.window));
        stage.hover();
        QVariantAnimation *transition = stage.transition();
        QVERIFY(transition);
        QCOMPARE(transition->duration(), 200);
        QCOMPARE(transition->state(), QAbstractAnimation::Running);
        // Pausing takes the animation off the real clock, so 100 of its 200 ms is exactly half way
        // however slow the machine.
        transition->pause();
        transition->setCurrentTime(100);
        const QColor midway = fixture::drawnFill(stage.button);
        QVERIFY2(near(midway, mix(rest, hovered, 0.5)), qPrintable(midway.name()));

        // Leaving half way: the colour does not jump, and the way back takes the full time.
        stage.leave();
        QCOMPARE(fixture::drawnFill(stage.button), midway);
        // Starting from the hovered colour instead would make the button flash when the pointer
        // leaves early.
        QCOMPARE(transition->startValue().value<QColor>(), midway);
        QCOMPARE(transition->endValue().value<QColor>(), rest);
        // Leaving set the animation going again, so it is paused a second time before being placed
        // by hand.
        transition->pause();
        transition->setCurrentTime(100);
        // Half of the way back from the midway colour, so about a quarter of the hovered colour's
        // distance from rest.
        QVERIFY(near(fixture::drawnFill(stage.button), mix(midway, rest, 0.5)));
        transition->setCurrentTime(200);
        QCOMPARE(fixture::drawnFill(stage.button), rest);
    }

    void tapDraggedOffIsCancelled_data() { kinds_data(); }
    void tapDraggedOffIsCancelled()
    {
        QFETCH(Kind, kind);
        QFETCH(QColor, rest);
        Stage stage(kind);
        QVERIFY(QTest::qWaitForWindowExposed(&stage.window));
        stage.hover();
        pointer::press(stage.w(), stage.centre());
        pointer::moveTo(stage.w(), stage.outside());
        // Waits until the button is fully at rest, so the return below starts from a settled
        // cancellation.
        QTRY_COMPARE(fixture::drawnFill(stage.button), rest);
        // Coming back before the release does not revive the cancelled tap.
        pointer::moveTo(stage.w(), stage.centre());
        pointer::release(stage.w(), stage.centre());
        QCOMPARE(stage.runs, 0);

        // The second case: the pointer is over the button again, and this time the release itself
        // happens outside.
        pointer::press(stage.w(), stage.centre());
        pointer::moveTo(stage.w(), stage.outside());
        pointer::release(stage.w(), stage.outside());
        QCOMPARE(stage.runs, 0);
        stage.leave();
        QTRY_COMPARE(fixture::drawnFill(stage.button), rest);
    }

    void everyCompletedTapRuns_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("doubleClick");
        QTest::newRow("main, two clicks") << Kind::Main << false;
        QTest::newRow("main, double click") << Kind::Main << true;
        QTest::newRow("secondary, two clicks") << Kind::Secondary << false;
        QTest::newRow("secondary, double click") << Kind::Secondary << true;
    }
    void everyCompletedTapRuns()
    {
        QFETCH(Kind, kind);
        QFETCH(bool, doubleClick);
        Stage stage(kind);
        QVERIFY(QTest::qWaitForWindowExposed(&stage.window));
        stage.hover();
        if (doubleClick) {
            // Qt delivers the second press of a double click as a double-click event, not as a
            // press, so a button that dropped that event would count one tap instead of two.
            pointer::doubleClick(stage.w(), stage.centre());
        } else {
            pointer::click(stage.w(), stage.centre());
            pointer::click(stage.w(), stage.centre());
        }
        QCOMPARE(stage.runs, 2);
        // Other buttons do not tap.
        pointer::click(stage.w(), stage.centre(), Qt::RightButton);
        QCOMPARE(stage.runs, 2);
    }

    void pointerOnly_data() { kinds_data(); }
    void pointerOnly()
    {
        QFETCH(Kind, kind);
        Stage stage(kind);
        QCOMPARE(stage.button->focusPolicy(), Qt::NoFocus);
        QCOMPARE(stage.button->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(stage.button->accessibleName(), u"Interfaz para clientes"_qs);
        stage.button->setFocus();
        // keyClick sends the key straight to the widget, so the button really receives it whatever
        // its focus policy, and the count proves that it ignores it.
        QTest::keyClick(stage.button, Qt::Key_Space);
        QTest::keyClick(stage.button, Qt::Key_Return);
        QCOMPARE(stage.runs, 0);
    }

    void iconsDrawTheirNamedGlyph_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"power_settings_new_rounded", "people_alt", "admin_panel_settings",
                                 "settings", "file_copy", "sync"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    // An icon is its font's glyph for the name, not the name's letters: the same name drawn
    // through the icon font's ligature gives the same picture, while its letters, in the
    // text font or one by one in the icon font (no ligature can join them), give another.
    void iconsDrawTheirNamedGlyph()
    {
        QFETCH(QString, name);
        // The suffix picks the font and is not part of the ligature: dropping its 8 characters
        // turns "power_settings_new_rounded" into "power_settings_new".
        const bool rounded = name.endsWith(u"_rounded"_qs);
        const QString ligature = rounded ? name.chopped(8) : name;
        const QRectF box(5, 5, 50, 50);
        // Gives each picture the same transparent canvas and white pen, so that whole images can
        // be compared with ==.
        auto draw = [](const std::function<void(QPainter &)> &paint) {
            QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setPen(Qt::white);
            paint(painter);
            return image;
        };
        auto pixelFont = [](const QString &family) {
            QFont font(family);
            // As tall as the box, which is 50 pixels each way; another size would make the
            // ligature picture differ from the icon.
            font.setPixelSize(50);
            font.setHintingPreference(QFont::PreferNoHinting);
            return font;
        };
        const QFont iconFont =
            pixelFont(rounded ? u"Ardelo Material Icons Round"_qs : u"Ardelo Material Icons"_qs);
        // Qt silently substitutes another font for a missing family; this makes sure that the
        // reference pictures come from the icon font itself.
        QVERIFY(QFontInfo(iconFont).family() == iconFont.family());

        const QImage icon = draw([&](QPainter &p) { paintMaterialIcon(p, box, name, Qt::white); });
        const QImage throughLigature = draw([&](QPainter &p) {
            p.setFont(iconFont);
            p.drawText(box, Qt::AlignCenter, ligature);
        });
        const QImage textLetters = draw([&](QPainter &p) {
            p.setFont(pixelFont(QApplication::font().family()));
            p.drawText(box, Qt::AlignCenter, ligature);
        });
        const QImage iconFontLetters = draw([&](QPainter &p) {
            p.setFont(iconFont);
            qreal x = 0;
            for (const QChar letter : ligature) {
                // Each letter is a drawText call of its own, moved on by its advance, so text
                // shaping never sees the whole name. Letters past the image's edge are clipped.
                p.drawText(QPointF(x, 50), QString(letter));
                x += QFontMetricsF(iconFont).horizontalAdvance(letter);
            }
        });
        // Rules out a blank icon, which would match a blank reference in the next check.
        QVERIFY(icon != draw([](QPainter &) {}));
        QCOMPARE(icon, throughLigature);
        QVERIFY(icon != textLetters);
        QVERIFY(icon != iconFontLetters);
    }

    // The glow stands in for Qt's drop shadow, drawn from a kept image of the shape, and
    // must look the same, also after a change of colour.
    void glowLooksAsTheDropShadow_data()
    {
        // An invalid colour here means that the glow is made in its final colour and never
        // changed.
        QTest::addColumn<QColor>("first");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<double>("radius");
        // fromRgba keeps the alpha of 0x96; the plain QColor constructor would ignore it and make
        // the colour opaque.
        QTest::newRow("main button") << QColor() << QColor::fromRgba(0x96FF9900) << 10.0;
        QTest::newRow("pill turned red") << QColor(0xFF00F808) << QColor(0xFFF44336) << 8.0;
    }
    void glowLooksAsTheDropShadow()
    {
        QFETCH(QColor, first);
        QFETCH(QColor, colour);
        QFETCH(double, radius);
        auto *shadow = new QGraphicsDropShadowEffect;
        shadow->setColor(colour);
        shadow->setBlurRadius(radius);
        // Qt's shadow is offset to the lower right by default; at zero it spreads evenly, as a
        // glow does.
        shadow->setOffset(0, 0);
        GlowStage expected(shadow);
        auto shape = [](QPainter &painter, const QRectF &rect) {
            paintTile(painter, rect, Qt::black);
        };
        auto *glow = new GlowEffect(first.isValid() ? first : colour, radius, shape, nullptr);
        GlowStage actual(glow);
        if (first.isValid()) {
            actual.shot(); // the glow kept in the first colour
            glow->setColour(colour);
        }
        const QImage want = expected.shot();
        const QImage got = actual.shot();
        int glowing = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x) {
                QVERIFY2(near(want.pixelColor(x, y), got.pixelColor(x, y)),
                         qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
                // Counts lit pixels outside the tile only, since the tile is not black either.
                if (!QRect(30, 30, 100, 60).contains(x, y) && want.pixel(x, y) != qRgb(0, 0, 0))
                    ++glowing;
            }
        // Without this, two windows showing no glow at all would compare as equal and pass.
        QVERIFY(glowing > 500);
    }

    void longLabelsGrowTheRightWay()
    {
        const QString longLabel = u"Interfaz administrativa para los gerentes del gimnasio"_qs;
        Stage shortMain(Kind::Main, u"Logs"_qs);
        Stage longMain(Kind::Main, longLabel);
        // A main button keeps its width and gains height for a long label; a secondary one, below,
        // keeps its height and gains width.
        QCOMPARE(shortMain.button->width(), 195);
        QCOMPARE(longMain.button->width(), 195);
        QVERIFY(longMain.button->height() > shortMain.button->height());

        Stage shortSecondary(Kind::Secondary, u"Logs"_qs);
        Stage longSecondary(Kind::Secondary, longLabel);
        QCOMPARE(longSecondary.button->height(), shortSecondary.button->height());
        QVERIFY(longSecondary.button->width() > shortSecondary.button->width());
        // 15 + icon 20 + gap 10 + label + 15 wide; 8 + content + 8 high.
        const QFontMetrics metrics(shortSecondary.button->font());
        // The fixed parts add up to 15 + 20 + 10 + 15 = 60. Measuring "Log" rather than the full
        // "Logs" keeps this a lower bound with a letter to spare.
        QVERIFY(shortSecondary.button->width() >= 60 + metrics.horizontalAdvance(u"Log"_qs));
        // With the 20-pixel icon as the least content, 8 + 20 + 8 = 36.
        QVERIFY(shortSecondary.button->height() >= 36);
    }
};

// Creates the QApplication that the widgets need. The moc include after it is required because the
// Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestActionButtons)
#include "test_action_buttons.moc"
