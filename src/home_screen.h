#pragma once

// The panel's only screen: the server's status, the power button, the five action buttons
// and the busy overlay, drawn from the running flag and the busy flag.

#include <QCoroTask>
#include <QWidget>

#include <functional>

class BusyOverlay;
class IconButton;
class MainButton;
class SecondaryButton;
class StatusPill;

// Server control as the screen uses it. The product's are the real operations; tests hand
// in their own to hold a start or an update at will, or none at all (an empty member
// leaves its action, and for `start` the automatic start too, without effect).
struct ServerControl
{
    std::function<QCoro::Task<bool>(QWidget *context)> start;
    std::function<QCoro::Task<void>()> stop;
    std::function<QCoro::Task<bool>(QWidget *context)> update;

    static ServerControl real();
};

class HomeScreen final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomeScreen)
public:
    explicit HomeScreen(QWidget *parent = nullptr, ServerControl control = ServerControl::real());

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

    void _automaticStart();
    QCoro::Task<void> _start();
    QCoro::Task<void> _stop();
    QCoro::Task<void> _update();
    void _reportUnexpected(const char *what);

    ServerControl _control;
    bool _startBegun = false;

    bool _running = false;
    bool _busy = false;

    IconButton *_power;
    StatusPill *_pill;
    BusyOverlay *_overlay;
};
