/*
 * Answers named requests about one widget through the event loop. invokeMethod announces a request
 * at once and queues the work; when the loop reaches it, _serve picks the branch by method name,
 * checks the argument, reads or changes the window and returns the reply for the handler. The
 * window is looked up only then, so a request sent before setWindow can still succeed.
 */
#include "platform/window_size_service.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

QVariantList _frame(const QRect &rect)
{
    return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}

WindowSizeReply _failure(const QString &why)
{
    return {{}, why};
}

bool _isFiniteDouble(const QVariant &value)
{
    return value.typeId() == QMetaType::Double && std::isfinite(value.toDouble());
}

} // namespace

WindowSizeService::WindowSizeService(QObject *parent) : QObject(parent) {}

void WindowSizeService::setWindow(QWidget *window)
{
    // Not owned: the QPointer turns null when the widget is destroyed, and requests served after
    // that fail.
    _window = window;
}

void WindowSizeService::invokeMethod(const QString &method, const QVariant &argument,
                                     ReplyHandler onReply)
{
    Q_EMIT requestSent(method, argument);
    // With this as context, a request still queued when the service is destroyed is dropped and
    // its handler never runs.
    QMetaObject::invokeMethod(
        this,
        [this, method, argument, onReply = std::move(onReply)] {
            const WindowSizeReply reply = _serve(method, argument);
            if (onReply)
                onReply(reply);
        },
        Qt::QueuedConnection);
}

WindowSizeReply WindowSizeService::_serve(const QString &method, const QVariant &argument)
{
    if (!_window)
        return _failure(QStringLiteral("no window to serve ") + method);

    if (method == QLatin1String("setWindowTitle")) {
        if (argument.typeId() != QMetaType::QString)
            return _failure(QStringLiteral("setWindowTitle takes a text"));
        _window->setWindowTitle(argument.toString());
        return {};
    }

    if (method == QLatin1String("getWindowInfo")) {
        QVariantMap info;
        QScreen *screen = _window->screen();
        if (screen && !QGuiApplication::screens().isEmpty()) {
            info.insert(QStringLiteral("screen"),
                        QVariantMap{
                            {QStringLiteral("frame"), _frame(screen->geometry())},
                            {QStringLiteral("visibleFrame"), _frame(screen->availableGeometry())},
                            {QStringLiteral("scaleFactor"), double(screen->devicePixelRatio())},
                        });
        } else {
            info.insert(QStringLiteral("screen"), QVariant::fromValue(nullptr));
        }
        info.insert(QStringLiteral("frame"), _frame(_window->frameGeometry()));
        info.insert(QStringLiteral("scaleFactor"), double(_window->devicePixelRatio()));
        return {info, {}};
    }

    if (method == QLatin1String("setWindowFrame")) {
        const QVariantList frame = argument.toList();
        // The type is tested as well as the size, since toList() also converts a QStringList;
        // nothing moves unless all four values pass. Halves then round away from zero: 10.5 gives
        // 11, -10.5 gives -11.
        if (argument.typeId() != QMetaType::QVariantList || frame.size() != 4 ||
            !std::all_of(frame.begin(), frame.end(), _isFiniteDouble))
            return _failure(QStringLiteral("setWindowFrame takes four finite doubles"));
        // The toolkit places windows on whole pixels: the position is that of the window's
        // outer frame and the size that of its content.
        _window->move(int(std::lround(frame[0].toDouble())), int(std::lround(frame[1].toDouble())));
        _window->resize(int(std::lround(frame[2].toDouble())),
                        int(std::lround(frame[3].toDouble())));
        return {};
    }

    return _failure(QStringLiteral("unknown method ") + method);
}

} // namespace platform
