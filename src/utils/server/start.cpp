#include "utils/server/start.h"

#include "base/notifier.h"
#include "platform/platform.h"
#include "utils/server/answer_check.h"
#include "utils/server/server_files.h"
#include "utils/server/server_process.h"
#include "utils/server/stop.h"
#include "utils/server/update.h"
#include "utils/server/validator.h"

#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <QCoroTimer>

namespace {

const QString startingText = QStringLiteral("Iniciano validador...");
const QString startedText = QStringLiteral("Validador iniciado");
const QString installFailedText =
    QStringLiteral("Error al actualizar el validador, intente nuevamente");
const QString startFailedText =
    QStringLiteral("Error al iniciar el validador, intente actualizarlo");

// The settle waits give a server time to let go of its port or to begin listening: they
// must not end early, as a coarse timer may by a twentieth.
QCoro::Task<void> settle(std::chrono::milliseconds wait)
{
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(wait);
    co_await timer;
}

// How every start that went wrong after its preparation ends: the server that may have
// been launched is ended again, the operator is told, and the reason goes to the log.
QCoro::Task<bool> endFailedStart(QPointer<QObject> screen, const QString &failure, LogLimits limits)
{
    co_await stopServer();
    showErrorToast(screen.data(), startFailedText);
    co_await recordFailureInLog(logErrorPrefix, failure, limits);
    co_return false;
}

} // namespace

QCoro::Task<bool> startServer(QObject *givenContext, const ServerSettings &givenSettings,
                              LaunchSink onLaunched)
{
    // Copied before the first wait: the caller's settings may be a temporary, and the
    // screen may go away meanwhile (its notifications then only announce).
    const ServerSettings settings = givenSettings;
    const QPointer<QObject> screen(givenContext);
    const auto context = [&screen] { return screen.data(); };

    // 1-3. End any copy still running, and give it time to let go of the port and the file.
    showToast(context(), startingText);
    co_await stopServer();
    co_await settle(settings.settleWait);

    // 4. Install the executable when it is missing.
    const auto executable = co_await getServerExecutablePath();
    if (!executable)
        co_return co_await endFailedStart(screen, executable.error(), settings.logLimits);
    if (!QFileInfo::exists(*executable) && !co_await updateApp(context(), settings)) {
        showErrorToast(context(), installFailedText);
        co_return false;
    }

    // 5. Update it when the service has a later one.
    if (co_await isThereNewVersion(settings) && !co_await updateApp(context(), settings)) {
        showErrorToast(context(), startFailedText);
        co_return false;
    }

    // 6. Let every user read and run it; whatever happens, the start goes on.
    co_await platform::grantEveryoneReadExecute(*executable);

    // 7. The log that this start's output goes to.
    const auto logFile = co_await getLogsFile();
    if (!logFile)
        co_return co_await endFailedStart(screen, logFile.error(), settings.logLimits);

    // 8-10. Launch it in the data folder, its output routed into the log.
    const auto dataFolder = serverDataFolder();
    if (!dataFolder)
        co_return co_await endFailedStart(screen, dataFolder.error(), settings.logLimits);
    const auto launched =
        co_await launchServerProcess(*executable, *dataFolder, *logFile, settings.logLimits);
    if (!launched)
        co_return co_await endFailedStart(screen, launched.error(), settings.logLimits);
    if (onLaunched)
        onLaunched(*launched);

    // 11-13. Give it time to listen, then one request decides.
    co_await settle(settings.settleWait);
    const auto answered = co_await checkServerAnswer(settings.answerCheckTimeout);
    if (!answered)
        co_return co_await endFailedStart(screen, answered.error(), settings.logLimits);
    showToast(context(), startedText);
    co_return true;
}
