#include "base/notifier.h"
#include "components/toast.h"
#include "components/toast_bar.h"

#include <QAccessible>
#include <QApplication>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr int _windowWidth = 580;
constexpr int _windowHeight = 460;
// Generous, so a slow machine only makes the run longer.
constexpr int _patience = 15000;

const QString _short = u"Validador iniciado"_qs;
const QString _long =
    u"Error al actualizar el validador, intente nuevamente. Error al actualizar el validador, "
    "intente nuevamente. Error al actualizar el validador, intente nuevamente."_qs;

// Holds a bar in place long enough to act on it; the product's own timings allow only an
// instant there.
constexpr ToastTimings _heldInPlace{1000ms, 60000ms};

QList<ToastBar *> _bars(QWidget *window)
{
    return window->findChildren<ToastBar *>(Qt::FindDirectChildrenOnly);
}

int _restY(const ToastBar *bar)
{
    return _windowHeight - 10 - bar->height();
}

// Where a bar was, and when: a bar's course is checked afterwards, so a slow machine can only
// stretch it, never break the assertions.
class Track final : public QObject
{
public:
    struct Sample
    {
        qint64 ms;
        int y;
    };

    Track(ToastBar *bar, const QElapsedTimer &clock) : _clock(clock)
    {
        samples.append({clock.elapsed(), bar->y()});
        bar->installEventFilter(this);
    }

    QList<Sample> samples;
    qint64 hiddenAt = -1;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Move)
            samples.append({_clock.elapsed(), static_cast<QWidget *>(watched)->y()});
        else if (event->type() == QEvent::Hide && hiddenAt < 0)
            hiddenAt = _clock.elapsed();
        return false;
    }

private:
    const QElapsedTimer &_clock;
};

QList<QAccessibleEvent *> *_accessibleEvents = nullptr;

void _recordAccessibleEvent(QAccessibleEvent *event)
{
    if (_accessibleEvents && event->type() == QAccessible::Alert)
        _accessibleEvents->append(new QAccessibleEvent(event->object(), event->type()));
}

// Counts timer events delivered anywhere in the application.
class TimerEventCounter final : public QObject
{
public:
    TimerEventCounter() { qApp->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer)
            ++count;
        return false;
    }
};

} // namespace

class TestToast : public QObject
{
    Q_OBJECT
    std::unique_ptr<QWidget> _window;
    // A widget deep inside the window, as the home screen passes it.
    QWidget *_context = nullptr;

private Q_SLOTS:
    void init()
    {
        _window = std::make_unique<QWidget>();
        _window->resize(_windowWidth, _windowHeight);
        auto *screen = new QWidget(_window.get());
        screen->setGeometry(_window->rect());
        _context = new QWidget(screen);
        _window->show();
        QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    }

    void cleanup() { _window.reset(); }

    void kindsHaveTheirColours_data()
    {
        QTest::addColumn<bool>("error");
        QTest::addColumn<QColor>("bar");
        QTest::addColumn<QColor>("text");
        QTest::newRow("information") << false << QColor(0xFF, 0xC1, 0x07) << QColor(Qt::black);
        QTest::newRow("error") << true << QColor(0xF4, 0x43, 0x36) << QColor(Qt::white);
    }
    void kindsHaveTheirColours()
    {
        QFETCH(bool, error);
        QFETCH(QColor, bar);
        QFETCH(QColor, text);
        QSignalSpy feed(&ToastFeed::instance(), &ToastFeed::raised);
        raiseToast(_context, error ? ToastKind::Error : ToastKind::Information, _short);

        QCOMPARE(feed.size(), 1);
        QCOMPARE(feed[0][0].value<QWidget *>(), _context);
        QCOMPARE(feed[0][1].value<ToastKind>(), error ? ToastKind::Error : ToastKind::Information);
        QCOMPARE(feed[0][2].toString(), _short);

        const auto bars = _bars(_window.get());
        QCOMPARE(bars.size(), 1);
        const QImage image = bars[0]->grab().toImage();
        // Inside the top padding, clear of the rounded corners and of the text.
        QCOMPARE(image.pixelColor(image.width() / 2, 4), bar);
        auto *label = bars[0]->findChild<QLabel *>();
        QCOMPARE(label->palette().color(QPalette::WindowText), text);
        QCOMPARE(label->text(), _short);
        bool textDrawn = false;
        for (int y = label->y(); y < label->geometry().bottom() && !textDrawn; ++y)
            for (int x = label->x(); x < label->geometry().right() && !textDrawn; ++x)
                textDrawn = image.pixelColor(x, y) == text;
        QVERIFY2(textDrawn, "the text is drawn in the kind's text colour");
    }

    void barLiesAlongTheLowerEdgeAndGrowsUpward()
    {
        auto *shortBar = raiseToastBar(_context, ToastKind::Information, _short, _heldInPlace);
        auto *longBar = raiseToastBar(_context, ToastKind::Error, _long, _heldInPlace);
        QTRY_VERIFY_WITH_TIMEOUT(shortBar->isInPlace() && longBar->isInPlace(), _patience);

        for (auto *bar : {shortBar, longBar}) {
            QCOMPARE(bar->x(), 10);
            QCOMPARE(bar->width(), _windowWidth - 20);
            QCOMPARE(bar->y() + bar->height(), _windowHeight - 10);
            auto *label = bar->findChild<QLabel *>();
            QCOMPARE(label->geometry(), bar->rect().adjusted(16, 16, -16, -16));
            QCOMPARE(label->font().pixelSize(), 14);
        }
        const QFontMetrics metrics(shortBar->findChild<QLabel *>()->font());
        const QRect oneLine =
            metrics.boundingRect(QRect(0, 0, _windowWidth - 52, 1000), Qt::TextWordWrap, _short);
        QCOMPARE(shortBar->height(), 16 + oneLine.height() + 16);
        QVERIFY2(longBar->height() > shortBar->height() + 10, "a long text wraps onto more lines");

        // The bars keep to the window when it changes size.
        _window->resize(400, 300);
        QCOMPARE(shortBar->width(), 380);
        QCOMPARE(shortBar->y() + shortBar->height(), 290);
    }

    void barSlidesInStaysAndSlidesOut()
    {
        QElapsedTimer clock;
        clock.start();
        raiseToast(_context, ToastKind::Information, _short);
        const auto bars = _bars(_window.get());
        QCOMPARE(bars.size(), 1);
        QPointer<ToastBar> bar = bars[0];
        QCOMPARE(bar->y(), _windowHeight); // returned before the bar moved, just out of view
        const int rest = _restY(bar);
        Track track(bar, clock);
        QTRY_VERIFY_WITH_TIMEOUT(bar.isNull(), _patience);

        // In place at the end of the slide in, leaving only once its second is up.
        qint64 inPlaceAt = -1;
        qint64 leftAt = -1;
        for (const auto &sample : std::as_const(track.samples)) {
            if (inPlaceAt < 0 && sample.y == rest)
                inPlaceAt = sample.ms;
            else if (inPlaceAt >= 0 && leftAt < 0 && sample.y > rest + 1)
                leftAt = sample.ms;
        }
        QVERIFY2(inPlaceAt >= 0, "the bar reaches its place");
        QVERIFY2(leftAt >= 900, qPrintable(u"left its place at %1 ms"_qs.arg(leftAt)));
        QCOMPARE(track.samples.last().y, _windowHeight);
        QVERIFY2(track.hiddenAt >= 1800, qPrintable(u"gone at %1 ms"_qs.arg(track.hiddenAt)));

        // Half-way through the slide in, the bar is near its place already: ease-out, not linear.
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0.075, 0.82), QPointF(0.165, 1.0), QPointF(1, 1));
        const auto mid = std::min_element(track.samples.cbegin(), track.samples.cend(),
                                          [](const auto &a, const auto &b) {
                                              return std::abs(a.ms - 500) < std::abs(b.ms - 500);
                                          });
        QVERIFY2(mid->ms > 250 && mid->ms < 750, "a sample half-way through the slide in");
        const double progress = double(_windowHeight - mid->y) / (_windowHeight - rest);
        // The bar's clock may start a little after ours, never before.
        const double latest = curve.valueForProgress(mid->ms / 1000.0) + 0.03;
        const double earliest = curve.valueForProgress(std::max(0.0, (mid->ms - 150) / 1000.0));
        QVERIFY2(progress <= latest && progress >= earliest - 0.03,
                 qPrintable(u"progress %1 at %2 ms"_qs.arg(progress).arg(mid->ms)));
        QVERIFY(progress > mid->ms / 1000.0 + 0.2);
    }

    void newerBarCoversOlderWhichVanishesAtOnce()
    {
        QElapsedTimer clock;
        clock.start();
        raiseToast(_context, ToastKind::Information, u"Abriendo archivo de configuración..."_qs);
        raiseToast(_context, ToastKind::Error, u"El validador está detenido"_qs);
        const auto bars = _bars(_window.get());
        QCOMPARE(bars.size(), 2);
        QPointer<ToastBar> older = bars[0]->kind() == ToastKind::Information ? bars[0] : bars[1];
        QPointer<ToastBar> newer = older == bars[0] ? bars[1] : bars[0];
        const int olderRest = _restY(older);
        Track olderTrack(older, clock);
        Track newerTrack(newer, clock);

        // Where both bars lie once nearly in place.
        QTRY_VERIFY_WITH_TIMEOUT(newer->y() < _restY(newer) + 5, _patience);
        const QPoint overlap = newer->geometry().center();
        QCOMPARE(_window->childAt(overlap), newer.data());

        QTRY_VERIFY_WITH_TIMEOUT(older.isNull() && newer.isNull(), _patience);
        QVERIFY(olderTrack.hiddenAt < newerTrack.hiddenAt);
        // The older one vanished from its place; the newer one slid out of view.
        QCOMPARE(olderTrack.samples.last().y, olderRest);
        QCOMPARE(newerTrack.samples.last().y, _windowHeight);
        QVERIFY(newerTrack.hiddenAt - olderTrack.hiddenAt >= 500);
    }

    void swipeIsTakenOnlyInPlace_data()
    {
        QTest::addColumn<bool>("waitInPlace");
        QTest::addColumn<int>("drag");
        QTest::addColumn<bool>("dismissed");
        QTest::newRow("while sliding in: refused") << false << 40 << false;
        QTest::newRow("in place, far: dismissed") << true << 40 << true;
        QTest::newRow("in place, short: springs back") << true << 8 << false;
    }
    void swipeIsTakenOnlyInPlace()
    {
        QFETCH(bool, waitInPlace);
        QFETCH(int, drag);
        QFETCH(bool, dismissed);
        // A long slide leaves time to catch the bar on its way.
        const ToastTimings timings{waitInPlace ? 1000ms : 4000ms, 60000ms};
        QPointer<ToastBar> bar = raiseToastBar(_context, ToastKind::Information, _short, timings);
        if (waitInPlace)
            QTRY_VERIFY_WITH_TIMEOUT(bar->isInPlace(), _patience);
        else
            QTRY_VERIFY_WITH_TIMEOUT(bar->y() + 8 + drag < _windowHeight, _patience);
        QCOMPARE(bar->isInPlace(), waitInPlace);

        // Near the bar's upper edge, so the drag stays inside the window.
        const QPoint start = bar->geometry().topLeft() + QPoint(bar->width() / 2, 8);
        const int before = bar->y();
        QTest::mousePress(_window->windowHandle(), Qt::LeftButton, {}, start);
        QTest::mouseMove(_window->windowHandle(), start + QPoint(0, drag));
        if (waitInPlace)
            QCOMPARE(bar->y(), before + drag); // follows the finger
        else
            QVERIFY(bar->y() <= before); // keeps its own course
        QTest::mouseRelease(_window->windowHandle(), Qt::LeftButton, {}, start + QPoint(0, drag));

        if (dismissed) {
            // Long before its display time is up.
            QTRY_VERIFY_WITH_TIMEOUT(bar.isNull(), 5000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(bar->isInPlace(), _patience);
            QCOMPARE(bar->y(), _restY(bar));
        }
    }

    void barTakesOnlyItsOwnArea()
    {
        QPushButton above(u"arriba"_qs, _window.get());
        above.setGeometry(0, 0, _windowWidth, 50);
        QPushButton below(u"abajo"_qs, _window.get());
        below.setGeometry(0, _windowHeight - 100, _windowWidth, 100);
        above.show();
        below.show();
        QSignalSpy aboveClicks(&above, &QPushButton::clicked);
        QSignalSpy belowClicks(&below, &QPushButton::clicked);
        auto *bar = raiseToastBar(_context, ToastKind::Error, _short, _heldInPlace);
        QTRY_VERIFY_WITH_TIMEOUT(bar->isInPlace(), _patience);

        QTest::mouseClick(_window->windowHandle(), Qt::LeftButton, {}, QPoint(100, 25));
        QCOMPARE(aboveClicks.size(), 1);
        // The 10-pixel margin beside the bar belongs to the control below.
        QTest::mouseClick(_window->windowHandle(), Qt::LeftButton, {},
                          QPoint(5, bar->geometry().center().y()));
        QCOMPARE(belowClicks.size(), 1);
        // A click on the bar does nothing, neither to the bar nor through it.
        QTest::mouseClick(_window->windowHandle(), Qt::LeftButton, {}, bar->geometry().center());
        QCOMPARE(belowClicks.size(), 1);
        QVERIFY(bar->isInPlace());
        QCOMPARE(bar->y(), _restY(bar));
    }

    void barLiesAboveOverlays_data()
    {
        QTest::addColumn<bool>("onWindow");
        QTest::addColumn<bool>("addedLater");
        QTest::addColumn<bool>("raisedLater");
        QTest::newRow("inside the screen") << false << false << false;
        QTest::newRow("added to the window later") << true << true << false;
        QTest::newRow("on the window, raised later") << true << false << true;
    }
    void barLiesAboveOverlays()
    {
        QFETCH(bool, onWindow);
        QFETCH(bool, addedLater);
        QFETCH(bool, raisedLater);
        // Like the busy overlay: covers everything and takes every click.
        const auto makeOverlay = [&] {
            auto *overlay = new QWidget(onWindow ? _window.get() : _context->parentWidget());
            overlay->setGeometry(0, 0, _windowWidth, _windowHeight);
            overlay->setAutoFillBackground(true);
            overlay->setPalette(QPalette(Qt::black));
            overlay->show();
            return overlay;
        };
        QWidget *overlay = addedLater ? nullptr : makeOverlay();
        auto *bar = raiseToastBar(_context, ToastKind::Information, _short, _heldInPlace);
        QTRY_VERIFY_WITH_TIMEOUT(bar->isInPlace(), _patience);
        if (addedLater)
            overlay = makeOverlay();
        if (raisedLater)
            overlay->raise();

        const QPoint inBar = bar->geometry().topLeft() + QPoint(bar->width() / 2, 4);
        QTRY_COMPARE(_window->childAt(inBar), bar);
        QCOMPARE(_window->grab().toImage().pixelColor(inBar), bar->barColour());
    }

    void barIsAnnouncedToScreenReaders()
    {
        QList<QAccessibleEvent *> events;
        _accessibleEvents = &events;
        const auto previous = QAccessible::installUpdateHandler(&_recordAccessibleEvent);
        QAccessible::setActive(true);
        raiseToast(_context, ToastKind::Error, _short);
        QAccessible::installUpdateHandler(previous);
        _accessibleEvents = nullptr;

        auto *bar = _bars(_window.get()).value(0);
        QVERIFY(bar);
        auto *accessible = QAccessible::queryAccessibleInterface(bar);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::AlertMessage);
        QCOMPARE(accessible->text(QAccessible::Name), _short);
        // Announcements reach the handler only where the platform runs an accessibility
        // bridge; the offscreen platform has none.
        if (QAccessible::isActive()) {
            QCOMPARE(events.size(), 1);
            QCOMPARE(events[0]->object(), bar);
        }
        qDeleteAll(events);
    }

    void noticesReachTheNearestNotifier()
    {
        // A notifier window, and an operation's context somewhere beneath it.
        class NotifyingWindow final : public QWidget, public Notifier
        {
        public:
            void showInformation(const QString &text) override { heard << u"info: "_qs + text; }
            void showError(const QString &text) override { heard << u"error: "_qs + text; }
            QStringList heard;
        };
        NotifyingWindow window;
        auto *panel = new QWidget(&window);
        auto *context = new QObject(panel);

        showToast(context, _short);
        showErrorToast(&window, _long);
        QCOMPARE(window.heard, (QStringList{u"info: "_qs + _short, u"error: "_qs + _long}));

        // The screen that began an operation may be gone, or a context may have no notifier
        // above it: the notice reaches no one and draws nothing.
        QWidget orphan;
        QSignalSpy feed(&ToastFeed::instance(), &ToastFeed::raised);
        const auto widgets = QApplication::allWidgets().size();
        showErrorToast(nullptr, _short);
        showToast(&orphan, _short);
        QCOMPARE(feed.size(), 0);
        QCOMPARE(QApplication::allWidgets().size(), widgets);
        QCOMPARE(window.heard.size(), 2);
    }

    void nothingTicksOnceBarsAreGone()
    {
        raiseToast(_context, ToastKind::Information, _short);
        raiseToast(_context, ToastKind::Error, _long);
        QPointer<ToastBar> swiped =
            raiseToastBar(_context, ToastKind::Information, _short, _heldInPlace);
        QTRY_VERIFY_WITH_TIMEOUT(swiped->isInPlace(), _patience);
        const QPoint start = swiped->geometry().topLeft() + QPoint(swiped->width() / 2, 8);
        QTest::mousePress(_window->windowHandle(), Qt::LeftButton, {}, start);
        QTest::mouseMove(_window->windowHandle(), start + QPoint(0, 40));
        QTest::mouseRelease(_window->windowHandle(), Qt::LeftButton, {}, start + QPoint(0, 40));
        QTRY_VERIFY_WITH_TIMEOUT(_bars(_window.get()).isEmpty(), _patience);

        QTest::qWait(200); // lets the animation driver notice it has nothing left to drive
        TimerEventCounter timers;
        QTest::qWait(1500);
        QCOMPARE(timers.count, 0);
    }
};

QTEST_MAIN(TestToast)
#include "test_toast.moc"
