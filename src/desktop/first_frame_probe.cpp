/*
 * Puts a one-shot event filter on the window when the environment asks for it; the first paint
 * event queues a call that prints the time, saves a picture if wanted and ends the event loop.
 */
#include "desktop/first_frame_probe.h"

#include "desktop/window_debug.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace {

class FirstPaint final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            // Later paints must not print a second line.
            watched->removeEventFilter(this);
            // Queued, so the painted frame has been handed to the screen by the time it runs.
            QMetaObject::invokeMethod(
                this,
                [window = QPointer<QWidget>(static_cast<QWidget *>(watched))] {
                    // Taken before the grab, so that saving the picture does not count as start-up
                    // time.
                    const auto now = std::chrono::steady_clock::now().time_since_epoch();
                    std::printf(
                        "first-frame-ns %lld\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
                    std::fflush(stdout);
                    const QString grabTo = qEnvironmentVariable("ARDELO_FIRST_FRAME_GRAB");
                    // The window may be gone by now; the time is printed and the program ends all
                    // the same.
                    if (window && !grabTo.isEmpty() &&
                        !window->screen()->grabWindow(window->winId()).save(grabTo))
                        qCWarning(windowLog) << "the first frame could not be saved to" << grabTo;
                    QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        }
        // Lets the window handle its paint event as usual.
        return false;
    }
};

} // namespace

void exitOnFirstFrameIfAsked(QWidget *window)
{
    if (qEnvironmentVariable("ARDELO_BENCH_EXIT_ON_FIRST_FRAME") != QLatin1String("1"))
        return;
    window->installEventFilter(new FirstPaint(window));
}
