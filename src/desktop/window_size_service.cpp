/*
 * Answers window requests by queuing each as a lambda on the service's event loop, so that no
 * handler runs before its request has returned. The window is looked up when the lambda runs: one
 * set or destroyed in between decides whether the reply is a success or a failure.
 */
#include "desktop/window_size_service.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

QRectF frameOf(const QRect &rect)
{
    return {rect};
}

QString noWindow(const char *method)
{
    return QStringLiteral("no window to serve ") + QLatin1String(method);
}

} // namespace

WindowSizeService::WindowSizeService(QObject *parent) : QObject(parent) {}

void WindowSizeService::setWindow(QWidget *window)
{
    m_window = window;
}

void WindowSizeService::later(std::function<void()> serve)
{
    // With this as context, Qt drops calls still pending when the service is destroyed: their
    // handlers never run, and the captured this stays valid.
    QMetaObject::invokeMethod(this, std::move(serve), Qt::QueuedConnection);
}

void WindowSizeService::setWindowTitle(const QString &title, ReplyHandler onReply)
{
    later([this, title, onReply = std::move(onReply)] {
        Result<void> reply;
        if (m_window)
            m_window->setWindowTitle(title);
        else
            reply = Result<void>::failure(noWindow("setWindowTitle"));
        if (onReply)
            onReply(reply);
    });
}

void WindowSizeService::getWindowInfo(InfoHandler onReply)
{
    later([this, onReply = std::move(onReply)] {
        if (onReply)
            onReply(m_window ? Result<WindowInfo>(windowInfo())
                             : Result<WindowInfo>::failure(noWindow("getWindowInfo")));
    });
}

// Dereferences m_window unchecked, so call it only after testing the window, as getWindowInfo
// does.
WindowInfo WindowSizeService::windowInfo() const
{
    WindowInfo info;
    QScreen *screen = m_window->screen();
    if (screen && !QGuiApplication::screens().isEmpty())
        info.screen = ScreenInfo{frameOf(screen->geometry()), frameOf(screen->availableGeometry()),
                                 double(screen->devicePixelRatio())};
    info.frame = frameOf(m_window->frameGeometry());
    info.scaleFactor = double(m_window->devicePixelRatio());
    return info;
}

void WindowSizeService::setWindowFrame(const QRectF &frame, ReplyHandler onReply)
{
    later([this, frame, onReply = std::move(onReply)] {
        Result<void> reply;
        if (!m_window) {
            reply = Result<void>::failure(noWindow("setWindowFrame"));
        } else if (!isWellFormed(frame)) {
            // Refused before any rounding, because lround has no defined result for NaN or
            // infinity.
            reply = Result<void>::failure(QStringLiteral("setWindowFrame takes finite numbers"));
        } else {
            // The toolkit places windows on whole pixels: the position is that of the
            // window's outer frame and the size that of its content.
            m_window->move(int(std::lround(frame.x())), int(std::lround(frame.y())));
            // Halves round away from zero: a width of 640.5 becomes 641. Position and size are
            // rounded separately, so the right edge can land a pixel off the rounded sum.
            m_window->resize(int(std::lround(frame.width())), int(std::lround(frame.height())));
        }
        if (onReply)
            onReply(reply);
    });
}
