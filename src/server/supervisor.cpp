#include "server/supervisor.h"

#include "log/events.h"
#include "log/log_records.h"
#include "validator/server_debug.h"
#include "validator/server_files.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

namespace {

// How far back the restarts are remembered for those who count them.
constexpr std::chrono::milliseconds restartMemory = std::chrono::hours(24);

const QString endedText = QStringLiteral("El validador se detuvo inesperadamente");
const QString notAnsweringText = QStringLiteral("El validador no responde");

QString waitText(std::chrono::milliseconds wait)
{
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
    return QStringLiteral("Nuevo intento en %1 s").arg(seconds);
}

} // namespace

ServerSupervisor::ServerSupervisor(Notifier notifier, const SupervisionSettings &settings,
                                   Stop stop, Check check, QObject *parent,
                                   std::shared_ptr<TimeSource> time)
    : QObject(parent), m_notifier(std::move(notifier)), m_settings(settings),
      m_stop(std::move(stop)), m_check(std::move(check)), m_time(std::move(time)),
      // A coarse timer is right for both: a check or a restart a little late costs nothing,
      // and it lets the system bundle the panel's wake-ups while it sits idle for hours.
      m_healthTimer(m_time->timer(this, Qt::CoarseTimer, true)),
      m_waitTimer(m_time->timer(this, Qt::CoarseTimer, false))
{
    m_healthTimer->setObjectName(QStringLiteral("healthCheckTimer"));
    m_waitTimer->setObjectName(QStringLiteral("restartTimer"));
    connect(m_healthTimer, &Timer::timeout, this, [this] { checkHealth(); });
    connect(m_waitTimer, &Timer::timeout, this, [this] {
        if (m_state == State::Waiting)
            Q_EMIT restartDue();
    });
}

void ServerSupervisor::setState(State state)
{
    if (m_state == state)
        return;
    qCDebug(lcServer) << "supervision:" << m_state << "->" << state;
    const bool wasWatching = m_state == State::Watching;
    m_state = state;
    Q_EMIT stateChanged(m_state);
    if (wasWatching != (state == State::Watching))
        Q_EMIT watchingChanged(state == State::Watching);
}

std::optional<std::chrono::milliseconds> ServerSupervisor::restartWait() const
{
    if (m_state != State::Waiting || !m_waitTimer->isActive())
        return std::nullopt;
    return m_waitTimer->remaining();
}

std::optional<qint64> ServerSupervisor::watchedProcessId() const
{
    if (m_state != State::Watching || !m_watched || m_watched->processId() == 0)
        return std::nullopt;
    return m_watched->processId();
}

std::optional<std::chrono::milliseconds> ServerSupervisor::runningFor() const
{
    if (m_state != State::Watching || !m_runSince)
        return std::nullopt;
    return m_time->steadyNow() - *m_runSince;
}

int ServerSupervisor::restartsWithin(std::chrono::milliseconds span) const
{
    const auto since = m_time->steadyNow() - span;
    return int(std::count_if(m_restarts.begin(), m_restarts.end(),
                             [since](std::chrono::milliseconds at) { return at > since; }));
}

void ServerSupervisor::startBegun(StartBy by)
{
    // The panel's own start at the end of a wait is a restart; its start at launch, the
    // swap of a fetched build and the operator's starts are not.
    if (by == StartBy::Panel && m_state == State::Waiting) {
        const auto now = m_time->steadyNow();
        m_restarts.push_back(now);
        // Kept for a day at most, which the waits between restarts keep to a few thousand.
        while (now - m_restarts.front() > restartMemory)
            m_restarts.pop_front();
    }
    // A start ends every copy first: nothing that happens to the old server is news now.
    m_waitTimer->stop();
    unwatch();
    m_launched.reset();
    m_firstTry = by == StartBy::Panel && m_state == State::Idle;
    // The operator's start is a start of its own, whatever was lost before it.
    if (by == StartBy::Operator)
        m_lostAt.reset();
    setState(by == StartBy::Panel ? State::Restarting : State::Starting);
}

void ServerSupervisor::launched(const LaunchedServerHandle &server)
{
    // A start may launch more than one server; the one it ends with is the last.
    if (m_state == State::Starting || m_state == State::Restarting)
        m_launched = server;
}

void ServerSupervisor::startEnded(bool started)
{
    if (m_state != State::Starting && m_state != State::Restarting)
        return;
    if (started) {
        if (m_state == State::Restarting && m_lostAt) {
            const std::chrono::duration<double> down = m_time->steadyNow() - *m_lostAt;
            raiseEvent({EventKind::Restarted, {QString::number(down.count(), 'f', 1)}});
        } else {
            raiseEvent({EventKind::Started});
        }
        m_lostAt.reset();
        watch();
        return;
    }
    m_launched.reset();
    if (m_state == State::Restarting) {
        // The start at launch is a row's first try, the one at once: if it fails, the next
        // waits as after a failed restart.
        if (m_firstTry)
            m_attempt = std::max(m_attempt, 1);
        waitToRestart();
        return;
    }
    // The operator saw it fail and decides what comes next; a later loss begins a new row.
    m_attempt = 0;
    setState(State::Idle);
}

void ServerSupervisor::stoppedByOperator()
{
    m_waitTimer->stop();
    unwatch();
    m_launched.reset();
    m_attempt = 0;
    m_lostAt.reset();
    setState(State::Idle);
}

void ServerSupervisor::watch()
{
    ++m_watchNumber;
    m_watched = std::move(m_launched);
    m_runSince = m_time->steadyNow();
    m_misses = 0;
    m_checking = false;
    setState(State::Watching);
    if (m_watched) {
        // A server that ended between its answer and now is lost all the same: heard on
        // the next turn of the loop, like any other end.
        const QString how = m_watched->howItEnded();
        if (m_watched->hasEnded())
            QTimer::singleShot(0, this, [this, how, number = m_watchNumber] {
                if (number == m_watchNumber)
                    onServerEnded(how);
            });
        else
            m_endConnection = connect(m_watched.get(), &LaunchedServer::ended, this,
                                      [this](const QString &how) { onServerEnded(how); });
    }
    m_healthTimer->start(m_settings.healthCheckInterval);
}

void ServerSupervisor::unwatch()
{
    ++m_watchNumber;
    disconnect(m_endConnection);
    m_watched.reset();
    m_healthTimer->stop();
    m_checking = false;
}

void ServerSupervisor::onServerEnded(const QString &howItEnded)
{
    if (m_state != State::Watching)
        return;
    unwatch();
    m_lostAt = m_time->steadyNow();
    Q_EMIT serverLost();
    m_notifier.showError(endedText);
    waitToRestart();
    raiseEvent({EventKind::EndedUnexpectedly, {howItEnded}});
    // The record goes on even if the supervisor has gone meanwhile: it is the log's.
    recordFailureInLog(
        logErrorPrefix,
        QStringLiteral("Exception: The validator ended unexpectedly: it %1").arg(howItEnded),
        m_settings.logLimits);
}

void ServerSupervisor::checkHealth()
{
    if (m_state != State::Watching || m_checking)
        return;
    m_checking = true;
    // An answer that comes after a new watch or after the supervisor has gone is dropped.
    QCoro::connect(m_check(m_settings.healthCheckTimeout), this,
                   [this, number = m_watchNumber](const Result<void> &answered) {
                       if (number == m_watchNumber)
                           onHealthAnswer(answered);
                   });
}

void ServerSupervisor::onHealthAnswer(const Result<void> &answered)
{
    m_checking = false;
    if (answered) {
        m_misses = 0;
        return;
    }
    ++m_misses;
    qCInfo(lcServer).noquote() << "health check missed" << m_misses
                               << "in a row:" << answered.error();
    if (m_misses >= m_settings.healthChecksMissedInARow)
        recover(answered.error());
}

void ServerSupervisor::recover(const QString &lastMiss)
{
    // A server that hangs holds its port and its executable; it is ended like any copy
    // before it is started again.
    unwatch();
    m_lostAt = m_time->steadyNow();
    setState(State::Recovering);
    Q_EMIT serverLost();
    m_notifier.showError(notAnsweringText);
    raiseEvent({EventKind::NotAnswering,
                {QString::number(m_settings.healthChecksMissedInARow), lastMiss}});
    // Recorded first, then ended, then waited for; each step only while the supervisor is
    // there, and the wait only if the operator has not started or stopped it meanwhile.
    QCoro::connect(
        recordFailureInLog(logErrorPrefix,
                           QStringLiteral("Exception: The validator did not answer %1 checks in a "
                                          "row and was stopped. The last one: %2")
                               .arg(m_settings.healthChecksMissedInARow)
                               .arg(lastMiss),
                           m_settings.logLimits),
        this, [this, number = m_watchNumber] {
            QCoro::connect(m_stop(), this, [this, number] {
                if (number == m_watchNumber && m_state == State::Recovering)
                    waitToRestart();
            });
        });
}

void ServerSupervisor::waitToRestart()
{
    // A server that ran long enough before it was lost begins a new row: it restarts at
    // once again. A failed restart never does, or a crash loop would never slow down.
    if (m_runSince && m_time->steadyNow() - *m_runSince >= m_settings.healthyRun)
        m_attempt = 0;
    m_runSince.reset();
    const auto wait = m_settings.restartSchedule.waitBefore(m_attempt);
    ++m_attempt;
    // Started first, so that those told of the new state read the time left.
    m_waitTimer->start(wait);
    setState(State::Waiting);
    if (wait.count() > 0)
        m_notifier.showInformation(waitText(wait));
    Q_EMIT restartWaitBegun(wait);
}
