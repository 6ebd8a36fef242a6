#pragma once

// Server operations whose every call waits for the test, for the screen's tests: the flags
// move only as the screen's own actions move them, at the moments the test chooses.

#include "server/server_controller.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTest>

#include <QCoroSignal>

#include <stdexcept>

namespace fixture {

// One pending call of the server operations: it ends when the test finishes it.
class PendingCall final : public QObject
{
    Q_OBJECT
public:
    void finish(bool result) { Q_EMIT finished(result); }
Q_SIGNALS:
    void finished(bool result);
};

// Server operations whose every call waits for the test, and which records what was called.
class HeldServerOperations final : public QObject
{
    Q_OBJECT
public:
    QStringList calls;
    // When each call arrived, in ms since this control was made, which is before the
    // screen that it serves.
    QList<qint64> callTimes;
    QList<PendingCall *> pending;
    // Calls that have been given their outcome and gone on with it. The screen's action goes
    // on in the same turn of the event loop, so once this counts a call, its action is over.
    int ended = 0;

    HeldServerOperations() { m_clock.start(); }
    QString throwingCall; // the call that ends in an exception instead of a result

    ServerOperations control()
    {
        return {
            [this](Notifier, StartBuild build, LaunchedCallback, UpdateProgressCallbacks) {
                return held(build == StartBuild::SwapInFetched ? u"swap start"_qs : u"start"_qs);
            },
            [this]() -> QCoro::Task<void> { co_await held(u"stop"_qs); },
            [this](Notifier, UpdateProgressCallbacks) { return held(u"update"_qs); },
            [](std::chrono::milliseconds) -> QCoro::Task<Result<void>> { co_return {}; },
        };
    }

    // Ends the oldest pending call.
    void finishNext(bool result)
    {
        QVERIFY(!pending.isEmpty());
        pending.takeFirst()->finish(result);
    }

    // Ends every call still pending, and waits until the screen's actions have gone on:
    // calls left open would keep their coroutines, and the screen's, suspended for ever.
    void finishAll()
    {
        while (!pending.isEmpty())
            finishNext(false);
        QTRY_COMPARE(ended, calls.size());
    }

    qint64 now() const { return m_clock.elapsed(); }

private:
    QCoro::Task<bool> held(QString name)
    {
        calls << name;
        callTimes << m_clock.elapsed();
        auto *call = new PendingCall;
        call->setParent(this);
        pending << call;
        const bool result = co_await qCoro(call, &PendingCall::finished);
        ++ended;
        if (name == throwingCall)
            throw std::runtime_error("lost");
        co_return result;
    }

    QElapsedTimer m_clock;
};

} // namespace fixture
