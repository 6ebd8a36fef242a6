#include "components/color_scheme.h"
#include "components/material_icon.h"
#include "home_screen.h"
#include "my_app.h"
#include "platform/window_size_service.h"
#include "support/server_control.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <limits>

namespace {

QVariantList frame(double left, double top, double width, double height)
{
    return {left, top, width, height};
}

QVariantMap screenInfo(const QVariantList &visibleFrame)
{
    return {{u"frame"_qs, frame(0, 0, 3840, 2160)},
            {u"visibleFrame"_qs, visibleFrame},
            {u"scaleFactor"_qs, 1.0}};
}

QVariantMap windowInfo(const QVariant &screen)
{
    return {
        {u"screen"_qs, screen}, {u"frame"_qs, frame(10, 10, 800, 600)}, {u"scaleFactor"_qs, 1.0}};
}

QVariantMap withScreen(QVariantMap info, const QString &key, const QVariant &value)
{
    QVariantMap screen = info.value(u"screen"_qs).toMap();
    if (value.isValid())
        screen.insert(key, value);
    else
        screen.remove(key);
    info.insert(u"screen"_qs, screen);
    return info;
}

QVariantMap with(QVariantMap info, const QString &key, const QVariant &value)
{
    if (value.isValid())
        info.insert(key, value);
    else
        info.remove(key);
    return info;
}

// Records what happens in one sequence: requests as they are sent, and the home screen's
// first paint.
class Sequence final : public QObject
{
public:
    QStringList events;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && qobject_cast<HomeScreen *>(watched) &&
            !events.contains(u"paint"_qs))
            events << u"paint"_qs;
        return false;
    }
};

} // namespace

class TestWindowStartUp : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(loadIconFonts()); }

    void centring_data()
    {
        QTest::addColumn<QVariant>("reply");
        QTest::addColumn<QVariant>("expected"); // invalid when no frame is to be sent

        const QVariantMap good = windowInfo(screenInfo(frame(0, 0, 1920, 1040)));
        QTest::newRow("full-hd screen") << QVariant(good) << QVariant(frame(670, 290, 580, 460));
        QTest::newRow("second screen, half pixel kept")
            << QVariant(windowInfo(screenInfo(frame(1920, 0, 1365, 728))))
            << QVariant(frame(2312.5, 134, 580, 460));
        QTest::newRow("area smaller than the window")
            << QVariant(windowInfo(screenInfo(frame(0, 0, 500, 400))))
            << QVariant(frame(-40, -30, 580, 460));
        QTest::newRow("negative origin")
            << QVariant(windowInfo(screenInfo(frame(-1280, 200, 1280, 984))))
            << QVariant(frame(-930, 462, 580, 460));
        QTest::newRow("frame longer than four, first four read")
            << QVariant(windowInfo(screenInfo({0.0, 0.0, 1920.0, 1040.0, 7.0})))
            << QVariant(frame(670, 290, 580, 460));

        QTest::newRow("null screen")
            << QVariant(windowInfo(QVariant::fromValue(nullptr))) << QVariant();
        QTest::newRow("null screen, member missing elsewhere")
            << QVariant(with(windowInfo(QVariant::fromValue(nullptr)), u"scaleFactor"_qs, {}))
            << QVariant();
        QTest::newRow("screen member missing")
            << QVariant(with(good, u"screen"_qs, {})) << QVariant();
        QTest::newRow("visible frame missing")
            << QVariant(withScreen(good, u"visibleFrame"_qs, {})) << QVariant();
        QTest::newRow("screen frame missing")
            << QVariant(withScreen(good, u"frame"_qs, {})) << QVariant();
        QTest::newRow("window frame missing")
            << QVariant(with(good, u"frame"_qs, {})) << QVariant();
        QTest::newRow("window scale factor missing")
            << QVariant(with(good, u"scaleFactor"_qs, {})) << QVariant();
        QTest::newRow("integer scale factor")
            << QVariant(withScreen(good, u"scaleFactor"_qs, 1)) << QVariant();
        QTest::newRow("integer in the visible frame")
            << QVariant(withScreen(good, u"visibleFrame"_qs, QVariantList{0, 0.0, 1920.0, 1040.0}))
            << QVariant();
        QTest::newRow("short visible frame")
            << QVariant(withScreen(good, u"visibleFrame"_qs, QVariantList{0.0, 0.0, 1920.0}))
            << QVariant();
        QTest::newRow("short window frame")
            << QVariant(with(good, u"frame"_qs, QVariantList{0.0, 0.0})) << QVariant();
        QTest::newRow("text where a number belongs")
            << QVariant(with(good, u"scaleFactor"_qs, u"1.0"_qs)) << QVariant();
        QTest::newRow("screen is a list")
            << QVariant(with(good, u"screen"_qs, QVariantList{})) << QVariant();
        QTest::newRow("not a map") << QVariant(QVariantList{1.0}) << QVariant();
        QTest::newRow("nothing") << QVariant() << QVariant();
        QTest::newRow("not a number in the visible frame")
            << QVariant(withScreen(good, u"visibleFrame"_qs,
                                   frame(std::numeric_limits<double>::quiet_NaN(), 0, 1920, 1040)))
            << QVariant();
    }
    void centring()
    {
        QFETCH(QVariant, reply);
        QFETCH(QVariant, expected);
        const auto frame = centredWindowFrame(reply);
        QCOMPARE(frame.has_value(), expected.isValid());
        if (!frame)
            return;
        QCOMPARE(*frame, expected.toList());
        for (const QVariant &number : *frame)
            QCOMPARE(number.typeId(), QMetaType::Double);
    }

    void malformedReplyLeavesTheWindowAlone_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("error");
        const QVariantMap good = windowInfo(screenInfo(frame(0, 0, 1920, 1040)));
        QTest::newRow("integer member")
            << QVariant(withScreen(good, u"scaleFactor"_qs, 2)) << QString();
        QTest::newRow("short frame")
            << QVariant(withScreen(good, u"visibleFrame"_qs, QVariantList{1.0})) << QString();
        QTest::newRow("null screen")
            << QVariant(windowInfo(QVariant::fromValue(nullptr))) << QString();
        QTest::newRow("failed request") << QVariant(good) << u"shell unavailable"_qs;
    }
    void malformedReplyLeavesTheWindowAlone()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, error);
        QWidget window;
        window.setGeometry(30, 40, 300, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QRect before = window.geometry();
        platform::WindowSizeService service;
        service.setWindow(&window);
        QSignalSpy sent(&service, &platform::WindowSizeService::requestSent);

        centreWindow(service, {value, error});
        QTest::qWait(50);
        QCOMPARE(sent.count(), 0);
        QCOMPARE(window.geometry(), before);
    }

    void serviceAnswersLaterWithAWellFormedReply()
    {
        QWidget window;
        platform::WindowSizeService service;
        service.setWindow(&window);
        std::optional<platform::WindowSizeReply> reply;
        service.invokeMethod(u"getWindowInfo"_qs, {},
                             [&reply](const platform::WindowSizeReply &r) { reply = r; });
        QVERIFY2(!reply, "the reply must come from the event loop, not during the call");
        QTRY_VERIFY(reply.has_value());
        QVERIFY(reply->ok());
        // Our own shell's reply passes the panel's checks and centres on the usable area.
        const QRect area = window.screen()->availableGeometry();
        const auto centred = centredWindowFrame(reply->value);
        QVERIFY(centred);
        QCOMPARE(centred->at(0).toDouble(), area.x() + (area.width() - 580) / 2.0);
        QCOMPARE(centred->at(1).toDouble(), area.y() + (area.height() - 460) / 2.0);
    }

    void serviceRejectsBadRequests_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QVariant>("argument");
        QTest::newRow("unknown method") << u"maximise"_qs << QVariant();
        QTest::newRow("title not a text") << u"setWindowTitle"_qs << QVariant(3.0);
        QTest::newRow("frame of three")
            << u"setWindowFrame"_qs << QVariant(frame(1, 2, 3, 0).mid(0, 3));
        QTest::newRow("frame of integers")
            << u"setWindowFrame"_qs << QVariant(QVariantList{1, 2, 580, 460});
        QTest::newRow("frame not finite")
            << u"setWindowFrame"_qs
            << QVariant(frame(std::numeric_limits<double>::infinity(), 0, 580, 460));
    }
    void serviceRejectsBadRequests()
    {
        QFETCH(QString, method);
        QFETCH(QVariant, argument);
        QWidget window;
        window.setWindowTitle(u"before"_qs);
        window.setGeometry(30, 40, 300, 200);
        platform::WindowSizeService service;
        service.setWindow(&window);
        std::optional<platform::WindowSizeReply> reply;
        service.invokeMethod(method, argument,
                             [&reply](const platform::WindowSizeReply &r) { reply = r; });
        QTRY_VERIFY(reply.has_value());
        QVERIFY(!reply->ok());
        QCOMPARE(window.windowTitle(), u"before"_qs);
        QCOMPARE(window.geometry(), QRect(30, 40, 300, 200));
    }

    void startUpTitlesAndCentresBeforeTheFirstFrame()
    {
        platform::WindowSizeService service;
        Sequence sequence;
        connect(&service, &platform::WindowSizeService::requestSent, &sequence,
                [&sequence](const QString &method) { sequence.events << method; });
        qApp->installEventFilter(&sequence);

        MyApp root(&service, fixture::inertServerControl());
        root.show();
        QTRY_VERIFY(sequence.events.contains(u"paint"_qs));
        QTRY_VERIFY(sequence.events.contains(u"setWindowFrame"_qs));
        qApp->removeEventFilter(&sequence);

        QCOMPARE(sequence.events.mid(0, 2),
                 (QStringList{u"setWindowTitle"_qs, u"getWindowInfo"_qs}));
        QVERIFY(sequence.events.indexOf(u"paint"_qs) > 1);
        QCOMPARE(sequence.events.count(u"setWindowTitle"_qs), 1);
        QCOMPARE(sequence.events.count(u"getWindowInfo"_qs), 1);
        QCOMPARE(sequence.events.count(u"setWindowFrame"_qs), 1);

        QCOMPARE(root.windowTitle(), u"Ardelo Validator"_qs);
        const QRect area = root.screen()->availableGeometry();
        QTRY_COMPARE(root.size(), QSize(580, 460));
        QCOMPARE(root.pos(),
                 QPoint(area.x() + (area.width() - 580) / 2, area.y() + (area.height() - 460) / 2));
        QVERIFY(root.homeScreen());
        QVERIFY(!root.homeScreen()->running());
        QVERIFY(!root.homeScreen()->busy());
    }

    void rootSetsLocaleAndTheme()
    {
        MyApp root{nullptr, fixture::inertServerControl()};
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

    // The window carries the mark at every size it offers, read from the built-in
    // resources, and names the desktop entry that installs beside it.
    void rootCarriesTheMarkAndItsDesktopEntry()
    {
        MyApp root{nullptr, fixture::inertServerControl()};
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
