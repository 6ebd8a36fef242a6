#pragma once

// The panel's only screen: the server's status, the power button, the five action buttons
// and the busy overlay, drawn from the running flag and the busy flag.

#include "base/notifier.h"
#include "base/result.h"
#include "utils/server/start.h"
#include "utils/server/supervisor.h"
#include "utils/server/update.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class BackgroundUpdater;
class BusyOverlay;
class IconButton;
class MainButton;
class SecondaryButton;
class StatusPill;

// Server control as the screen uses it. The product's are the real operations; tests hand
// in doubles of their own, to hold a start or an update at will, or the real ones with
// shorter waits. Every member is set. A start and an update tell the screen how the
// downloads of their updates go through the sink that it hands them.
struct ServerControl
{
    std::function<QCoro::Task<bool>(QObject *context, LaunchSink onLaunched,
                                    UpdateProgressSink onUpdateProgress)>
        start;
    std::function<QCoro::Task<void>()> stop;
    std::function<QCoro::Task<bool>(QObject *context, UpdateProgressSink onProgress)> update;
    // Whether the running server answers, within the given time: the health check.
    std::function<QCoro::Task<Result<void>>(std::chrono::milliseconds timeout)> checkAnswer;
    // The waits of the supervision of a started server (and, in the real operations, of
    // the start itself).
    ServerSettings settings = ServerSettings::fromBuild();

    static ServerControl real(const ServerSettings &settings = ServerSettings::fromBuild());
};

// Also the notifier of the operations it starts: their notices appear over its window.
class HomeScreen final : public QWidget, public Notifier
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomeScreen)
public:
    explicit HomeScreen(QWidget *parent = nullptr, ServerControl control = ServerControl::real());

    bool running() const { return m_running; }
    bool busy() const { return m_busy; }
    // What happens between starts: losses, and the waits before the next try.
    const ServerSupervisor *supervisor() const { return m_supervisor; }

    // The handle through which operations started here show their notifications.
    QObject *context() { return this; }

    // The power button's action, for the other places that offer it (the tray's menu).
    void pressPower() { onPowerPressed(); }

    void showInformation(const QString &text) override;
    void showError(const QString &text) override;

Q_SIGNALS:
    // After every change of either flag, as the screen redraws.
    void flagsChanged(bool running, bool busy);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Only the screen's own actions move its flags.
    void setRunning(bool running);
    void setBusy(bool busy);
    void setFlags(bool running, bool busy);
    void redraw();
    // Where the downloads of the updates that this screen began are shown.
    UpdateProgressSink updateProgressSink();

    // The controls' actions.
    void onPowerPressed();
    void onClientsPressed();
    void onAdminPressed();
    void onConfigPressed();
    void onLogsPressed();
    void onUpdatePressed();

    void automaticStart();
    QCoro::Task<void> start(ServerSupervisor::StartBy by = ServerSupervisor::StartBy::Operator);
    QCoro::Task<void> stop();
    QCoro::Task<void> runUpdate();
    QCoro::Task<bool> swapInFetchedBuild();
    void reportUnexpected(const char *what);

    ServerControl m_control;
    ServerSupervisor *m_supervisor;
    BackgroundUpdater *m_backgroundUpdater;
    bool m_startBegun = false;

    bool m_running = false;
    bool m_busy = false;

    IconButton *m_power;
    StatusPill *m_pill;
    BusyOverlay *m_overlay;
};
