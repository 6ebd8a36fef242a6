#include "base/notifier.h"

#include <QLoggingCategory>
#include <QObject>

namespace {

// What the operator was told, for a maintainer reading along: quiet unless switched on
// with QT_LOGGING_RULES="ardelo.notifications.debug=true".
Q_LOGGING_CATEGORY(lcNotifications, "ardelo.notifications", QtInfoMsg)

void announce(const QObject *context, bool error, const QString &text)
{
    Notifier *notifier = notifierFor(context);
    if (!notifier) {
        qCDebug(lcNotifications).noquote()
            << (error ? "error:" : "information:") << text << "(no screen to show it)";
        return;
    }
    qCDebug(lcNotifications).noquote() << (error ? "error:" : "information:") << text;
    if (error)
        notifier->showError(text);
    else
        notifier->showInformation(text);
}

} // namespace

Notifier *notifierFor(const QObject *context)
{
    for (const QObject *object = context; object; object = object->parent())
        if (auto *notifier = dynamic_cast<Notifier *>(const_cast<QObject *>(object)))
            return notifier;
    return nullptr;
}

void showToast(const QObject *context, const QString &text)
{
    announce(context, false, text);
}

void showErrorToast(const QObject *context, const QString &text)
{
    announce(context, true, text);
}
