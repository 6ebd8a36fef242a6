#include "components/toast.h"

#include "components/toast_bar.h"

#include <QWidget>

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

void raiseToast(QWidget *context, ToastKind kind, const QString &text)
{
    raiseToastBar(context, kind, text);
    Q_EMIT ToastFeed::instance().raised(context, kind, text);
}
