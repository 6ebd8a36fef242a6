#pragma once

// The panel's only screen: the server's status, the power button, the five action buttons
// and the busy overlay, drawn from the running flag and the busy flag.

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
    explicit HomeScreen(QWidget *parent = nullptr);

    bool running() const { return _running; }
    bool busy() const { return _busy; }
    void setRunning(bool running);
    void setBusy(bool busy);
    void setFlags(bool running, bool busy);

    // The handle through which operations started here show their notifications.
    QWidget *context() { return this; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void _redraw();

    // The controls' actions.
    void onPowerPressed();
    void onClientsPressed();
    void onAdminPressed();
    void onConfigPressed();
    void onLogsPressed();
    void onUpdatePressed();

    bool _running = false;
    bool _busy = false;

    IconButton *_power;
    StatusPill *_pill;
    BusyOverlay *_overlay;
};
