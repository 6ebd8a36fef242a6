#include "server/server_controller.h"

#include "server/answer_check.h"
#include "server/server.h"
#include "validator/server_debug.h"

#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <QCoroFuture>

#include <exception>

namespace {

constexpr std::chrono::milliseconds automaticStartDelay{500};

const QString unexpectedText = QStringLiteral("Error inesperado, intente nuevamente");

// The call's outcome, or the text of the exception it ended in: whatever happens inside
// server control, the action that began the call ends and clears its flags.
template <typename T> QCoro::Task<Result<T>> caught(QCoro::Task<T> call)
{
    try {
        co_return co_await std::move(call);
    } catch (const std::exception &error) {
        co_return Result<T>::failure(QString::fromLocal8Bit(error.what()));
    }
}

QCoro::Task<Result<void>> caught(QCoro::Task<void> call)
{
    try {
        co_await std::move(call);
        co_return Result<void>();
    } catch (const std::exception &error) {
        co_return Result<void>::failure(QString::fromLocal8Bit(error.what()));
    }
}

} // namespace

ServerOperations ServerOperations::real(const StartSettings &settings,
                                        const SupervisionSettings &supervision)
{
    return {
        [settings](Notifier notifier, StartBuild build, LaunchedCallback onLaunched,
                   UpdateProgressCallbacks onUpdateProgress) {
            return startServer(std::move(notifier), settings, std::move(onLaunched),
                               std::move(onUpdateProgress), build);
        },
        [] { return stopServer(); },
        [update = settings.update](Notifier notifier, UpdateProgressCallbacks onProgress) {
            return updateApp(std::move(notifier), update, std::move(onProgress));
        },
        [checks = std::make_shared<ServerAnswerChecks>()](std::chrono::milliseconds timeout) {
            return checks->check(timeout);
        },
        supervision,
        settings.update,
    };
}

ServerController::ServerController(ServerOperations control, QObject *parent)
    : ControllerFace(parent), m_notifier(notifierOf(this, &ServerController::noticeRaised)),
      m_operations(std::move(control)),
      m_supervisor(new ServerSupervisor(m_notifier, m_operations.supervision, m_operations.stop,
                                        m_operations.checkAnswer, this, m_operations.time)),
      m_backgroundUpdater(new BackgroundUpdater(
          m_operations.backgroundUpdate, [this] { return swapInFetchedBuild(); }, this,
          m_operations.time, m_operations.draw))
{
    // A server lost while it ran: the running flag follows at once, and the supervisor
    // decides when it is started again, the same way as the power button starts it.
    connect(m_supervisor, &ServerSupervisor::serverLost, this, [this] { setFlags(false, m_busy); });
    connect(m_supervisor, &ServerSupervisor::restartDue, this, [this] {
        if (!m_busy && !m_running)
            start(ServerSupervisor::StartBy::Panel);
    });
    connect(m_supervisor, &ServerSupervisor::stateChanged, this,
            &ServerController::supervisionChanged);
    connect(m_supervisor, &ServerSupervisor::restartWaitBegun, this,
            &ServerController::restartWaitBegun);
    // Background updates run while a healthy validator is watched.
    connect(m_supervisor, &ServerSupervisor::watchingChanged, m_backgroundUpdater,
            &BackgroundUpdater::setWatching);
    connect(m_backgroundUpdater, &BackgroundUpdater::stateChanged, this,
            &ServerController::backgroundUpdateChanged);
    connect(m_backgroundUpdater, &BackgroundUpdater::progressed, this,
            &ServerController::backgroundFetchProgressed);

    // Precise: a coarse timer may fire a twentieth early, and the start waits 500 ms.
    QTimer::singleShot(automaticStartDelay, Qt::PreciseTimer, this, [this] { automaticStart(); });
}

void ServerController::setFlags(bool running, bool busy)
{
    const bool runningChanged = m_running != running;
    const bool busyChanged = m_busy != busy;
    m_running = running;
    m_busy = busy;
    if (runningChanged)
        Q_EMIT this->runningChanged(m_running);
    if (busyChanged)
        Q_EMIT this->busyChanged(m_busy);
    if (runningChanged || busyChanged)
        Q_EMIT flagsChanged(m_running, m_busy);
}

UpdateProgressCallbacks ServerController::updateProgressCallbacks()
{
    // An update may outlive the controller (the window closed meanwhile).
    const QPointer<ServerController> controller(this);
    return {
        [controller] {
            if (controller)
                Q_EMIT controller->updateProgressCleared();
        },
        [controller](const DownloadProgress &progress) {
            if (controller)
                Q_EMIT controller->updateProgressed(progress);
        },
    };
}

void ServerController::pressPower()
{
    // While a start or an update runs, the screen's overlay holds every control; a press
    // from any other view is refused the same way.
    if (m_busy)
        return;
    if (m_running)
        stop();
    else
        start();
}

void ServerController::pressUpdate()
{
    if (m_busy)
        return;
    // The update ends the running server, so the status turns to stopped at once, and it
    // stays stopped afterwards: no restart follows.
    m_supervisor->stoppedByOperator();
    setFlags(false, true);
    QCoro::connect(caught(m_operations.update(m_notifier, updateProgressCallbacks())), this,
                   [this](const Result<bool> &updated) {
                       if (!updated)
                           reportUnexpected(updated.error());
                       setFlags(m_running, false);
                   });
}

void ServerController::automaticStart()
{
    // The operator may have pressed the power button first; one start is enough.
    if (m_startBegun || m_busy || m_running)
        return;
    start(ServerSupervisor::StartBy::Panel);
}

// The actions below go on after the press has returned, each call's end only while this
// controller still exists: one whose window has closed meanwhile is not told.

void ServerController::start(ServerSupervisor::StartBy by)
{
    beginStart(by);
    QCoro::connect(caught(startCall()), this,
                   [this](const Result<bool> &outcome) { endStart(outcome); });
}

void ServerController::beginStart(ServerSupervisor::StartBy by)
{
    m_startBegun = true;
    m_supervisor->startBegun(by);
    setFlags(m_running, true);
}

QCoro::Task<bool> ServerController::startCall(StartBuild build)
{
    // A start may launch more than one server: the supervisor, while it is there, hears of
    // each, and watches the last.
    const QPointer<ServerSupervisor> supervisor(m_supervisor);
    const LaunchedCallback onLaunched = [supervisor](const LaunchedServerHandle &server) {
        if (supervisor)
            supervisor->launched(server);
    };
    return m_operations.start(m_notifier, build, onLaunched, updateProgressCallbacks());
}

void ServerController::endStart(const Result<bool> &outcome)
{
    if (!outcome)
        reportUnexpected(outcome.error());
    const bool started = outcome && *outcome;
    setFlags(started, false);
    m_supervisor->startEnded(started);
}

// The swap of a build fetched in the background, in the maintenance window: the start's own
// sequence under the overlay, which moves the fetched pair into place while the server is
// down instead of asking the service.
QCoro::Task<bool> ServerController::swapInFetchedBuild()
{
    if (m_busy || !m_running)
        co_return false;
    const QFuture<bool> answered = beginSwap();
    co_await QFuture<void>(answered);
    co_return answered.resultCount() > 0 && answered.result();
}

// The window may close during the swap, and this controller with it: the start's end then
// reaches nobody, and the promise it would have kept goes unkept, which ends the swap's wait
// all the same.
QFuture<bool> ServerController::beginSwap()
{
    // Nobody asked for this start: its end is the swap's, not a loss to recover from, and one
    // that fails is tried again as any other of the panel's.
    beginStart(ServerSupervisor::StartBy::Panel);
    auto answered = std::make_shared<QPromise<bool>>();
    answered->start();
    QCoro::connect(caught(startCall(StartBuild::SwapInFetched)), this,
                   [this, answered](const Result<bool> &outcome) {
                       endStart(outcome);
                       answered->addResult(m_running);
                       answered->finish();
                   });
    return answered->future();
}

void ServerController::stop()
{
    // The operator's stop is final: nothing starts the server again until asked.
    m_supervisor->stoppedByOperator();
    QCoro::connect(caught(m_operations.stop()), this, [this](const Result<void> &stopped) {
        if (!stopped)
            reportUnexpected(stopped.error());
        setFlags(false, m_busy);
    });
}

void ServerController::reportUnexpected(const QString &what)
{
    qCWarning(lcServer).noquote() << "server action ended unexpectedly:" << what;
    m_notifier.showError(unexpectedText);
}
