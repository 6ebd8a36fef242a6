#include "utils/toast.h"

ToastFeed &ToastFeed::instance()
{
    static ToastFeed feed;
    return feed;
}

void showToast(QWidget *context, const QString &text)
{
    Q_EMIT ToastFeed::instance().raised(context, ToastKind::Information, text);
}

void showErrorToast(QWidget *context, const QString &text)
{
    Q_EMIT ToastFeed::instance().raised(context, ToastKind::Error, text);
}
