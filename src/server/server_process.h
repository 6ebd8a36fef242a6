#pragma once

#include "base/result.h"
#include "log/log_file.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

// One launched server as a supervisor sees it: whether it has ended, and how. The panel
// holds no handle on the server itself; this only hears of its end, from the process's
// own finish signal.
class LaunchedServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LaunchedServer)
public:
    LaunchedServer() = default;

    bool hasEnded() const { return !m_howItEnded.isEmpty(); }
    // "exited with code N" or, where the system tells, the signal that ended it.
    QString howItEnded() const { return m_howItEnded; }
    // The system's id of the launched process, for whoever reports it (0 until it runs).
    qint64 processId() const { return m_processId; }
    void setProcessId(qint64 id) { m_processId = id; }

    // Told by the launch once the process has ended and its last output is in the log.
    void setEnded(const QString &howItEnded);

Q_SIGNALS:
    void ended(const QString &howItEnded);

private:
    QString m_howItEnded;
    qint64 m_processId = 0;
};
// Deleted from the event loop, so that a holder may let go of it from its own signal.
using LaunchedServerHandle = std::shared_ptr<LaunchedServer>;

// Launches `program` with no arguments in `workingDirectory`, with the panel's environment
// and its three standard streams as pipes. Each chunk that the program writes on standard
// output or standard error is appended to `logFile` at once, as a "Log: " or "Error: "
// record (rotated within `limits`), for as long as its pipes stay open, long after this
// call has returned. The process is tied to nothing: neither the caller nor the panel's exit
// ends it, nor letting go of the handle. Gives the handle through which its end is heard, or
// why it could not be started.
QCoro::Task<Result<LaunchedServerHandle>>
launchServerProcess(QString program, QString workingDirectory, QString logFile,
                    LogLimits limits = LogLimits::fromBuild());
