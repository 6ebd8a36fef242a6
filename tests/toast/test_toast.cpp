#include "base/notifier.h"
#include "screen/toast_bar.h"
#include "support/timeouts.h"

#include <QAbstractAnimation>
#include <QAbstractEventDispatcher>
#include <QAccessible>
#include <QAnimationDriver>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr int _windowWidth = 580;
constexpr int _windowHeight = 460;
// Generous, so a slow machine only makes the run longer.
const int _patience = fixture::scaledTimeout(15000);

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

// Settled where it rests, as the operator sees it: shown at its place, neither sliding nor
// springing back nor being swiped away. The only time a bar takes a swipe.
bool _inPlace(const ToastBar *bar)
{
    const auto animations = bar->findChildren<QVariantAnimation *>();
    return bar->isVisible() && bar->y() == _restY(bar) &&
           std::none_of(animations.begin(), animations.end(), [](const QVariantAnimation *a) {
               return a->state() == QAbstractAnimation::Running;
           });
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

    Track(ToastBar *bar, const QElapsedTimer &clock) : m_clock(clock)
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
            samples.append({m_clock.elapsed(), static_cast<QWidget *>(watched)->y()});
        else if (event->type() == QEvent::Hide && hiddenAt < 0)
            hiddenAt = m_clock.elapsed();
        return false;
    }

private:
    const QElapsedTimer &m_clock;
};

// An animation clock that moves only when the test steps it, so a bar's course is looked at
// exactly where the test wants, on any machine. An animation that runs throughout keeps the
// clock installed and going, so a newly started slide begins on its current moment.
class SteppedAnimationClock final : public QAnimationDriver
{
public:
    SteppedAnimationClock()
    {
        connect(this, &QAnimationDriver::started, this, [this] { m_ms = 0; });
        install();
        m_keeper.setDuration(1000);
        m_keeper.setLoopCount(-1);
        m_keeper.setStartValue(0.0);
        m_keeper.setEndValue(1.0);
        m_keeper.start();
        begin();
        step(1); // lines up the animation system's last tick with this clock
    }
    ~SteppedAnimationClock() override
    {
        m_keeper.stop();
        uninstall();
    }
    Q_DISABLE_COPY_MOVE(SteppedAnimationClock)

    // Lets animations just started join in, which takes the animation system a few posted
    // calls; timers stay untouched, so no real-time event (a display time) comes in between.
    void begin()
    {
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::sendPostedEvents();
    }
    void step(int ms)
    {
        m_ms += ms;
        advance();
    }
    qint64 elapsed() const override { return m_ms; }

private:
    qint64 m_ms = 0;
    QVariantAnimation m_keeper;
};

QList<QAccessibleEvent *> *_accessibleEvents = nullptr;

void _recordAccessibleEvent(QAccessibleEvent *event)
{
    if (_accessibleEvents && event->type() == QAccessible::Alert)
        _accessibleEvents->append(new QAccessibleEvent(event->object(), event->type()));
}

// Counts timer events delivered anywhere in the application.
// The animation system's clock on real time, as the toolkit's own, but one that the test
// can ask whether the animation system keeps it going.
class WatchedAnimationClock final : public QAnimationDriver
{
public:
    WatchedAnimationClock()
    {
        m_time.start();
        install();
    }
    ~WatchedAnimationClock() override { uninstall(); }
    Q_DISABLE_COPY_MOVE(WatchedAnimationClock)

    qint64 elapsed() const override { return m_time.elapsed(); }

protected:
    void start() override
    {
        QAnimationDriver::start();
        m_tick = startTimer(16, Qt::PreciseTimer);
    }
    void stop() override
    {
        killTimer(m_tick);
        m_tick = 0;
        QAnimationDriver::stop();
    }
    void timerEvent(QTimerEvent *) override { advance(); }

private:
    QElapsedTimer m_time;
    int m_tick = 0;
};

} // namespace

class TestToast : public QObject
{
    Q_OBJECT
    std::unique_ptr<QWidget> m_window;
    // A widget deep inside the window, as the home screen passes it.
    QWidget *m_context = nullptr;

private Q_SLOTS:
    void init()
    {
        m_window = std::make_unique<QWidget>();
        m_window->resize(_windowWidth, _windowHeight);
        auto *screen = new QWidget(m_window.get());
        screen->setGeometry(m_window->rect());
        m_context = new QWidget(screen);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanup() { m_window.reset(); }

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
        raiseToastBar(m_context, error ? ToastKind::Error : ToastKind::Information, _short);

        // Over the window that holds the context, not inside the context itself.
        QVERIFY(m_context->findChildren<ToastBar *>().isEmpty());
        const auto bars = _bars(m_window.get());
        QCOMPARE(bars.size(), 1);
        QCOMPARE(bars[0]->kind(), error ? ToastKind::Error : ToastKind::Information);
        QCOMPARE(bars[0]->text(), _short);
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
        auto *shortBar = raiseToastBar(m_context, ToastKind::Information, _short, _heldInPlace);
        auto *longBar = raiseToastBar(m_context, ToastKind::Error, _long, _heldInPlace);
        QTRY_VERIFY_WITH_TIMEOUT(_inPlace(shortBar) && _inPlace(longBar), _patience);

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
        m_window->resize(400, 300);
        QCOMPARE(shortBar->width(), 380);
        QCOMPARE(shortBar->y() + shortBar->height(), 290);
    }

    void barSlidesInStaysAndSlidesOut()
    {
        QElapsedTimer clock;
        clock.start();
        raiseToastBar(m_context, ToastKind::Information, _short);
        const auto bars = _bars(m_window.get());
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
    }

    // The course itself, on an animation clock that the test moves: where the bar is at each
    // moment of its slides, as the share of the way from just out of view (0) to its place
    // (1). The expected shares are those of the ease-out circular curve, the cubic through
    // (0.075, 0.82) and (0.165, 1.0) over one second, worked out beforehand.
    void slidesFollowTheEaseOutCurve_data()
    {
        QTest::addColumn<bool>("out");
        QTest::addColumn<int>("ms"); // into the slide
        QTest::addColumn<double>("share");
        QTest::newRow("in: starts just out of view") << false << 0 << 0.0;
        QTest::newRow("in: fast at first") << false << 50 << 0.4047;
        QTest::newRow("in: 100 ms") << false << 100 << 0.6041;
        QTest::newRow("in: a quarter") << false << 250 << 0.8413;
        QTest::newRow("in: settling gently by half-way") << false << 500 << 0.9586;
        QTest::newRow("in: three quarters") << false << 750 << 0.9928;
        QTest::newRow("in: in place at one second") << false << 1000 << 1.0;
        QTest::newRow("out: leaves slowly") << true << 250 << 0.9928;
        QTest::newRow("out: half-way") << true << 500 << 0.9586;
        QTest::newRow("out: then fast") << true << 900 << 0.6041;
        QTest::newRow("out: 950 ms") << true << 950 << 0.4047;
        QTest::newRow("out: out of view at one second") << true << 1000 << 0.0;
    }
    void slidesFollowTheEaseOutCurve()
    {
        QFETCH(bool, out);
        QFETCH(int, ms);
        QFETCH(double, share);
        SteppedAnimationClock clock;
        // The product's own timings: its display time runs on the real clock, so the slide out
        // begins once a real second is up, on the stepped clock's current moment.
        QPointer<ToastBar> bar = raiseToastBar(m_context, ToastKind::Information, _short);
        clock.begin();
        const int travel = _windowHeight - _restY(bar);
        const auto shareOfTheWay = [&] { return double(_windowHeight - bar->y()) / travel; };
        if (out) {
            clock.step(1000);
            QVERIFY(_inPlace(bar));
            QTRY_VERIFY_WITH_TIMEOUT(bar.isNull() || !_inPlace(bar), _patience);
            QVERIFY(bar);
            clock.begin();
            QCOMPARE(bar->y(), _restY(bar)); // it has not moved yet
        }
        clock.step(ms);
        if (out && ms == 1000) {
            QVERIFY(bar.isNull() || bar->isHidden());
            return;
        }
        QVERIFY(bar);
        // A pixel either way, for the rounding to whole pixels.
        QVERIFY2(std::abs(shareOfTheWay() - share) <= 1.0 / travel,
                 qPrintable(
                     u"%1 of the way at %2 ms, not %3"_qs.arg(shareOfTheWay()).arg(ms).arg(share)));
        QCOMPARE(_inPlace(bar), !out && ms == 1000);
    }

    void newerBarCoversOlderWhichVanishesAtOnce()
    {
        QElapsedTimer clock;
        clock.start();
        raiseToastBar(m_context, ToastKind::Information,
                      u"Abriendo archivo de configuración..."_qs);
        raiseToastBar(m_context, ToastKind::Error, u"El validador está detenido"_qs);
        const auto bars = _bars(m_window.get());
        QCOMPARE(bars.size(), 2);
        QPointer<ToastBar> older = bars[0]->kind() == ToastKind::Information ? bars[0] : bars[1];
        QPointer<ToastBar> newer = older == bars[0] ? bars[1] : bars[0];
        const int olderRest = _restY(older);
        Track olderTrack(older, clock);
        Track newerTrack(newer, clock);

        // Where both bars lie once nearly in place.
        QTRY_VERIFY_WITH_TIMEOUT(newer->y() < _restY(newer) + 5, _patience);
        const QPoint overlap = newer->geometry().center();
        QCOMPARE(m_window->childAt(overlap), newer.data());

        QTRY_VERIFY_WITH_TIMEOUT(older.isNull() && newer.isNull(), _patience);
        QVERIFY(olderTrack.hiddenAt < newerTrack.hiddenAt);
        // The older one vanished from its place; the newer one slid out of view.
        QCOMPARE(olderTrack.samples.last().y, olderRest);
        QCOMPARE(newerTrack.samples.last().y, _windowHeight);
        QVERIFY(newerTrack.hiddenAt - olderTrack.hiddenAt >= 500);
    }

    // A restart's notice raised just after the loss that caused it, on the product's timings:
    // the red bar is read, then slides out, and only then the amber one comes. One raised
    // once the error's display time is up shows at once, over the error sliding out.
    void informationWaitsForAnErrorToSlideOut_data()
    {
        QTest::addColumn<bool>("duringDisplayTime");
        QTest::newRow("raised while the error shows: waits") << true;
        QTest::newRow("raised while the error slides out: at once") << false;
    }
    void informationWaitsForAnErrorToSlideOut()
    {
        QFETCH(bool, duringDisplayTime);
        SteppedAnimationClock clock;
        QPointer<ToastBar> error = raiseToastBar(m_context, ToastKind::Error,
                                                 u"El validador se detuvo inesperadamente"_qs);
        clock.begin();
        clock.step(300);
        QPointer<ToastBar> info;
        const auto raiseInfo = [&] {
            info = raiseToastBar(m_context, ToastKind::Information, u"Iniciano validador..."_qs);
            clock.begin();
        };
        if (duringDisplayTime)
            raiseInfo();
        clock.step(700);
        QVERIFY(_inPlace(error));
        // The error's display second runs on the real clock.
        QTRY_VERIFY_WITH_TIMEOUT(!_inPlace(error), _patience);
        clock.begin();
        if (!duringDisplayTime) {
            raiseInfo();
            QVERIFY(!info->isWaiting());
            QVERIFY(info->isVisible());
            clock.step(500);
            QVERIFY(error && error->isVisible());
            QCOMPARE(m_window->childAt(info->geometry().center()), info.data());
            return;
        }
        clock.step(500);
        QVERIFY(error && error->isVisible());
        QVERIFY(info->isWaiting());
        QVERIFY(info->isHidden());
        QCOMPARE(m_window->childAt(error->geometry().center()), error.data());

        // Out of view: gone, and the information begins its own course just below the edge.
        clock.step(500);
        QVERIFY(error.isNull() || error->isHidden());
        QVERIFY(!info->isWaiting());
        QVERIFY(info->isVisible());
        QCOMPARE(info->y(), _windowHeight);
        clock.begin();
        clock.step(1000);
        QVERIFY(_inPlace(info));
        QTRY_VERIFY_WITH_TIMEOUT(!_inPlace(info), _patience);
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
        // On a clock of the test's, the bar is caught on its way however slow the machine.
        SteppedAnimationClock clock;
        QPointer<ToastBar> bar =
            raiseToastBar(m_context, ToastKind::Information, _short, _heldInPlace);
        clock.begin();
        clock.step(waitInPlace ? 1000 : 500);
        QCOMPARE(_inPlace(bar), waitInPlace);

        // Near the bar's upper edge, so the drag stays inside the window.
        const QPoint start = bar->geometry().topLeft() + QPoint(bar->width() / 2, 8);
        QVERIFY(start.y() + drag < _windowHeight);
        const int before = bar->y();
        QTest::mousePress(m_window->windowHandle(), Qt::LeftButton, {}, start);
        QTest::mouseMove(m_window->windowHandle(), start + QPoint(0, drag));
        if (waitInPlace)
            QCOMPARE(bar->y(), before + drag); // follows the finger
        else
            QCOMPARE(bar->y(), before); // keeps its own course, which the held clock holds
        QTest::mouseRelease(m_window->windowHandle(), Qt::LeftButton, {}, start + QPoint(0, drag));

        // Time for the rest of the slide, the spring back or the dismissal, and no more: the
        // display time is far off.
        clock.begin();
        clock.step(1000);
        if (dismissed) {
            QVERIFY(bar.isNull() || bar->isHidden());
        } else {
            QVERIFY(_inPlace(bar));
            QCOMPARE(bar->y(), _restY(bar));
        }
    }

    void barTakesOnlyItsOwnArea()
    {
        QPushButton above(u"arriba"_qs, m_window.get());
        above.setGeometry(0, 0, _windowWidth, 50);
        QPushButton below(u"abajo"_qs, m_window.get());
        below.setGeometry(0, _windowHeight - 100, _windowWidth, 100);
        above.show();
        below.show();
        QSignalSpy aboveClicks(&above, &QPushButton::clicked);
        QSignalSpy belowClicks(&below, &QPushButton::clicked);
        auto *bar = raiseToastBar(m_context, ToastKind::Error, _short, _heldInPlace);
        QTRY_VERIFY_WITH_TIMEOUT(_inPlace(bar), _patience);

        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, QPoint(100, 25));
        QCOMPARE(aboveClicks.size(), 1);
        // The 10-pixel margin beside the bar belongs to the control below.
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {},
                          QPoint(5, bar->geometry().center().y()));
        QCOMPARE(belowClicks.size(), 1);
        // A click on the bar does nothing, neither to the bar nor through it.
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, bar->geometry().center());
        QCOMPARE(belowClicks.size(), 1);
        QVERIFY(_inPlace(bar));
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
            auto *overlay = new QWidget(onWindow ? m_window.get() : m_context->parentWidget());
            overlay->setGeometry(0, 0, _windowWidth, _windowHeight);
            overlay->setAutoFillBackground(true);
            overlay->setPalette(QPalette(Qt::black));
            overlay->show();
            return overlay;
        };
        QWidget *overlay = addedLater ? nullptr : makeOverlay();
        auto *bar = raiseToastBar(m_context, ToastKind::Information, _short, _heldInPlace);
        QTRY_VERIFY_WITH_TIMEOUT(_inPlace(bar), _patience);
        if (addedLater)
            overlay = makeOverlay();
        if (raisedLater)
            overlay->raise();

        const QPoint inBar = bar->geometry().topLeft() + QPoint(bar->width() / 2, 4);
        QTRY_COMPARE(m_window->childAt(inBar), bar);
        QCOMPARE(m_window->grab().toImage().pixelColor(inBar), bar->barColour());
    }

    void barIsAnnouncedToScreenReaders()
    {
        QList<QAccessibleEvent *> events;
        _accessibleEvents = &events;
        const auto previous = QAccessible::installUpdateHandler(&_recordAccessibleEvent);
        QAccessible::setActive(true);
        raiseToastBar(m_context, ToastKind::Error, _short);
        QAccessible::installUpdateHandler(previous);
        _accessibleEvents = nullptr;

        auto *bar = _bars(m_window.get()).value(0);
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

    void noticesReachTheirReceiverWhileItLasts()
    {
        // A notifier made for a receiver hands it every notice, in order.
        class Receiver final : public QWidget
        {
        public:
            void take(NoticeKind kind, const QString &text)
            {
                heard << (kind == NoticeKind::Error ? u"error: "_qs : u"info: "_qs) + text;
            }
            QStringList heard;
        };
        auto receiver = std::make_unique<Receiver>();
        const Notifier notifier = notifierOf(receiver.get(), &Receiver::take);
        notifier.showInformation(_short);
        notifier.showError(_long);
        QCOMPARE(receiver->heard, (QStringList{u"info: "_qs + _short, u"error: "_qs + _long}));

        // The receiver may be gone when an operation ends (the window closed meanwhile), and
        // a notifier may have none: the notice reaches no one and draws nothing.
        receiver.reset();
        const auto widgets = QApplication::allWidgets().size();
        notifier.showError(_short);
        Notifier().showInformation(_short);
        // No bar anywhere: not even a widget more.
        QCOMPARE(QApplication::allWidgets().size(), widgets);
    }

    void nothingTicksOnceBarsAreGone()
    {
        WatchedAnimationClock clock;
        raiseToastBar(m_context, ToastKind::Information, _short);
        raiseToastBar(m_context, ToastKind::Error, _long);
        QPointer<ToastBar> swiped =
            raiseToastBar(m_context, ToastKind::Information, _short, _heldInPlace);
        QTRY_VERIFY_WITH_TIMEOUT(_inPlace(swiped), _patience);
        const QPoint start = swiped->geometry().topLeft() + QPoint(swiped->width() / 2, 8);
        QTest::mousePress(m_window->windowHandle(), Qt::LeftButton, {}, start);
        QTest::mouseMove(m_window->windowHandle(), start + QPoint(0, 40));
        QTest::mouseRelease(m_window->windowHandle(), Qt::LeftButton, {}, start + QPoint(0, 40));
        QTRY_VERIFY_WITH_TIMEOUT(_bars(m_window.get()).isEmpty(), _patience);

        // The animation system stops its clock a few posted calls after the last animation has
        // gone with its bar.
        for (int turn = 0; turn < 5; ++turn) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        QVERIFY2(!clock.isRunning(), "the animation system's clock has stopped");
        // Nor is any timer of the window left running: no display time, no slide.
        QObjectList objects{m_window.get()};
        for (QObject *child : m_window->findChildren<QObject *>())
            objects << child;
        for (QObject *object : objects)
            QVERIFY2(QAbstractEventDispatcher::instance()->registeredTimers(object).isEmpty(),
                     object->metaObject()->className());
    }
};

QTEST_MAIN(TestToast)
#include "test_toast.moc"
