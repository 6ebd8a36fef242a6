#pragma once

// Waiting for a QProcess that a test started to end, through its finished signal.
//
// Not QProcess::waitForFinished: on Windows that call, once its own wait on the process
// handle returns, destroys the process's end notifier (a QWinEventNotifier, a thread-pool
// wait on the same handle) at once. The notifier cancels its wait first, but Wine's wait
// thread, woken by the same end a moment before, still queues the wait's callback: back
// in its lock it only checks that the wait object exists, not that it is still set. The
// callback then posts its event to the freed notifier and faults on a thread-pool worker
// in QCoreApplication::postEvent, one wait in several hundred. Waited for in the event
// loop, the notifier goes away only from the event its callback posted, so no callback
// can come after it. The same on every system, so the suites keep one code.

#include <QProcess>
#include <QSignalSpy>

namespace fixture {

// Waits up to `ms` milliseconds for `process` to end; true when it has ended, or never ran
// (then its error() is FailedToStart).
inline bool waitForEnd(QProcess &process, int ms)
{
    // A start that fails in the child is learnt of while starting, and never ends in
    // finished: wait for the start first, which on Windows returns at once.
    if (process.state() == QProcess::Starting)
        process.waitForStarted(ms);
    if (process.state() == QProcess::NotRunning)
        return true;
    QSignalSpy ended(&process, &QProcess::finished);
    return ended.wait(ms) || process.state() == QProcess::NotRunning;
}

} // namespace fixture
