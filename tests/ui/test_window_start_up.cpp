#include "app/my_app.h"
#include "desktop/window_size_service.h"
#include "screen/bundled_image.h"
#include "screen/color_scheme.h"
#include "screen/home_screen.h"
#include "screen/material_icon.h"
#include "server/server_controller.h"
#include "support/server_operations.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QScreen>
#include <QTest>

#include <cstring>
#include <limits>

Q_DECLARE_METATYPE(WindowInfo)
Q_DECLARE_METATYPE(std::optional<QRectF>)

// Readable failures: "[left, top, width, height]" or "nothing".
char *toString(const std::optional<QRectF> &frame)
{
    if (!frame)
        return qstrdup("nothing");
    return qstrdup(QStringLiteral("[%1, %2, %3, %4]")
                       .arg(frame->x())
                       .arg(frame->y())
                       .arg(frame->width())
                       .arg(frame->height())
                       .toUtf8()
                       .constData());
}

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

WindowInfo windowInfo(const QRectF &visibleFrame)
{
    return {ScreenInfo{{0, 0, 3840, 2160}, visibleFrame, 1.0}, {10, 10, 800, 600}, 1.0};
}

WindowInfo withoutScreen(WindowInfo info)
{
    info.screen.reset();
    return info;
}

template <typename Change> WindowInfo changed(WindowInfo info, Change change)
{
    change(info);
    return info;
}

// The requests that the window-size service serves, as it takes each from the event loop.
bool isServedRequest(const WindowSizeService *service, QObject *watched, QEvent *event)
{
    return watched == service && event->type() == QEvent::MetaCall;
}

class ServedRequests final : public QObject
{
public:
    explicit ServedRequests(WindowSizeService *service) : m_service(service)
    {
        service->installEventFilter(this);
    }
    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        count += isServedRequest(m_service, watched, event) ? 1 : 0;
        return false;
    }

private:
    const WindowSizeService *m_service;
};

// Records what happens in one sequence: the requests as the service serves them, the
// title as the window takes it, and the home screen's first paint with where its window
// was then (outer frame's position, content's size).
class Sequence final : public QObject
{
public:
    explicit Sequence(const WindowSizeService *service) : m_service(service) {}
    QStringList events;
    QRect paintedAt;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (isServedRequest(m_service, watched, event))
            events << u"request"_qs;
        else if (event->type() == QEvent::WindowTitleChange && qobject_cast<MyApp *>(watched))
            events << u"title"_qs;
        else if (event->type() == QEvent::Paint && qobject_cast<HomeScreen *>(watched) &&
                 !events.contains(u"paint"_qs)) {
            events << u"paint"_qs;
            // The shell places the outer frame and sizes the content.
            const QWidget *window = static_cast<QWidget *>(watched)->window();
            paintedAt = QRect(window->pos(), window->size());
        }
        return false;
    }

private:
    const WindowSizeService *m_service;
};

} // namespace

class TestWindowStartUp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(loadIconFonts()); }

    void centring_data()
    {
        QTest::addColumn<WindowInfo>("info");
        QTest::addColumn<std::optional<QRectF>>("expected"); // nothing: no frame is to be sent

        const WindowInfo good = windowInfo({0, 0, 1920, 1040});
        QTest::newRow("full-hd screen") << good << std::optional<QRectF>({670, 290, 580, 460});
        QTest::newRow("second screen, half pixel kept")
            << windowInfo({1920, 0, 1365, 728}) << std::optional<QRectF>({2312.5, 134, 580, 460});
        QTest::newRow("area smaller than the window")
            << windowInfo({0, 0, 500, 400}) << std::optional<QRectF>({-40, -30, 580, 460});
        QTest::newRow("negative origin")
            << windowInfo({-1280, 200, 1280, 984}) << std::optional<QRectF>({-930, 462, 580, 460});

        const std::optional<QRectF> none;
        QTest::newRow("no screen") << withoutScreen(good) << none;
        QTest::newRow("no screen, not a number elsewhere")
            << withoutScreen(changed(good, [](WindowInfo &i) { i.scaleFactor = notANumber; }))
            << none;
        QTest::newRow("not a number in the visible frame")
            << windowInfo({notANumber, 0, 1920, 1040}) << none;
        QTest::newRow("infinite visible width") << windowInfo({0, 0, infinity, 1040}) << none;
        QTest::newRow("not a number in the screen frame")
            << changed(good, [](WindowInfo &i) { i.screen->frame.setHeight(notANumber); }) << none;
        QTest::newRow("infinite screen scale factor")
            << changed(good, [](WindowInfo &i) { i.screen->scaleFactor = infinity; }) << none;
        QTest::newRow("not a number in the window frame")
            << changed(good, [](WindowInfo &i) { i.frame.moveLeft(notANumber); }) << none;
        QTest::newRow("infinite window scale factor")
            << changed(good, [](WindowInfo &i) { i.scaleFactor = -infinity; }) << none;
    }
    void centring()
    {
        QFETCH(WindowInfo, info);
        QFETCH(std::optional<QRectF>, expected);
        QCOMPARE(centredWindowFrame(info), expected);
    }

    void malformedReplyLeavesTheWindowAlone_data()
    {
        QTest::addColumn<WindowInfo>("info");
        QTest::addColumn<QString>("error");
        const WindowInfo good = windowInfo({0, 0, 1920, 1040});
        QTest::newRow("not a number")
            << changed(good, [](WindowInfo &i) { i.screen->scaleFactor = notANumber; })
            << QString();
        QTest::newRow("no screen") << withoutScreen(good) << QString();
        QTest::newRow("failed request") << good << u"shell unavailable"_qs;
    }
    void malformedReplyLeavesTheWindowAlone()
    {
        QFETCH(WindowInfo, info);
        QFETCH(QString, error);
        QWidget window;
        window.setGeometry(30, 40, 300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect before = window.geometry();
        WindowSizeService service;
        service.setWindow(&window);
        ServedRequests served(&service);

        bool placed = false;
        centreWindow(service,
                     error.isEmpty() ? Result<WindowInfo>(info)
                                     : Result<WindowInfo>::failure(error),
                     [&placed] { placed = true; });
        // The window may be shown at once: nothing is going to move it, no request waits to
        // be served.
        QVERIFY(placed);
        QCoreApplication::sendPostedEvents();
        QCOMPARE(served.count, 0);
        QCOMPARE(window.geometry(), before);
    }

    void serviceAnswersLaterWithAWellFormedReply()
    {
        QWidget window;
        WindowSizeService service;
        service.setWindow(&window);
        std::optional<Result<WindowInfo>> reply;
        service.getWindowInfo([&reply](const Result<WindowInfo> &r) { reply = r; });
        QVERIFY2(!reply, "the reply must come from the event loop, not during the call");
        QTRY_VERIFY(reply.has_value());
        QVERIFY(*reply);
        // Our own shell's reply passes the panel's checks and centres on the usable area.
        const QRect area = window.screen()->availableGeometry();
        const auto centred = centredWindowFrame(**reply);
        QVERIFY(centred);
        QCOMPARE(centred->left(), area.x() + (area.width() - 580) / 2.0);
        QCOMPARE(centred->top(), area.y() + (area.height() - 460) / 2.0);
    }

    // A frame the shell refuses still lets the window be shown, once the refusal is in.
    void refusedFrameStillShowsTheWindow()
    {
        WindowSizeService service; // serving no window, it refuses every request
        bool placed = false;
        centreWindow(service, windowInfo({0, 0, 1920, 1040}), [&placed] { placed = true; });
        QVERIFY(!placed);
        QTRY_VERIFY(placed);
    }

    void serviceRejectsBadRequests_data()
    {
        QTest::addColumn<QRectF>("frame");
        QTest::addColumn<bool>("withWindow");
        QTest::newRow("frame not finite") << QRectF{infinity, 0, 580, 460} << true;
        QTest::newRow("frame not a number") << QRectF{0, 0, notANumber, 460} << true;
        QTest::newRow("no window") << QRectF{0, 0, 580, 460} << false;
    }
    void serviceRejectsBadRequests()
    {
        QFETCH(QRectF, frame);
        QFETCH(bool, withWindow);
        QWidget window;
        window.setWindowTitle(u"before"_qs);
        window.setGeometry(30, 40, 300, 200);
        WindowSizeService service;
        if (withWindow)
            service.setWindow(&window);
        std::optional<Result<void>> framed;
        service.setWindowFrame(frame, [&framed](const Result<void> &r) { framed = r; });
        std::optional<Result<void>> titled;
        if (!withWindow)
            service.setWindowTitle(u"after"_qs, [&titled](const Result<void> &r) { titled = r; });
        QTRY_VERIFY(framed.has_value());
        QVERIFY(!*framed);
        if (!withWindow) {
            QTRY_VERIFY(titled.has_value());
            QVERIFY(!*titled);
        }
        QCOMPARE(window.windowTitle(), u"before"_qs);
        QCOMPARE(window.geometry(), QRect(30, 40, 300, 200));
    }

    void startUpTitlesAndCentresBeforeTheFirstFrame()
    {
        WindowSizeService service;
        Sequence sequence(&service);
        qApp->installEventFilter(&sequence);

        ServerController controller(fixture::inertServerOperations());
        MyApp root(controller, &service);
        root.showWhenPlaced();
        QVERIFY2(!root.isVisible(), "shown before the shell has answered");
        QTRY_VERIFY(sequence.events.contains(u"paint"_qs));
        qApp->removeEventFilter(&sequence);

        // The title first, taken once; then the window information and the frame it gave;
        // drawn only once the window is where and as it stays.
        QCOMPARE(sequence.events.mid(0, 5), (QStringList{u"request"_qs, u"title"_qs, u"request"_qs,
                                                         u"request"_qs, u"paint"_qs}));
        QCOMPARE(sequence.events.count(u"request"_qs), 3);
        QCOMPARE(sequence.events.count(u"title"_qs), 1);

        QCOMPARE(root.windowTitle(), u"Ardelo Validator"_qs);
        const QRect area = root.screen()->availableGeometry();
        const QRect centred(area.x() + (area.width() - 580) / 2,
                            area.y() + (area.height() - 460) / 2, 580, 460);
        QCOMPARE(sequence.paintedAt, centred);
        QCOMPARE(QRect(root.pos(), root.size()), centred);
        QVERIFY(root.homeScreen());
        QVERIFY(!root.homeScreen()->controller()->running());
        QVERIFY(!root.homeScreen()->controller()->busy());
    }

    void rootSetsLocaleAndTheme()
    {
        ServerController controller(fixture::inertServerOperations());
        MyApp root(controller);
        QCOMPARE(QLocale().name(), u"en_US"_qs);
        QCOMPARE(QGuiApplication::applicationDisplayName(), u"Ardelo Validator"_qs);
        const ColorScheme scheme = lightColorSchemeFromSeed(QColor(0xFFFFC107));
        QCOMPARE(root.palette().color(QPalette::Highlight), scheme.primary);
        // Tone 40 of amber is a dark amber brown, tone 100 white, tone 90 a pale amber.
        QVERIFY(scheme.primary.lightnessF() < 0.35);
        QVERIFY(scheme.primary.red() > scheme.primary.green() &&
                scheme.primary.green() > scheme.primary.blue());
        QCOMPARE(scheme.onPrimary, QColor(0xFFFFFFFF));
        QVERIFY(scheme.primaryContainer.lightnessF() > 0.8);
    }

    // The first frame draws images kept decoded in the resources; they must be the pixels of
    // the PNG files they are made from (scripts/predecode-images.py), as Qt reads those.
    void bundledImagesAreTheirPngFiles_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name :
             {"images/ardelo_logo", "icons/ardelo-validator-16", "icons/ardelo-validator-32",
              "icons/ardelo-validator-48", "icons/ardelo-validator-64"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }
    void bundledImagesAreTheirPngFiles()
    {
        QFETCH(QString, name);
        const QImage source(QStringLiteral(ARDELO_SOURCE_DIR "/assets/%1.png").arg(name));
        QVERIFY(!source.isNull());
        const QImage bundled = bundledImage(u":/assets/%1.argb"_qs.arg(name));
        QCOMPARE(bundled.format(), QImage::Format_ARGB32_Premultiplied);
        const QImage expected = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Pixels alone: the PNG's colour profile, which drawing ignores, does not travel.
        QCOMPARE(bundled.size(), expected.size());
        for (int y = 0; y < expected.height(); ++y)
            QVERIFY2(std::memcmp(bundled.constScanLine(y), expected.constScanLine(y),
                                 size_t(expected.width()) * 4) == 0,
                     qPrintable(u"row %1"_qs.arg(y)));
    }

    // The window carries the mark at every size it offers, read from the built-in
    // resources, and names the desktop entry that installs beside it.
    void rootCarriesTheMarkAndItsDesktopEntry()
    {
        ServerController controller(fixture::inertServerOperations());
        MyApp root(controller);
        const QIcon icon = root.windowIcon();
        QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}}));
        // 24 and 20 are what title bars at 150 % and 125 % ask for: scaled from the next size.
        for (const QSize &size : icon.availableSizes() + QList<QSize>{{24, 24}, {20, 20}}) {
            const QImage image = icon.pixmap(size).toImage();
            QCOMPARE(image.size(), size);
            // Amber above the letter, dark in its left leg, all but clear in the rounded
            // corner (the smallest sizes are smoothed at the edges).
            QCOMPARE(image.pixelColor(size.width() / 2, size.height() / 8), QColor(0xFFFFC107));
            QVERIFY(image.pixelColor(size.width() * 3 / 10, size.height() * 3 / 4).value() < 64);
            QVERIFY(image.pixelColor(0, 0).alpha() < 64);
        }

        QCOMPARE(QGuiApplication::desktopFileName(), u"ardelo-validator"_qs);
        QFile entry(QStringLiteral(ARDELO_SOURCE_DIR "/packaging/linux/%1.desktop")
                        .arg(QGuiApplication::desktopFileName()));
        QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(entry.fileName()));
        const QStringList lines = QString::fromUtf8(entry.readAll()).split(u'\n');
        QVERIFY(lines.contains(u"Icon=ardelo-validator"_qs));
        QVERIFY(lines.contains(u"Exec=ardelo-validator"_qs));
    }
};

QTEST_MAIN(TestWindowStartUp)
#include "test_window_start_up.moc"
