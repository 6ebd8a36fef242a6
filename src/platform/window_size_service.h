#pragma once

// The desktop shell's window handling as a message channel: method calls with one argument
// each, answered later on the event loop, never while the caller waits. It serves the
// panel's one top-level window:
//
//   "setWindowTitle"  a text                      -> no value
//   "getWindowInfo"   no argument                 -> the window information map below
//   "setWindowFrame"  [left, top, width, height]  -> no value
//
// Window information: {"screen": map or null, "frame": frame, "scaleFactor": double} with
// the screen map {"frame": frame, "visibleFrame": frame, "scaleFactor": double}. A frame is
// a QVariantList of doubles, left, top, width, height, in the toolkit's logical pixels; the
// screen is the one that holds the window and is null when the system has none.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QWidget>

#include <functional>

namespace platform {

struct WindowSizeReply
{
    QVariant value;
    // Empty on success; otherwise why the shell could not carry out the request.
    QString error;

    bool ok() const { return error.isEmpty(); }
};

class WindowSizeService final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowSizeService)
public:
    using ReplyHandler = std::function<void(const WindowSizeReply &)>;

    explicit WindowSizeService(QObject *parent = nullptr);

    // The window the requests are about. Requests served while there is none fail.
    void setWindow(QWidget *window);

    // Sends a request and returns at once; `onReply`, when given, runs with the reply from
    // the event loop.
    void invokeMethod(const QString &method, const QVariant &argument = {},
                      ReplyHandler onReply = {});

Q_SIGNALS:
    // Each request at the moment it is sent, in sending order.
    void requestSent(const QString &method, const QVariant &argument);

private:
    WindowSizeReply _serve(const QString &method, const QVariant &argument);

    QPointer<QWidget> _window;
};

} // namespace platform
