// The download figures under the busy overlay's text: the bar and the sizes drawn for a
// known and an unknown length, nothing before the first byte, and a real update's download
// that redraws them at a paced rate however many pieces arrive.

#include "app/my_app.h"
#include "install/update.h"
#include "screen/busy_overlay.h"
#include "screen/home_screen.h"
#include "screen/material_icon.h"
#include "screen/spinner.h"
#include "screen/toast_bar.h"
#include "server/server_controller.h"
#include "server/status_texts.h"

#include "support/files.h"
#include "support/log_records.h"
#include "support/pointer.h"
#include "support/server_operations.h"
#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/update_service.h"

#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QRandomGenerator>
#include <QScreen>
#include <QTest>

using namespace fixture;

namespace {

const QColor amber(0xFFFFC107);

// The figures as the window shows them, over the overlay's veil.
QImage shown(QWidget *progress)
{
    QWidget *window = progress->window();
    return window->grab(QRect(progress->mapTo(window, QPoint(0, 0)), progress->size())).toImage();
}

// How many pixels of the bar's middle row are exactly `colour`.
int barPixels(QWidget *progress, const QColor &colour)
{
    const QImage image = shown(progress);
    const int y = 2; // the bar is 4 pixels high at the top of the figures
    int count = 0;
    for (int x = 0; x < image.width(); ++x)
        count += image.pixelColor(x, y).rgb() == colour.rgb() ? 1 : 0;
    return count;
}

int pixelsBrighterThan(const QImage &image, int level)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            count += qGray(image.pixel(x, y)) > level ? 1 : 0;
    return count;
}

// A parent of the window's size, the overlay over it, shown.
struct Veil
{
    QWidget parent;
    BusyOverlay *overlay = new BusyOverlay(QStringLiteral("Actualizando validador"), &parent);

    Veil()
    {
        parent.resize(580, 460);
        parent.show();
    }
    QWidget *progress() const
    {
        return overlay->findChild<QWidget *>(QStringLiteral("downloadProgress"));
    }
    QLabel *label() const { return overlay->findChild<QLabel *>(); }
};

// Paint events that a widget receives while it lives.
class PaintCounter final : public QObject
{
public:
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

} // namespace

class TestUpdateProgress : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(loadIconFonts()); }

    void figuresInSpanish_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing yet") << qint64(0) << qint64(48'000'000) << u"0,0 MB de 48,0 MB"_qs;
        QTest::newRow("part") << qint64(12'345'678) << qint64(48'000'000)
                              << u"12,3 MB de 48,0 MB"_qs;
        QTest::newRow("half a tenth rounds up")
            << qint64(12'350'000) << qint64(48'049'999) << u"12,4 MB de 48,0 MB"_qs;
        QTest::newRow("all") << qint64(48'000'000) << qint64(48'000'000)
                             << u"48,0 MB de 48,0 MB"_qs;
        QTest::newRow("under a tenth") << qint64(49'999) << qint64(1'000) << u"0,0 MB de 0,0 MB"_qs;
        QTest::newRow("no length") << qint64(12'300'000) << qint64(-1) << u"12,3 MB"_qs;
        QTest::newRow("no length, over a gigabyte, no grouping")
            << qint64(1'234'567'890) << qint64(-1) << u"1234,6 MB"_qs;
    }
    void figuresInSpanish()
    {
        QFETCH(qint64, received);
        QFETCH(qint64, total);
        QFETCH(QString, text);
        QCOMPARE(downloadProgressText(received, total), text);
    }

    void barFollowsTheShareReceived_data()
    {
        QTest::addColumn<qint64>("received");
        QTest::addColumn<int>("amberPixels"); // of the 200 pixel bar
        QTest::newRow("0") << qint64(0) << 0;
        QTest::newRow("a quarter") << qint64(12'000'000) << 50;
        QTest::newRow("part") << qint64(12'300'000) << 51;
        QTest::newRow("all") << qint64(48'000'000) << 200;
    }
    void barFollowsTheShareReceived()
    {
        QFETCH(qint64, received);
        QFETCH(int, amberPixels);
        Veil veil;
        veil.overlay->showProgress(received, 48'000'000, received == 48'000'000);
        QWidget *progress = veil.progress();
        QVERIFY(progress && progress->isVisible());
        QCOMPARE(barPixels(progress, amber), amberPixels);
        // The rest of the bar is its track, a dimmer amber: the bar has its full width.
        const QImage image = shown(progress);
        int track = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, 2);
            track += pixel.rgb() != amber.rgb() && pixel.red() > 40 && pixel.blue() < 40 ? 1 : 0;
        }
        QCOMPARE(amberPixels + track, 200);
        QCOMPARE(progress->accessibleName(), downloadProgressText(received, 48'000'000));
        // The figures are drawn, in white, beneath the bar.
        QVERIFY(pixelsBrighterThan(image.copy(0, 8, image.width(), image.height() - 8), 200) > 20);
        // Centred under the text.
        const QRect label = veil.label()->geometry();
        QCOMPARE(progress->geometry().center().x(), veil.overlay->rect().center().x());
        QVERIFY(progress->geometry().top() > label.bottom());
    }

    void withoutALengthOnlyTheSize()
    {
        Veil veil;
        veil.overlay->showProgress(12'300'000, -1, false);
        QWidget *progress = veil.progress();
        QVERIFY(progress->isVisible());
        QCOMPARE(progress->accessibleName(), u"12,3 MB"_qs);
        const QImage image = shown(progress);
        // No bar and no track: the bar's rows show only the dark veil.
        QCOMPARE(pixelsBrighterThan(image.copy(0, 0, image.width(), 4), 60), 0);
        QVERIFY(pixelsBrighterThan(image, 200) > 20);
    }

    // Before the first byte, and after the overlay has gone and come back, it is the
    // spinner and the text alone, where they always were.
    void withoutFiguresTheOverlayIsAsBefore()
    {
        Veil veil;
        QVERIFY(QTest::qWaitForWindowExposed(&veil.parent));
        QWidget *progress = veil.progress();
        QVERIFY(!progress->isVisible());
        const QRect label = veil.label()->geometry();
        const QRect spinner = veil.overlay->findChild<Spinner *>()->geometry();

        veil.overlay->showProgress(1'000'000, 2'000'000, false);
        QVERIFY(progress->isVisible());
        QCOMPARE(veil.label()->geometry(), label);
        QCOMPARE(veil.overlay->findChild<Spinner *>()->geometry(), spinner);

        veil.overlay->hide();
        veil.overlay->show();
        QVERIFY(progress->isHidden());
        veil.overlay->showProgress(1'500'000, 2'000'000, false);
        QVERIFY(progress->isVisible());
        veil.overlay->clearProgress();
        QVERIFY(progress->isHidden());
    }

    // Figures that come faster than ten a second are kept but not drawn; the first and the
    // complete ones always are.
    void redrawsArePaced()
    {
        Veil veil;
        QVERIFY(QTest::qWaitForWindowExposed(&veil.parent));
        QWidget *progress = veil.progress();
        PaintCounter firstFigures(progress);
        veil.overlay->showProgress(1'000'000, 48'000'000, false);
        // The first figures drawn, so that no paint of theirs is left to be counted below.
        QTRY_VERIFY(firstFigures.paints > 0);
        PaintCounter counter(progress);
        QElapsedTimer clock;
        clock.start();
        for (qint64 received = 2'000'000; received < 48'000'000; received += 100'000) {
            veil.overlay->showProgress(received, 48'000'000, false);
            QCoreApplication::processEvents();
        }
        veil.overlay->showProgress(48'000'000, 48'000'000, true);
        QTest::qWait(50);
        QVERIFY2(counter.paints <= clock.elapsed() / 100 + 2,
                 qPrintable(u"%1 paints in %2 ms"_qs.arg(counter.paints).arg(clock.elapsed())));
        QCOMPARE(barPixels(progress, amber), 200);
    }

    // A real update from the screen's "Actualizar": the figures come from the download as
    // it streams, and 96 MiB of pieces give no more redraws than ten a second allow.
    void updateShowsItsDownload_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("announced");
        QTest::newRow("with a length") << QString() << true;
        QTest::newRow("without a length") << u"KestavoWindows no-length"_qs << false;
    }
    void updateShowsItsDownload()
    {
        QFETCH(QString, fault);
        QFETCH(bool, announced);
        TempHome home;
        QTemporaryDir published;
        const qint64 size = 96 * 1024 * 1024;
        QVERIFY(publish(published.path(), randomBytes(size)));
        ServiceDouble service(published.path());
        QVERIFY(service.isListening());
        service.setFaults(fault);
        const UpdateSettings settings = settingsFor(service.baseUrl());

        // The real update, with a listener of the test's beside the screen's own.
        DownloadProgressCallback alsoHeard;
        ServerOperations control = fixture::inertServerOperations();
        control.update = [settings, &alsoHeard](Notifier notifier,
                                                UpdateProgressCallbacks onProgress) {
            onProgress.progressed = [screens = onProgress.progressed,
                                     &alsoHeard](const DownloadProgress &progress) {
                if (screens)
                    screens(progress);
                alsoHeard(progress);
            };
            return updateApp(std::move(notifier), settings, std::move(onProgress));
        };
        ServerController controller(control);
        MyApp root(controller);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        // The shell centres the window after it is shown; clicks go where it has settled.
        const QRect area = root.screen()->availableGeometry();
        const QPoint centred(area.x() + (area.width() - 580) / 2,
                             area.y() + (area.height() - 460) / 2);
        QTRY_VERIFY(root.pos() == centred && root.size() == QSize(580, 460));
        pointer::park(&root);
        HomeScreen *screen = root.homeScreen();
        QWidget *progress = screen->findChild<QWidget *>(QStringLiteral("downloadProgress"));
        QVERIFY(progress);
        PaintCounter counter(progress);

        QElapsedTimer clock;
        qint64 firstMs = -1;
        qint64 completeMs = -1;
        int reports = 0;
        qint64 lastTotal = 0;
        // What the figures show once the last byte is in: looked at right then, since the
        // overlay goes as soon as the update has ended. The screen heard it first.
        bool shownComplete = false;
        QString completeText;
        int completeBar = -1;
        alsoHeard = [&](const DownloadProgress &heard) {
            ++reports;
            lastTotal = heard.total;
            if (firstMs < 0)
                firstMs = clock.elapsed();
            if (!heard.complete)
                return;
            completeMs = clock.elapsed();
            shownComplete = progress->isVisible();
            completeText = progress->accessibleName();
            completeBar = barPixels(progress, amber);
        };
        clock.start();
        pointer::click(
            &root, pointer::centreOf(screen->findChild<QWidget *>(QStringLiteral("updateButton"))));
        QTRY_VERIFY(screen->controller()->busy());
        // The update tells the operator over the window, through the controller.
        const auto told = [&root] {
            const auto bars = root.findChildren<ToastBar *>();
            return std::any_of(bars.cbegin(), bars.cend(), [](const ToastBar *bar) {
                return bar->text() == u"Actualizando validador...";
            });
        };
        QTRY_VERIFY(told());
        QVERIFY(!progress->isVisible()); // nothing received yet
        QTRY_VERIFY_WITH_TIMEOUT(completeMs >= 0, fixture::scaledTimeout(120000));
        QVERIFY(shownComplete);
        QCOMPARE(completeText, downloadProgressText(size, announced ? size : -1));
        QCOMPARE(lastTotal, announced ? size : -1);
        QCOMPARE(completeBar, announced ? 200 : 0);
        QTRY_VERIFY_WITH_TIMEOUT(!screen->controller()->busy(), fixture::scaledTimeout(60000));
        QCOMPARE(sha256Of(home.executable()), sha256Of(published.filePath(u"KestavoWindows"_qs)));

        const qint64 downloadMs = completeMs - firstMs;
        QVERIFY2(reports > 100, qPrintable(u"only %1 pieces"_qs.arg(reports)));
        QVERIFY2(counter.paints <= downloadMs / 100 + 3,
                 qPrintable(u"%1 paints for %2 pieces in %3 ms"_qs.arg(counter.paints)
                                .arg(reports)
                                .arg(downloadMs)));
        // Gone with the overlay, so the next showing starts without figures.
        QVERIFY(progress->isHidden());
    }

    // A service that trickles the build keeps the overlay up only until the speed rule
    // ends the transfer; then the window is the operator's again and the old build stays.
    void trickleEndsAndTheOverlayGoes()
    {
        TempHome home;
        QVERIFY(writeFile(home.executable(), "old build"));
        QTemporaryDir published;
        QVERIFY(publish(published.path(), randomBytes(256 * 1024)));
        ServiceDouble service(published.path());
        QVERIFY(service.isListening());
        // 500 bytes a second, each piece well within the bound without progress.
        service.setFaults(u"KestavoWindows trickle 100 200"_qs);
        UpdateSettings settings = settingsFor(service.baseUrl());
        settings.transferSpeedWindow = std::chrono::milliseconds(2000);

        ServerOperations control = fixture::inertServerOperations();
        control.update = [settings](Notifier notifier, UpdateProgressCallbacks onProgress) {
            return updateApp(std::move(notifier), settings, std::move(onProgress));
        };
        ServerController controller(control);
        MyApp root(controller);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        HomeScreen *screen = root.homeScreen();
        auto *overlay = screen->findChild<QWidget *>(QStringLiteral("busyOverlay"));
        QVERIFY(overlay);
        QTRY_VERIFY(root.size() == QSize(580, 460));
        pointer::park(&root);
        pointer::click(
            &root, pointer::centreOf(screen->findChild<QWidget *>(QStringLiteral("updateButton"))));
        QTRY_VERIFY(overlay->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!overlay->isVisible(), fixture::scaledTimeout(30000));
        QVERIFY(!screen->controller()->busy());
        QCOMPARE(readAll(home.executable()), QByteArray("old build"));
        QVERIFY(logHas(home.logFile(), u"Error updating: "_qs,
                       u"averaged less than 1024 bytes a second over 2000 ms"_qs));
    }
};

QTEST_MAIN(TestUpdateProgress)
#include "test_update_progress.moc"
