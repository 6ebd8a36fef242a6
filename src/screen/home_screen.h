#pragma once

// The panel's only screen: the server's status, the power button, the five action buttons
// and the busy overlay, drawn from its controller's running flag and busy flag. Presses of
// the power button and "Actualizar" go to the controller; the four others open pages.

#include "base/notifier.h"
#include "server/server_controller.h"

#include <QWidget>

class BusyOverlay;
class IconButton;
class MainButton;
class SecondaryButton;
class StatusPill;

// What the status pill, and the tray's tooltip, say of the validator.
QString validatorStatusText(bool running);

// Also the notifier of the operations it starts: their notices appear over its window.
class HomeScreen final : public QWidget, public Notifier
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomeScreen)
public:
    explicit HomeScreen(QWidget *parent = nullptr, ServerControl control = ServerControl::real());

    // The validator's state and actions, which the tray offers as well.
    ServerController *controller() const { return m_controller; }

    void showInformation(const QString &text) override;
    void showError(const QString &text) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void redraw();

    // The openers, which read the running flag as it stands at the press.
    void onClientsPressed();
    void onAdminPressed();
    void onConfigPressed();
    void onLogsPressed();

    ServerController *m_controller;
    IconButton *m_power;
    StatusPill *m_pill;
    BusyOverlay *m_overlay;
};
