#pragma once

// A time source that stands still until the test moves it: advance() fires every timer whose
// moment comes within the step, in the order of their moments, each at its own moment, so
// that a wait of minutes is over at once and is seen neither a millisecond early nor late.

#include "base/time_source.h"

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace fixture {

class TestClock final : public TimeSource, public std::enable_shared_from_this<TestClock>
{
public:
    // Local times begin at `local`, noon of an ordinary day unless a test says otherwise.
    static std::shared_ptr<TestClock>
    make(const QDateTime &local = QDateTime(QDate(2024, 6, 2), QTime(12, 0), Qt::LocalTime))
    {
        return std::shared_ptr<TestClock>(new TestClock(local));
    }

    // Far from zero, as the system's steady clock is: a run's start is never mistaken for none.
    std::chrono::milliseconds steadyNow() const override
    {
        return m_elapsed + std::chrono::hours(1000);
    }
    QDateTime localNow() const override { return m_start.addMSecs(m_elapsed.count()); }
    Timer *timer(QObject *parent, Qt::TimerType, bool repeating) override
    {
        return new ManualTimer(parent, shared_from_this(), repeating);
    }

    // Moves the clock on by `step`, firing what falls due on the way (a wait of 0 ms too).
    void advance(std::chrono::milliseconds step)
    {
        const std::chrono::milliseconds until = m_elapsed + step;
        for (;;) {
            ManualTimer *next = nullptr;
            for (ManualTimer *timer : m_timers)
                if (timer->m_active && timer->m_due <= until &&
                    (!next || timer->m_due < next->m_due ||
                     (timer->m_due == next->m_due && timer->m_order < next->m_order)))
                    next = timer;
            if (!next)
                break;
            m_elapsed = std::max(m_elapsed, next->m_due);
            if (next->m_repeating)
                next->arm(std::max(next->m_interval, std::chrono::milliseconds(1)));
            else
                next->m_active = false;
            Q_EMIT next->timeout();
        }
        m_elapsed = until;
    }
    // Moves the local time on to `moment`, as advance() does; never back.
    void advanceTo(const QDateTime &moment)
    {
        advance(std::max(std::chrono::milliseconds(localNow().msecsTo(moment)),
                         std::chrono::milliseconds(0)));
    }
    // Moves the clock on by `step` without firing anything on the way, as for a machine that
    // slept: what fell due meanwhile fires late, at the next advance().
    void jump(std::chrono::milliseconds step) { m_elapsed += step; }
    void jumpTo(const QDateTime &moment)
    {
        jump(std::max(std::chrono::milliseconds(localNow().msecsTo(moment)),
                      std::chrono::milliseconds(0)));
    }
    // How long until the next timer fires, if one runs.
    std::optional<std::chrono::milliseconds> nextDue() const
    {
        std::optional<std::chrono::milliseconds> next;
        for (const ManualTimer *timer : m_timers)
            if (timer->m_active && (!next || timer->m_due - m_elapsed < *next))
                next = std::max(timer->m_due - m_elapsed, std::chrono::milliseconds(0));
        return next;
    }
    // Runs the clock on to the next timer's moment and fires it; false when none runs.
    bool advanceToNextDue()
    {
        const auto next = nextDue();
        if (!next)
            return false;
        advance(*next);
        return true;
    }

private:
    explicit TestClock(const QDateTime &local) : m_start(local) {}

    class ManualTimer final : public Timer
    {
    public:
        ManualTimer(QObject *parent, std::shared_ptr<TestClock> clock, bool repeating)
            : Timer(parent), m_clock(std::move(clock)), m_repeating(repeating)
        {
            m_clock->m_timers.push_back(this);
        }
        ~ManualTimer() override { std::erase(m_clock->m_timers, this); }
        Q_DISABLE_COPY_MOVE(ManualTimer)

        void start(std::chrono::milliseconds wait) override
        {
            m_interval = wait;
            arm(wait);
        }
        void stop() override { m_active = false; }
        bool isActive() const override { return m_active; }
        std::chrono::milliseconds remaining() const override
        {
            return m_active ? std::max(m_due - m_clock->m_elapsed, std::chrono::milliseconds(0))
                            : std::chrono::milliseconds(0);
        }

        void arm(std::chrono::milliseconds wait)
        {
            m_active = true;
            m_due = m_clock->m_elapsed + wait;
            m_order = ++m_clock->m_armed;
        }

        std::shared_ptr<TestClock> m_clock;
        bool m_repeating;
        bool m_active = false;
        std::chrono::milliseconds m_interval{0};
        std::chrono::milliseconds m_due{0};
        quint64 m_order = 0;
    };

    QDateTime m_start;
    std::chrono::milliseconds m_elapsed{0};
    quint64 m_armed = 0;
    std::vector<ManualTimer *> m_timers;
};

} // namespace fixture
