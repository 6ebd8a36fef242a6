/*
 * Times a launch from inside the process: an event filter waits for the window's first paint
 * event, then a queued call prints the steady clock's reading and ends the event loop with status
 * 0.
 */
#include "platform/window_first_frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <chrono>
#include <cstdio>

namespace platform {

namespace {

class FirstPaint final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            // Removed at the first paint, so that a repaint arriving before the loop ends cannot
            // queue a second line.
            watched->removeEventFilter(this);
            // Queued, so the painted frame has been handed to the screen by the time it runs.
            QMetaObject::invokeMethod(
                this,
                [] {
                    const auto now = std::chrono::steady_clock::now().time_since_epoch();
                    std::printf(
                        "first-frame-ns %lld\n",
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
                    std::fflush(stdout);
                    QCoreApplication::exit(0);
                },
                Qt::QueuedConnection);
        }
        // False lets the paint event go on to the widget, which still has to draw the frame.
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

} // namespace platform
