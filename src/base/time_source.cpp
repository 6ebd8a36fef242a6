#include "base/time_source.h"

#include <QRandomGenerator>
#include <QTimer>

namespace {

class SystemTimer final : public Timer
{
public:
    SystemTimer(QObject *parent, Qt::TimerType type, bool repeating) : Timer(parent)
    {
        m_timer.setTimerType(type);
        m_timer.setSingleShot(!repeating);
        connect(&m_timer, &QTimer::timeout, this, &Timer::timeout);
    }

    void start(std::chrono::milliseconds wait) override { m_timer.start(wait); }
    void stop() override { m_timer.stop(); }
    bool isActive() const override { return m_timer.isActive(); }
    std::chrono::milliseconds remaining() const override
    {
        if (!m_timer.isActive())
            return std::chrono::milliseconds(0);
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            m_timer.remainingTimeAsDuration());
    }

private:
    QTimer m_timer;
};

class SystemTime final : public TimeSource
{
public:
    std::chrono::milliseconds steadyNow() const override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    }
    QDateTime localNow() const override { return QDateTime::currentDateTime(); }
    Timer *timer(QObject *parent, Qt::TimerType type, bool repeating) override
    {
        return new SystemTimer(parent, type, repeating);
    }
};

} // namespace

std::shared_ptr<TimeSource> TimeSource::system()
{
    static const std::shared_ptr<TimeSource> time = std::make_shared<SystemTime>();
    return time;
}

Draw systemDraw()
{
    return [] { return QRandomGenerator::global()->generateDouble(); };
}
