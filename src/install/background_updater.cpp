#include "install/background_updater.h"

#include "install/background_fetch.h"
#include "install/update_schedule.h"
#include "install/update_service.h"
#include "validator/server_debug.h"

#include <QPointer>
#include <QRandomGenerator>

namespace {

// The timer is armed for this long at most and the clock read again, so that a machine that
// slept, or a clock that was set, delays a step by no more than this.
constexpr qint64 longestTimerWait = 15 * 60 * 1000;

// Tells `updater`, while it is there, how a fetch is coming along.
DownloadProgressCallback progressTo(const QPointer<BackgroundUpdater> &updater)
{
    return [updater](const DownloadProgress &progress) {
        if (updater)
            Q_EMIT updater->progressed(progress);
    };
}

// Whether `state` waits for a step of its own while the checks go on.
bool checksMeanwhile(BackgroundUpdater::State state)
{
    return state == BackgroundUpdater::State::AwaitingRollout ||
           state == BackgroundUpdater::State::Ready;
}

} // namespace

BackgroundUpdater::BackgroundUpdater(UpdateSettings settings, Swap swap, QObject *parent,
                                     Clock clock)
    : QObject(parent), m_settings(std::move(settings)), m_swap(std::move(swap)),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); }))
{
    // Hours apart: a coarse timer lets the system bundle the wake-up with others.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::CoarseTimer);
    connect(&m_timer, &QTimer::timeout, this, &BackgroundUpdater::due);
}

void BackgroundUpdater::setState(State state)
{
    if (m_state == state)
        return;
    qCDebug(lcUpdate) << "background updates:" << m_state << "->" << state;
    m_state = state;
    Q_EMIT stateChanged(state);
}

void BackgroundUpdater::schedule(State state, const QDateTime &at)
{
    m_nextAt = at;
    setState(state);
    const QDateTime wake = checksMeanwhile(state) ? std::min(at, m_checkAt) : at;
    const qint64 wait = std::clamp<qint64>(m_clock().msecsTo(wake), 0, longestTimerWait);
    m_timer.start(std::chrono::milliseconds(wait));
}

void BackgroundUpdater::planCheck()
{
    m_checkAt = update_schedule::nextCheckAt(m_lastCheck, m_preferences.checkInterval,
                                             QRandomGenerator::global()->generateDouble());
}

void BackgroundUpdater::setWatching(bool watching)
{
    m_watching = watching;
    const bool working =
        m_state == State::Checking || m_state == State::Fetching || m_state == State::Swapping;
    if (working)
        return; // each decides where to go once it has ended
    m_timer.stop();
    m_nextAt = {};
    if (!watching) {
        setState(State::Off);
        return;
    }
    // Read afresh, so that a changed setting applies from the next start on.
    m_preferences = readUpdatePreferences(m_settings.updateLocations());
    if (!m_preferences.automatic) {
        setState(State::Off);
        return;
    }
    // The start that launched the validator has just asked the service itself.
    m_lastCheck = m_clock();
    planCheck();
    m_published.reset();
    schedule(State::Waiting, m_checkAt);
}

double BackgroundUpdater::rolloutPlace()
{
    // Drawn when first needed, and then kept with the user's values for good.
    if (!m_rolloutDraw)
        m_rolloutDraw = rolloutDraw(m_settings.updateLocations());
    return *m_rolloutDraw;
}

void BackgroundUpdater::settleAfterWork(State next, const QDateTime &at)
{
    if (!m_watching) {
        m_nextAt = {};
        setState(State::Off);
        return;
    }
    schedule(next, next == State::Waiting ? m_checkAt : at);
}

void BackgroundUpdater::due()
{
    // A timer that fired early (the wait was cut to its longest) is armed again. A fetch or a
    // swap that is due goes first; a check due meanwhile comes once it has ended.
    const QDateTime now = m_clock();
    if (m_nextAt.isValid() && now < m_nextAt) {
        if (checksMeanwhile(m_state) && now >= m_checkAt)
            check();
        else
            schedule(m_state, m_nextAt);
        return;
    }
    switch (m_state) {
    case State::Waiting:
        check();
        break;
    case State::AwaitingRollout:
        fetch();
        break;
    case State::Ready:
        swap();
        break;
    default:
        break;
    }
}

QCoro::Task<void> BackgroundUpdater::check()
{
    const QPointer<BackgroundUpdater> self(this);
    // What a check made while a publication is held, or its build waits, comes back to.
    const State plan = m_state;
    const QDateTime planAt = m_nextAt;
    m_nextAt = {};
    setState(State::Checking);
    m_lastCheck = m_clock();
    planCheck();
    const auto published = co_await newerPublication(m_settings);
    if (!self)
        co_return;
    // While a publication is held, or its build waits, only a later one changes the plan: a
    // service that cannot be reached meanwhile does not undo a fetch.
    if (checksMeanwhile(plan) && (!published || published == m_published)) {
        settleAfterWork(plan, planAt);
        co_return;
    }
    if (!published) {
        m_published.reset();
        settleAfterWork(State::Waiting, {});
        co_return;
    }
    // A publication later still than the one held or fetched takes its place, with its own
    // rollout moment.
    m_published = published;
    settleAfterWork(State::AwaitingRollout,
                    update_schedule::fetchAt(published->toDateTime(), rolloutPlace(),
                                             m_preferences.rolloutSpread, m_clock(),
                                             QRandomGenerator::global()->generateDouble(),
                                             m_preferences.checkInterval));
}

QCoro::Task<void> BackgroundUpdater::fetch()
{
    const QPointer<BackgroundUpdater> self(this);
    m_nextAt = {};
    setState(State::Fetching);
    const DownloadProgressCallback onProgress = progressTo(self);
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): only AwaitingRollout leads here, with it
    const UpdateDateTime published = *m_published;
    const bool fetched = co_await fetchInBackground(m_settings, published, onProgress);
    if (!self)
        co_return;
    if (!fetched) {
        m_published.reset();
        settleAfterWork(State::Waiting, {});
        co_return;
    }
    settleAfterWork(State::Ready, update_schedule::swapAt(
                                      published.toDateTime(), rolloutPlace(), m_preferences,
                                      m_clock(), QRandomGenerator::global()->generateDouble()));
}

QCoro::Task<void> BackgroundUpdater::swap()
{
    const QPointer<BackgroundUpdater> self(this);
    if (!m_watching || !m_swap) {
        settleAfterWork(State::Waiting, {});
        co_return;
    }
    m_nextAt = {};
    setState(State::Swapping);
    const bool answered = co_await m_swap();
    if (!self)
        co_return;
    qCInfo(lcUpdate) << "background update swapped in:" << (answered ? "answered" : "failed");
    m_published.reset();
    // The swap asked the service nothing: the next check stays counted from the last one.
    settleAfterWork(State::Waiting, {});
}
