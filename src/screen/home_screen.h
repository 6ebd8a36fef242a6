#pragma once

// The panel's only screen: the server's status, the power button, the five action buttons
// and the busy overlay, drawn from the controller's running flag and busy flag, and the
// controller's notices as bars over its window. Presses of the power button and
// "Actualizar" go to the controller, which runs those operations; the four others run the
// openers of the validator's pages and configuration file, whose notices the screen shows
// too.

#include "base/notifier.h"
#include "server/controller_face.h"

#include <QWidget>

class BusyOverlay;
class IconButton;
class MainButton;
class SecondaryButton;
class StatusPill;

class HomeScreen final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomeScreen)
public:
    // Draws `controller`, which must outlive it.
    explicit HomeScreen(ControllerFace &controller, QWidget *parent = nullptr);

    // The validator's state and actions, which the tray offers as well.
    ControllerFace *controller() const { return m_controller; }

    // A notice over the screen's window: an amber bar for information, a red one for an
    // error.
    void showNotice(NoticeKind kind, const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void redraw();

    // The openers, which read the running flag as it stands at the press.
    void onClientsPressed();
    void onAdminPressed();
    void onConfigPressed();
    void onLogsPressed();

    ControllerFace *m_controller;
    // The openers' way to the operator: this screen's bars, while it exists.
    Notifier m_notifier;
    IconButton *m_power;
    StatusPill *m_pill;
    BusyOverlay *m_overlay;
};
