#include "base/notifier.h"

#include <QLoggingCategory>

namespace {

// What the operator was told, for a maintainer reading along: quiet unless switched on
// with QT_LOGGING_RULES="ardelo.notifications.debug=true".
Q_LOGGING_CATEGORY(lcNotifications, "ardelo.notifications", QtInfoMsg)

} // namespace

void Notifier::show(NoticeKind kind, const QString &text) const
{
    const bool shown = m_receiver && m_receiver(kind, text);
    const char *what = kind == NoticeKind::Error ? "error:" : "information:";
    if (shown)
        qCDebug(lcNotifications).noquote() << what << text;
    else
        qCDebug(lcNotifications).noquote() << what << text << "(no screen to show it)";
}
