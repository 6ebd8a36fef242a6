#pragma once

// The validator as the panel's views see it: the running flag and the busy flag, and the
// actions that move them (the automatic start, the power button, "Actualizar", the swap of
// a build fetched in the background), with the supervision of what those starts launch and
// the background updates while it watches. What the operations tell the operator leaves it
// as a signal. The application makes it; the window's screen and the tray icon draw from it
// and forward the operator's presses to it, and neither moves a flag itself. It knows no
// view: what it offers them (its state, the signals of its changes, its notices and the
// operator's commands) is what any other client could mirror.

#include "base/notifier.h"
#include "base/result.h"
#include "install/background_updater.h"
#include "install/update.h"
#include "server/controller_face.h"
#include "server/server_settings.h"
#include "server/start.h"
#include "server/supervisor.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

// The operations the controller runs on the server. The product's are the real ones; tests
// hand in doubles of their own, to hold a start or an update at will, or the real ones with
// shorter waits. Every member is set. A start and an update tell the operator through the
// notifier, and report how the downloads of their updates go through the callbacks, that
// the controller hands them. The swap of a build fetched in the background is a start too,
// told so by its `build`.
struct ServerOperations
{
    std::function<QCoro::Task<bool>(Notifier notifier, StartBuild build,
                                    LaunchedCallback onLaunched,
                                    UpdateProgressCallbacks onUpdateProgress)>
        start;
    std::function<QCoro::Task<void>()> stop;
    std::function<QCoro::Task<bool>(Notifier notifier, UpdateProgressCallbacks onProgress)> update;
    // Whether the running server answers, within the given time: the health check.
    std::function<QCoro::Task<Result<void>>(std::chrono::milliseconds timeout)> checkAnswer;
    // The waits of the supervision of a started server, and where the background updates
    // ask and fetch (in the real operations, the start's and the update's own).
    SupervisionSettings supervision{};
    UpdateSettings backgroundUpdate = UpdateSettings::fromBuild();
    // What the supervision and the background updates wait on and draw from: the system's
    // clocks, Qt's timers and QRandomGenerator::global(), or a test's clock that it moves.
    std::shared_ptr<TimeSource> time = TimeSource::system();
    Draw draw = systemDraw();

    static ServerOperations real(const StartSettings &settings = StartSettings::fromBuild(),
                                 const SupervisionSettings &supervision = {});
};

class ServerController final : public ControllerFace
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerController)
public:
    // The automatic start comes 500 ms after this is made.
    explicit ServerController(ServerOperations control = ServerOperations::real(),
                              QObject *parent = nullptr);

    bool running() const override { return m_running; }
    // True while a start or an update that this began is under way.
    bool busy() const override { return m_busy; }
    ServerSupervisor::State supervision() const override { return m_supervisor->state(); }
    BackgroundUpdater::State backgroundUpdate() const override
    {
        return m_backgroundUpdater->state();
    }
    std::optional<std::chrono::milliseconds> restartWait() const override
    {
        return m_supervisor->restartWait();
    }

    // The flag as it stands at the press decides, so a second press during a stop starts a
    // second stop.
    void pressPower() override;
    void pressUpdate() override;

private:
    // The only places the flags change: the actions below.
    void setFlags(bool running, bool busy);
    UpdateProgressCallbacks updateProgressCallbacks();

    void automaticStart();
    void start(ServerSupervisor::StartBy by = ServerSupervisor::StartBy::Operator);
    // What a start does before its call and after it ends; the call in between is
    // startCall's.
    void beginStart(ServerSupervisor::StartBy by);
    QCoro::Task<bool> startCall(StartBuild build = StartBuild::UpdateWhenNewer);
    void endStart(const Result<bool> &outcome);
    QCoro::Task<bool> swapInFetchedBuild();
    // Whether the new build answers once the swap's start has ended.
    QFuture<bool> beginSwap();
    void stop();
    void reportUnexpected(const QString &what);

    // The operations' way to the operator: this controller's notices, while it exists.
    Notifier m_notifier;
    ServerOperations m_operations;
    ServerSupervisor *m_supervisor;
    BackgroundUpdater *m_backgroundUpdater;
    bool m_startBegun = false;
    bool m_running = false;
    bool m_busy = false;
};
