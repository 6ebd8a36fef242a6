#include "server/start.h"

#include "install/fetched_build.h"
#include "install/installed_build.h"
#include "install/update.h"
#include "install/update_outcome.h"
#include "log/events.h"
#include "log/log_records.h"
#include "platform/platform.h"
#include "server/answer_check.h"
#include "server/server_process.h"
#include "validator/server_debug.h"
#include "validator/server_files.h"
#include "validator/stop.h"
#include "validator/validator.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QTimer>

#include <QCoroTimer>

namespace {

const QString startingText = QStringLiteral("Iniciano validador...");
const QString startedText = QStringLiteral("Validador iniciado");
const QString installFailedText =
    QStringLiteral("Error al actualizar el validador, intente nuevamente");
const QString startFailedText =
    QStringLiteral("Error al iniciar el validador, intente actualizarlo");
const QString restoredText =
    QStringLiteral("La nueva versión del validador no respondió; se restauró la versión anterior");

// The settle waits give a server time to let go of its port or to begin listening: they
// must not end early, as a coarse timer may by a twentieth.
QCoro::Task<void> waitPrecisely(std::chrono::milliseconds wait)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(wait);
    co_await timer;
}

// How long apart the answer is asked for while a server that has just been launched is
// not listening yet: soon enough that a slow one is seen within a quarter of a second of
// its first answer, seldom enough that the asking costs nothing.
constexpr std::chrono::milliseconds answerRetryInterval{250};

// Whether `server` has ended, or ends within `wait`: a server that is gone is given up on
// at once, not when a wait is over.
QCoro::Task<bool> endsWithin(LaunchedServerHandle server, std::chrono::milliseconds wait)
{
    if (server->hasEnded())
        co_return true;
    if (wait.count() <= 0)
        co_return false;
    // Precise, as waitPrecisely is; an end cuts it short.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    QObject::connect(server.get(), &LaunchedServer::ended, &timer, [&timer] { timer.start(0); });
    timer.start(wait);
    co_await timer;
    co_return server->hasEnded();
}

QString endedBeforeAnswerText(const LaunchedServerHandle &server)
{
    return QStringLiteral("Exception: The validator ended before it answered: it %1")
        .arg(server->howItEnded());
}

// One build's run: launched in the data folder with its output routed into the
// log, given time to listen, then asked until it answers. A server that is slow to listen
// (a cold start at login, a virus scan of a fresh executable, a first-run migration) is
// waited for up to the start deadline, counted from the launch; one that ends fails the
// start at once. Each try keeps its own bound, so a try that began before the deadline may
// end a little after it. `onLaunched` hears of the server as soon as it runs.
QCoro::Task<Result<void>> launchAndCheck(QString executable, QString dataFolder, QString logFile,
                                         StartSettings settings, LaunchedCallback onLaunched)
{
    const auto launched =
        co_await launchServerProcess(executable, dataFolder, logFile, settings.logLimits);
    if (!launched)
        co_return Failure(launched.error());
    const QDeadlineTimer deadline(settings.startDeadline, Qt::PreciseTimer);
    const LaunchedServerHandle &server = *launched;
    if (onLaunched)
        onLaunched(server);
    if (co_await endsWithin(server, settings.settleWait))
        co_return Result<void>::failure(endedBeforeAnswerText(server));
    for (;;) {
        auto answered = co_await checkServerAnswer(settings.answerCheckTimeout);
        if (answered)
            co_return answered;
        if (server->hasEnded())
            co_return Result<void>::failure(endedBeforeAnswerText(server));
        if (deadline.hasExpired())
            co_return answered;
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        if (co_await endsWithin(server, std::min(answerRetryInterval, left)))
            co_return Result<void>::failure(endedBeforeAnswerText(server));
    }
}

// A failed update leaves the installed build as it was, or, killed or failed half-way, an
// executable that no longer matches its signature: only a build that still verifies may run.
QCoro::Task<bool> installedBuildVerifies(InstallPaths paths, QByteArray publicKeys)
{
    const auto installed = co_await checkInstalledBuild(paths, publicKeys);
    if (installed.state == InstalledState::Broken)
        qCWarning(lcUpdate).noquote() << installed.reason;
    co_return installed.state == InstalledState::Verified;
}

// How every start that went wrong after its preparation ends: the server that may have
// been launched is ended again, the operator is told, and the reason goes to the log.
QCoro::Task<bool> endFailedStart(Notifier notifier, QString failure, LogLimits limits)
{
    co_await stopServer();
    notifier.showError(startFailedText);
    raiseEvent({EventKind::StartFailed, {failure}});
    co_await recordFailureInLog(logErrorPrefix, failure, limits);
    co_return false;
}

} // namespace

QCoro::Task<bool> startServer(Notifier notifier, StartSettings settings,
                              LaunchedCallback onLaunched, UpdateProgressCallbacks onUpdateProgress,
                              StartBuild build)
{
    // End any copy still running, and give it time to let go of the port and the file.
    notifier.showInformation(startingText);
    co_await stopServer();
    co_await waitPrecisely(settings.settleWait);

    // Install the executable when it is missing, or when it is not the build that its
    // signature was made for: a damaged or altered executable is never launched.
    const auto executable = co_await getServerExecutablePath();
    if (!executable)
        co_return co_await endFailedStart(notifier, executable.error(), settings.logLimits);
    const InstallPaths paths = InstallPaths::beside(*executable);
    // A swap's pair goes into place now that the old build has let go of the file; the
    // check below then verifies what is about to run, whichever build that is.
    if (build == StartBuild::SwapInFetched) {
        if (const auto swapped = co_await installFetchedBuild(settings.update); !swapped) {
            raiseEvent({EventKind::UpdateFailed, {swapped.error()}});
            co_await recordFailureInLog(logUpdateErrorPrefix, swapped.error(), settings.logLimits);
        } else {
            // The swap asks the service nothing: the publication's date-time is not at hand.
            const QString swappedIn =
                buildName(installedTimestamp(paths, settings.update.updatePublicKey));
            raiseEvent({EventKind::UpdateInstalled,
                        {eventDateTime(std::nullopt), shownBuild(swappedIn)},
                        swappedIn});
        }
    }
    const auto installed = co_await checkInstalledBuild(paths, settings.update.updatePublicKey);
    if (installed.state == InstalledState::Broken)
        co_await recordFailureInLog(logUpdateErrorPrefix, installed.reason, settings.logLimits);
    // A publication that failed by its own fault not long ago is not fetched again for it: the
    // start fails, and its record says why.
    if ((installed.state == InstalledState::Missing || installed.state == InstalledState::Broken) &&
        co_await installForAStart(notifier, settings.update, onUpdateProgress) !=
            AutomaticUpdate::Updated) {
        notifier.showError(installFailedText);
        co_return false;
    }

    // Then update it when the service has a later one. A failed update over a build that
    // verifies lets the start go on with that build, as when the service cannot be reached,
    // so that a broken release never keeps a working validator down.
    // A publication that failed by its own fault not long ago is left alone meanwhile. A
    // swap has just put the build it was asked for in place, and the background checks go on
    // counting from their own last look.
    if (build == StartBuild::UpdateWhenNewer &&
        co_await updateWhenNewer(notifier, settings.update, onUpdateProgress) ==
            AutomaticUpdate::Failed &&
        !co_await installedBuildVerifies(paths, settings.update.updatePublicKey)) {
        notifier.showError(startFailedText);
        co_return false;
    }

    // Let every user read and run it; whatever happens, the start goes on.
    co_await platform::grantEveryoneReadExecute(*executable);

    // The log that this start's output goes to, opened before the launch.
    const auto logFile = co_await getLogsFile();
    if (!logFile)
        co_return co_await endFailedStart(notifier, logFile.error(), settings.logLimits);

    // Last, launch it in the data folder and check that it answers.
    const auto dataFolder = serverDataFolder();
    if (!dataFolder)
        co_return co_await endFailedStart(notifier, dataFolder.error(), settings.logLimits);
    const bool firstStartOfUpdate = QFileInfo::exists(paths.untried);
    auto answered =
        co_await launchAndCheck(*executable, *dataFolder, *logFile, settings, onLaunched);

    // The first start of an update that does not answer puts the build it replaced back and
    // starts that one instead, so that a bad release does not keep the validator down until
    // the maker publishes another.
    if (!answered && firstStartOfUpdate) {
        co_await stopServer();
        const auto restored = co_await restorePreviousBuild(paths, settings.update.updatePublicKey,
                                                            settings.update.afterInstallStep);
        if (restored) {
            const QString previous =
                buildName(installedTimestamp(paths, settings.update.updatePublicKey));
            raiseEvent({EventKind::PreviousBuildRestored,
                        {shownBuild(previous), answered.error()},
                        previous});
            noteUpdateOutcome(UpdateOutcome::Result::Restored, answered.error());
            co_await recordFailureInLog(
                logErrorPrefix,
                QStringLiteral("The new build did not answer and was replaced by the previous "
                               "one: %1")
                    .arg(answered.error()),
                settings.logLimits);
            notifier.showError(restoredText);
            co_await waitPrecisely(settings.settleWait);
            co_await platform::grantEveryoneReadExecute(*executable);
            answered =
                co_await launchAndCheck(*executable, *dataFolder, *logFile, settings, onLaunched);
        } else {
            qCWarning(lcUpdate).noquote()
                << "the previous build could not be restored:" << restored.error();
        }
    }
    // One start decides: the build has answered, or it has been given its chance.
    if (firstStartOfUpdate && !QFile::remove(paths.untried))
        qCWarning(lcUpdate).noquote() << "the untried mark could not be removed:" << paths.untried;
    if (!answered)
        co_return co_await endFailedStart(notifier, answered.error(), settings.logLimits);
    notifier.showInformation(startedText);
    co_return true;
}
