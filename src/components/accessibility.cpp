#include "components/accessibility.h"

#include "components/status_pill.h"
#include "components/tap_box.h"

#include <QAccessibleWidget>

namespace {

// A tap box is a button: its name is its label, and pressing it runs its action, as a
// completed tap does.
class AccessibleTapBox final : public QAccessibleWidget
{
public:
    explicit AccessibleTapBox(TapBox *box) : QAccessibleWidget(box, QAccessible::Button) {}

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &actionName) override
    {
        if (actionName == pressAction())
            static_cast<TapBox *>(widget())->activate();
    }
};

QAccessibleInterface *accessibleControl(const QString &, QObject *object)
{
    if (auto *box = qobject_cast<TapBox *>(object))
        return new AccessibleTapBox(box);
    if (auto *pill = qobject_cast<StatusPill *>(object))
        return new QAccessibleWidget(pill, QAccessible::StaticText);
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
