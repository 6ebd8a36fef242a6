#pragma once

#include <QDateTime>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>

// A timer that a time source makes: it fires once `wait` after start(), or every `wait` when
// it repeats, until stopped. The product's runs on the event loop; a test's fires when the
// test moves its clock past the moment.
class Timer : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(Timer)
public:
    using QObject::QObject;

    virtual void start(std::chrono::milliseconds wait) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    // How long until it fires; zero when it is due or stopped.
    virtual std::chrono::milliseconds remaining() const = 0;

Q_SIGNALS:
    void timeout();
};

// The time that work on its own waits on: the supervision's checks and restarts, the
// background updates' looks at the service. The product passes system(); a test hands in
// a clock it moves by hand, so that hours of waiting pass at once and each step of a
// schedule is seen at its exact moment.
class TimeSource
{
    Q_DISABLE_COPY_MOVE(TimeSource)
public:
    TimeSource() = default;
    virtual ~TimeSource() = default;

    // A clock that only goes forward, by which lengths of time are told.
    virtual std::chrono::milliseconds steadyNow() const = 0;
    // The local date and time, by which moments of the day are told.
    virtual QDateTime localNow() const = 0;
    // A timer of `type`, a child of `parent`; it fires once per start, or every interval
    // when `repeating`.
    virtual Timer *timer(QObject *parent, Qt::TimerType type, bool repeating) = 0;

    // The system's clocks and Qt's timers.
    static std::shared_ptr<TimeSource> system();
};

// A number drawn in [0, 1): the product's comes from QRandomGenerator::global(), a test's
// is the one it chooses.
using Draw = std::function<double()>;
Draw systemDraw();
