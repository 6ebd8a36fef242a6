#pragma once

#include "base/time_source.h"
#include "install/update_date_time.h"
#include "install/update_preferences.h"
#include "install/update_settings.h"
#include "net/download.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

// Keeps a validator that runs for months up to date: while the supervision watches a healthy
// validator it asks the service every check interval (jittered, counted from the last look),
// fetches a later build beside the running one once the phased rollout allows, verifies it,
// and asks for the swap in the maintenance window. The swap itself (the start's sequence with
// the fetched pair moved into place instead of an update) is the caller's, who shows it; it
// asks the service nothing, so the checks go on counting from their own last look.
//
//   Off              background updates are off, or no healthy validator is watched
//   Waiting          the next check is due at nextAt()
//   Checking         lastUpdate.txt is being asked for
//   AwaitingRollout  a later publication is known; its fetch is due at nextAt(), when the
//                    phased rollout reaches this panel; the checks go on
//   Fetching         the build is being fetched and verified beside the validator
//   Ready            a verified build waits for its moment in the window, nextAt(); the
//                    checks go on
//   Swapping         the swap asked for is under way
//
//   from                          event                         to
//   any but Checking, Fetching,
//     Swapping                    a healthy validator watched   Waiting (a start has just
//                                                               checked: counted from now)
//   Waiting, AwaitingRollout,     no longer watched             Off
//     Ready
//   Checking, Fetching            no longer watched             Off once they end
//   Waiting, AwaitingRollout,     the next check is due         Checking
//     Ready
//   Checking                      nothing later                 Waiting
//   Checking (from                no other later publication    AwaitingRollout, or Ready,
//     AwaitingRollout, Ready)       (or no answer)                as it was
//   Checking                      another later publication     AwaitingRollout
//   AwaitingRollout               nextAt reached                Fetching
//   Fetching                      verified                      Ready
//   Fetching                      failed (recorded in the log), Waiting
//                                   or held back by the failure
//                                   memory
//   Ready                         nextAt reached                Swapping
//   Swapping                      the swap has ended            Waiting, or Off
class BackgroundUpdater final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BackgroundUpdater)
public:
    enum class State
    {
        Off,
        Waiting,
        Checking,
        AwaitingRollout,
        Fetching,
        Ready,
        Swapping
    };
    Q_ENUM(State)

    // Swaps the fetched build in; true when the new build answers.
    using Swap = std::function<QCoro::Task<bool>()>;

    // The local time and the timer of the next step come from `time`, the checks' jitter and
    // the moments within the rollout from `draw`: the system's, or a test's.
    BackgroundUpdater(UpdateSettings settings, Swap swap, QObject *parent = nullptr,
                      std::shared_ptr<TimeSource> time = TimeSource::system(),
                      Draw draw = systemDraw());

    State state() const { return m_state; }
    // When the state's next step is due; invalid in the states that wait for nothing.
    QDateTime nextAt() const { return m_nextAt; }
    // When the service is next asked; invalid while Off.
    QDateTime nextCheckAt() const { return m_state == State::Off ? QDateTime() : m_checkAt; }

    // Whether the supervision watches a healthy validator, which a start has just launched.
    void setWatching(bool watching);

Q_SIGNALS:
    void stateChanged(BackgroundUpdater::State state);
    // How the fetch of a build is coming along.
    void progressed(const DownloadProgress &progress);

private:
    void setState(State state);
    void schedule(State state, const QDateTime &at);
    void planCheck();
    void settleAfterWork(State next, const QDateTime &at);
    double rolloutPlace();
    void due();
    // Each asks, fetches or swaps on, and takes up what it came to only while the updater is
    // there: it may go, with its controller, while the service or the start is awaited.
    void check();
    void fetch();
    void swap();

    UpdateSettings m_settings;
    Swap m_swap;
    std::shared_ptr<TimeSource> m_time;
    Draw m_draw;
    UpdatePreferences m_preferences;
    std::optional<double> m_rolloutDraw;

    State m_state = State::Off;
    bool m_watching = false;
    QDateTime m_nextAt;
    QDateTime m_lastCheck;
    // The next check, drawn once after each look at the service.
    QDateTime m_checkAt;
    std::optional<UpdateDateTime> m_published;
    Timer *m_timer;
};
