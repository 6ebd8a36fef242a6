/*
 * Gives each StatusPill a static-text accessibility interface through a factory registered with
 * Qt.
 */
#include "screen/accessibility.h"

#include "screen/status_pill.h"

#include <QAccessibleWidget>

namespace {

QAccessibleInterface *accessibleControl(const QString &, QObject *object)
{
    if (auto *pill = qobject_cast<StatusPill *>(object))
        return new QAccessibleWidget(pill, QAccessible::StaticText);
    // Null leaves the object to Qt's other factories.
    return nullptr;
}

} // namespace

void installAccessibleControls()
{
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleControl);
        return true;
    }();
    Q_UNUSED(installed);
}
