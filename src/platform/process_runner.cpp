#include "platform/process_runner.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <QCoroSignal>

#include <memory>

namespace platform {
namespace {

QString commandLine(const QString &program, const QStringList &arguments)
{
    QStringList parts{program};
    for (const QString &argument : arguments)
        parts << (argument.contains(u' ') ? u'"' + argument + u'"' : argument);
    return parts.join(u' ');
}

} // namespace

QCoro::Task<Result<QByteArray>> runTool(const QString &program, const QStringList &arguments,
                                        QList<int> successStatuses,
                                        std::chrono::milliseconds timeLimit)
{
    const QString executable = QStandardPaths::findExecutable(program);
    if (executable.isEmpty())
        co_return Result<QByteArray>::failure(
            QStringLiteral("%1: program not found on the search path")
                .arg(commandLine(program, arguments)));

    auto process = std::make_unique<QProcess>();
    process->setProgram(executable);
    process->setArguments(arguments);
    process->setProcessChannelMode(QProcess::MergedChannels);
    // QProcess reports a failed start through errorOccurred and never emits finished, so
    // both are turned into one "ended" signal to await.
    bool failedToStart = false;
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(),
                     [&failedToStart, p = process.get()](QProcess::ProcessError error) {
                         if (error == QProcess::FailedToStart) {
                             failedToStart = true;
                             Q_EMIT p->finished(-1, QProcess::CrashExit);
                         }
                     });
    // A tool that hangs must not keep the busy overlay up: past the limit it is killed.
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    limit.setTimerType(Qt::PreciseTimer);
    QObject::connect(&limit, &QTimer::timeout, process.get(), [&timedOut, p = process.get()] {
        timedOut = true;
        p->kill();
    });
    process->start(QIODevice::ReadOnly);
    if (!failedToStart && process->state() != QProcess::NotRunning) {
        limit.start(timeLimit);
        co_await qCoro(process.get(), &QProcess::finished);
        limit.stop();
    }

    if (failedToStart)
        co_return Result<QByteArray>::failure(
            QStringLiteral("%1: %2").arg(commandLine(program, arguments), process->errorString()));
    if (timedOut)
        co_return Result<QByteArray>::failure(
            QStringLiteral("%1: did not end within %2 ms and was killed")
                .arg(commandLine(program, arguments))
                .arg(timeLimit.count()));
    if (process->exitStatus() != QProcess::NormalExit)
        co_return Result<QByteArray>::failure(
            QStringLiteral("%1: terminated abnormally").arg(commandLine(program, arguments)));
    if (!successStatuses.contains(process->exitCode()))
        co_return Result<QByteArray>::failure(QStringLiteral("%1: exit status %2")
                                                  .arg(commandLine(program, arguments))
                                                  .arg(process->exitCode()));
    co_return process->readAll();
}

QCoro::Task<Result<QByteArray>> runTool(const QString &program, const QStringList &arguments)
{
    return runTool(program, arguments, QList<int>(1, 0), toolTimeLimit);
}

} // namespace platform
