#pragma once

// The desktop shell's window handling, reached at start-up only: three requests, each
// answered later on the event loop, never while the caller waits. It serves the panel's
// one top-level window.

#include "base/result.h"
#include "desktop/window_info.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class WindowSizeService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowSizeService)
public:
    // A failed reply says why the shell could not carry out the request.
    using ReplyHandler = std::function<void(const Result<void> &)>;
    using InfoHandler = std::function<void(const Result<WindowInfo> &)>;

    explicit WindowSizeService(QObject *parent = nullptr);

    // The window the requests are about. Requests served while there is none fail.
    void setWindow(QWidget *window);

    // Each returns at once; the handler, when given, runs with the reply from the event loop.
    void setWindowTitle(const QString &title, ReplyHandler onReply = {});
    void getWindowInfo(InfoHandler onReply);
    // Moves the window's outer frame to the frame's position and gives its content the
    // frame's size. A frame with a number that is not finite fails.
    void setWindowFrame(const QRectF &frame, ReplyHandler onReply = {});

private:
    // Runs `serve` from the event loop, for the window as it is then.
    void later(std::function<void()> serve);
    WindowInfo windowInfo() const;

    QPointer<QWidget> m_window;
};
