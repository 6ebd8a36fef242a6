#include "platform/process_runner.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <QCoroProcess>

#include <coroutine>

namespace platform {
namespace {

QString commandLine(const QString &program, const QStringList &arguments)
{
    QStringList parts{program};
    for (const QString &argument : arguments)
        parts << (argument.contains(u' ') ? u'"' + argument + u'"' : argument);
    return parts.join(u' ');
}

// Resumes the awaiting coroutine once the process runs or has failed to start. QCoro
// falls short here twice: its start() waits for `started`, which a failed start never
// emits, so it gives up only at its time-out; and its signal awaiter, delivered queued,
// binds the private tag of QProcess's stateChanged and started to a null reference.
// QProcess tells of a failed start through errorOccurred, after its state has turned to
// NotRunning.
class StartOutcome final
{
public:
    explicit StartOutcome(QProcess *process) : m_process(process) {}

    bool await_ready() const noexcept
    {
        return m_process->state() == QProcess::Running ||
               m_process->error() == QProcess::FailedToStart;
    }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        // Resumed from the event loop, not from inside the signal: the awaiting coroutine
        // may end and take the QProcess with it, which is still at work in its emit then.
        const auto wake = [this, awaiting] {
            QObject::disconnect(m_started);
            QObject::disconnect(m_failed);
            QMetaObject::invokeMethod(
                m_process, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
        };
        m_started = QObject::connect(m_process, &QProcess::stateChanged, m_process,
                                     [wake](QProcess::ProcessState state) {
                                         if (state == QProcess::Running)
                                             wake();
                                     });
        m_failed = QObject::connect(m_process, &QProcess::errorOccurred, m_process,
                                    [wake](QProcess::ProcessError error) {
                                        if (error == QProcess::FailedToStart)
                                            wake();
                                    });
    }
    void await_resume() const noexcept {}

private:
    QProcess *m_process;
    QMetaObject::Connection m_started;
    QMetaObject::Connection m_failed;
};

} // namespace

QCoro::Task<Result<void>> startProcess(QProcess *process, QIODevice::OpenMode mode)
{
    process->start(mode);
    co_await StartOutcome(process);
    if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart)
        co_return Result<void>::failure(process->errorString());
    co_return {};
}

QCoro::Task<Result<QByteArray>> runTool(QString program, QStringList arguments,
                                        QList<int> successStatuses,
                                        std::chrono::milliseconds timeLimit)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        co_return Result<QByteArray>::failure(
            QStringLiteral("%1: program not found on the search path")
                .arg(commandLine(program, arguments)));

    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (const auto started = co_await startProcess(&process, QIODevice::ReadOnly); !started)
        co_return Result<QByteArray>::failure(
            QStringLiteral("%1: %2").arg(commandLine(program, arguments), started.error()));
    // A tool that hangs must not keep the busy overlay up: past the limit it is killed.
    // QCoro's own bound on the wait is a coarse timer, which may end it up to 5 % early.
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, &process, [&timedOut, &process] {
        // One that ended just before, with its wake-up still queued, ran within the limit.
        if (process.state() == QProcess::NotRunning)
            return;
        timedOut = true;
        process.kill();
    });
    limit.start(timeLimit);
    // A tool that ended before this wait began has sent its finished signal already.
    if (process.state() != QProcess::NotRunning)
        co_await qCoro(process).waitForFinished(-1);
    limit.stop();
    if (timedOut)
        co_return Result<QByteArray>::failure(
            QStringLiteral("%1: did not end within %2 ms and was killed")
                .arg(commandLine(program, arguments))
                .arg(timeLimit.count()));

    if (process.exitStatus() != QProcess::NormalExit)
        co_return Result<QByteArray>::failure(
            QStringLiteral("%1: terminated abnormally").arg(commandLine(program, arguments)));
    if (!successStatuses.contains(process.exitCode()))
        co_return Result<QByteArray>::failure(QStringLiteral("%1: exit status %2")
                                                  .arg(commandLine(program, arguments))
                                                  .arg(process.exitCode()));
    co_return process.readAll();
}

QCoro::Task<Result<QByteArray>> runTool(const QString &program, const QStringList &arguments)
{
    return runTool(program, arguments, QList<int>(1, 0), toolTimeLimit);
}

} // namespace platform
