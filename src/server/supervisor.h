#pragma once

#include "base/notifier.h"
#include "base/result.h"
#include "base/time_source.h"
#include "server/server_process.h"
#include "server/server_settings.h"

#include <QCoroTask>
#include <QObject>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// Watches the server that the controller's last successful start launched, and brings it
// back when it ends or stops answering, so that a front desk can leave the panel alone. The
// controller keeps its running and busy flags; this keeps what happens between starts:
//
//   Idle        nothing to watch: before the first start, after the operator's stop, during
//               and after an update, after a failed start that the operator asked for
//   Starting    a start that the operator asked for is under way
//   Watching    that start succeeded: its server's end is heard, its answer checked
//   Recovering  the server stopped answering and is being ended
//   Waiting     the server was lost, or a start the panel began by itself failed; a
//               restart is due when the schedule's wait is over
//   Restarting  a start that the panel began by itself (at launch, or when a wait is
//               over) is under way
//
//   from                  event                                  to
//   any                   the operator's start begins            Starting
//   any                   the panel's own start begins           Restarting
//   Starting              the start succeeded                    Watching
//   Starting              the start failed                       Idle
//   Restarting            the start succeeded                    Watching
//   Restarting            the start failed                       Waiting, next wait
//   Watching              the server ended                       Waiting, next wait
//   Watching              checks missed in a row                 Recovering
//   Recovering            the stop has ended it                  Waiting, next wait
//   any                   the operator's stop, an update         Idle
//   Waiting               the wait is over                       (restartDue: a start begins)
//
// A loss after a run of at least the healthy run's length begins a new row of waits. A
// start the panel began by itself is never given up on, so that a front desk whose first
// start at login fails (the network not up yet) gets its validator once it can; one the
// operator asked for that fails stays stopped, as the operator then knows.
class ServerSupervisor final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServerSupervisor)
public:
    enum class State
    {
        Idle,
        Starting,
        Watching,
        Recovering,
        Waiting,
        Restarting
    };
    Q_ENUM(State)

    // Ends every copy of the server, as the operator's stop does.
    using Stop = std::function<QCoro::Task<void>()>;
    // Asks the server whether it answers, within the given time.
    using Check = std::function<QCoro::Task<Result<void>>(std::chrono::milliseconds)>;

    // `notifier` tells the operator of losses and waits. A run's length is told by `time`'s
    // steady clock, and its two timers, made by `time`, are its children, "healthCheckTimer"
    // and "restartTimer": the system's, or a test's clock.
    ServerSupervisor(Notifier notifier, const SupervisionSettings &settings, Stop stop, Check check,
                     QObject *parent = nullptr,
                     std::shared_ptr<TimeSource> time = TimeSource::system());

    // Who began a start: the operator (the power button, wherever it is offered), or the
    // panel by itself (the start at launch, and every restart that a wait ends in).
    enum class StartBy
    {
        Operator,
        Panel
    };

    State state() const { return m_state; }
    // While Waiting: how long until the restart is due; otherwise nothing.
    std::optional<std::chrono::milliseconds> restartWait() const;
    // While Watching: the watched server's process id, and how long it has run since the
    // start that launched it answered; otherwise nothing.
    std::optional<qint64> watchedProcessId() const;
    std::optional<std::chrono::milliseconds> runningFor() const;
    // Health checks missed in a row by the watched server, so far.
    int missedChecks() const { return m_state == State::Watching ? m_misses : 0; }
    // The restarts begun after a wait (a lost server, a failed start of the panel's own)
    // within the last `span`.
    int restartsWithin(std::chrono::milliseconds span) const;

    // What the controller tells it, in this order for each start: startBegun, launched
    // for each server the start launches, then startEnded; stoppedByOperator at any time.
    void startBegun(StartBy by = StartBy::Operator);
    void launched(const LaunchedServerHandle &server);
    void startEnded(bool started);
    void stoppedByOperator();

Q_SIGNALS:
    // The server that ran is gone: the running flag clears.
    void serverLost();
    // The wait is over: start the server as the power button does.
    void restartDue();
    // After every change of state().
    void stateChanged(ServerSupervisor::State state);
    // A server that a start launched is watched (true), or no longer (false).
    void watchingChanged(bool watching);
    // A restart is due after `wait`.
    void restartWaitBegun(std::chrono::milliseconds wait);

private:
    void setState(State state);
    void watch();
    void unwatch();
    void onServerEnded(const QString &howItEnded);
    void checkHealth();
    void onHealthAnswer(const Result<void> &answered);
    void recover(const QString &lastMiss);
    void waitToRestart();

    Notifier m_notifier;
    SupervisionSettings m_settings;
    Stop m_stop;
    Check m_check;

    State m_state = State::Idle;
    // Told apart so that what a check or a stop hears after the state has moved on is
    // dropped: every watch and every leaving of it counts one more.
    quint64 m_watchNumber = 0;
    LaunchedServerHandle m_launched; // the last server the current start launched
    LaunchedServerHandle m_watched;
    QMetaObject::Connection m_endConnection;
    std::shared_ptr<TimeSource> m_time;
    std::optional<std::chrono::milliseconds> m_runSince; // the last successful start
    // The loss that the panel's own starts have been making good since, if any.
    std::optional<std::chrono::milliseconds> m_lostAt;
    int m_attempt = 0;       // in the current row of waits
    bool m_firstTry = false; // the start under way is the panel's own, with no row begun
    int m_misses = 0;
    bool m_checking = false;
    // When each restart of the last day began, on the steady clock, oldest first.
    std::deque<std::chrono::milliseconds> m_restarts;
    Timer *m_healthTimer;
    Timer *m_waitTimer;
};
