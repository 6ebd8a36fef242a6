#include "utils/toast.h"

#include "utils/toast_bar.h"

#include <QLoggingCategory>
#include <QWidget>

// What the operator was told, for a maintainer reading along: quiet unless switched on
// with QT_LOGGING_RULES="ardelo.window.notifications.debug=true".
Q_LOGGING_CATEGORY(lcNotifications, "ardelo.window.notifications", QtInfoMsg)

namespace {

void _raise(QWidget *context, ToastKind kind, const QString &text)
{
    qCDebug(lcNotifications).noquote()
        << (kind == ToastKind::Error ? "error:" : "information:") << text;
    // Without a window there is nothing to draw in; the feed still tells listeners.
    if (context)
        raiseToastBar(context, kind, text);
    Q_EMIT ToastFeed::instance().raised(context, kind, text);
}

} // namespace

ToastFeed::ToastFeed()
{
    // Listeners such as QSignalSpy and queued connections need the argument types by name.
    qRegisterMetaType<QWidget *>();
    qRegisterMetaType<ToastKind>();
}

ToastFeed &ToastFeed::instance()
{
    static ToastFeed feed;
    return feed;
}

void showToast(QWidget *context, const QString &text)
{
    _raise(context, ToastKind::Information, text);
}

void showErrorToast(QWidget *context, const QString &text)
{
    _raise(context, ToastKind::Error, text);
}
