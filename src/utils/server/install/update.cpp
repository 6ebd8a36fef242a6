#include "utils/server/install/update.h"

#include "base/notifier.h"
#include "net/download.h"
#include "utils/server/install/background_fetch.h"
#include "utils/server/install/failure_memory.h"
#include "utils/server/install/installed_build.h"
#include "utils/server/install/published_build.h"
#include "utils/server/log/log_records.h"
#include "utils/server/stop.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>

#include <optional>
#include <variant>

namespace {

// An update once the running server has been ended: the executable's place, the download,
// its verification and, only after it verifies, the move into place. Nothing when it is in
// place; else why nothing was installed.
QCoro::Task<std::optional<UpdateFailure>>
installVerifiedExecutable(ServerSettings settings, DownloadProgressCallback onProgress)
{
    auto opened = co_await openBuildFetch(settings);
    if (auto *failure = std::get_if<UpdateFailure>(&opened))
        co_return std::move(*failure);
    BuildFetch &fetch = std::get<BuildFetch>(opened);
    const InstallPaths &paths = fetch.paths;
    if (auto failed = co_await fetchVerifiedBody(fetch, settings, paths.download,
                                                 BodyTransfer::Whole, std::move(onProgress)))
        co_return failed;

    // The download is complete, verified and on disk: renames put it and its signature in
    // place, so the executable is at every moment the old or the new file, never a part of
    // one.
    const auto installed = co_await installVerifiedDownload(
        paths, fetch.signature, settings.updatePublicKey, settings.afterInstallStep);
    if (!installed) {
        QString description = installed.error();
        discardDownload(paths.download, description);
        discardDownload(paths.signatureDownload, description);
        co_return UpdateFailure{description};
    }
    co_return std::nullopt;
}

// updateApp's steps; on failure, why, and whether the publication is to blame.
QCoro::Task<std::optional<UpdateFailure>> runUpdate(QObject *context, ServerSettings settings,
                                                    UpdateProgressCallbacks onProgress)
{
    // The screen may go away while the update runs; its notifications then only announce.
    const QPointer<QObject> screen(context);
    showToast(screen.data(), QStringLiteral("Actualizando validador..."));
    if (onProgress.began)
        onProgress.began();

    // A running server holds its executable; it stays stopped afterwards, the caller decides.
    co_await stopServer();

    const auto failure = co_await installVerifiedExecutable(settings, onProgress.progressed);
    if (failure) {
        showErrorToast(screen.data(), QStringLiteral("Error al actualizar el validador"));
        co_await recordFailureInLog(logUpdateErrorPrefix, failure->description, settings.logLimits);
        co_return failure;
    }

    showToast(screen.data(), QStringLiteral("Validador actualizado"));
    co_return std::nullopt;
}

} // namespace

QCoro::Task<bool> updateApp(QObject *context, ServerSettings settings,
                            UpdateProgressCallbacks onProgress)
{
    co_return !co_await runUpdate(context, std::move(settings), std::move(onProgress));
}

QCoro::Task<AutomaticUpdate> updateWhenNewer(QObject *context, ServerSettings settings,
                                             UpdateProgressCallbacks onProgress)
{
    const auto published = co_await newerPublication(settings);
    if (!published)
        co_return AutomaticUpdate::NoneNewer;

    if (co_await leftAlone(settings, *published))
        co_return AutomaticUpdate::HeldBack;

    const UpdateSettingsLocations locations = settings.updateLocations();
    const auto failure = co_await runUpdate(context, settings, std::move(onProgress));
    const auto stored = loadFailedPublication(locations);
    const AttemptOutcome outcome = !failure                      ? AttemptOutcome::Succeeded
                                   : failure->publicationAtFault ? AttemptOutcome::PublicationFault
                                                                 : AttemptOutcome::OtherFault;
    keepFailedPublication(locations, stored,
                          rememberAfter(stored, *published, outcome,
                                        failure ? failure->description : QString(),
                                        QDateTime::currentDateTimeUtc()));
    co_return failure ? AutomaticUpdate::Failed : AutomaticUpdate::Updated;
}
