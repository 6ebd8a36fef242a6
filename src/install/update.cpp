#include "install/update.h"

#include "base/notifier.h"
#include "install/failure_memory.h"
#include "install/installed_build.h"
#include "install/published_build.h"
#include "install/signature.h"
#include "install/update_outcome.h"
#include "log/events.h"
#include "log/log_records.h"
#include "net/download.h"
#include "validator/server_debug.h"
#include "validator/stop.h"

#include <QNetworkAccessManager>
#include <QObject>

#include <optional>
#include <variant>

namespace {

// An update once the running server has been ended and the signature asked for: the
// signature's refusals, the download, its verification and, only after it verifies, the
// move into place. Nothing when it is in place; else why nothing was installed.
// The caller awaits this at once, so the references outlive every resumption.
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<std::optional<UpdateFailure>>
installVerifiedExecutable(BuildFetch &fetch, UpdateSettings settings,
                          DownloadProgressCallback onProgress)
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)
{
    if (auto refused = acceptSignature(fetch, settings))
        co_return refused;
    const InstallPaths &paths = fetch.paths;
    if (auto failed = co_await fetchVerifiedBody(fetch, settings, paths.download,
                                                 BodyTransfer::Whole, std::move(onProgress)))
        co_return failed;

    // The download is complete, verified and on disk: renames put it and its signature in
    // place, so the executable is at every moment the old or the new file, never a part of
    // one.
    const auto installed = co_await installVerifiedDownload(
        paths, *fetch.signature, settings.updatePublicKey, settings.afterInstallStep);
    if (!installed) {
        QString description = installed.error();
        discardDownload(paths.download, description);
        discardDownload(paths.signatureDownload, description);
        co_return UpdateFailure{description};
    }
    co_return std::nullopt;
}

using BegunFetch = std::variant<BuildFetch, UpdateFailure>;

// updateApp's steps; on failure, why, and whether the publication is to blame. An automatic
// update has begun its fetch already (`begun`), to let the memory decide; "Actualizar"
// begins it once the server has been stopped.
QCoro::Task<std::optional<UpdateFailure>> runUpdate(Notifier notifier, UpdateSettings settings,
                                                    std::optional<BegunFetch> begun,
                                                    UpdateProgressCallbacks onProgress,
                                                    std::optional<UpdateDateTime> published)
{
    notifier.showInformation(QStringLiteral("Actualizando validador..."));
    if (onProgress.began)
        onProgress.began();

    // A running server holds its executable; it stays stopped afterwards, the caller decides.
    co_await stopServer();

    if (!begun) {
        BegunFetch fresh = co_await beginBuildFetch(settings);
        begun.emplace(std::move(fresh));
    }
    std::optional<UpdateFailure> failure;
    if (const auto *refused = std::get_if<UpdateFailure>(&*begun)) {
        failure = *refused;
    } else {
        auto installed = co_await installVerifiedExecutable(std::get<BuildFetch>(*begun), settings,
                                                            onProgress.progressed);
        failure = std::move(installed);
    }
    if (failure) {
        noteUpdateOutcome(UpdateOutcome::Result::Failed, failure->description);
        notifier.showError(QStringLiteral("Error al actualizar el validador"));
        raiseEvent({EventKind::UpdateFailed, {failure->description}});
        co_await recordFailureInLog(logUpdateErrorPrefix, failure->description, settings.logLimits);
        co_return failure;
    }
    // In place, so its signature has verified: the build is named by its signed timestamp.
    const auto &verifier = *std::get<BuildFetch>(*begun).verifier;
    const QString build = buildName(signedTimestamp(verifier->trustedComment()));
    raiseEvent({EventKind::UpdateInstalled,
                {eventDateTime(published ? std::optional(published->toDateTime()) : std::nullopt),
                 shownBuild(build)},
                build});

    noteUpdateOutcome(UpdateOutcome::Result::Installed);
    notifier.showInformation(QStringLiteral("Validador actualizado"));
    co_return std::nullopt;
}

// Why a start has nothing to launch, when the publication it would install is held back.
QString nothingToStart(const QString &heldBack)
{
    return QStringLiteral("No build that verifies is installed, and none is fetched: %1")
        .arg(heldBack);
}

// An update that nobody asked for, of the publication dated `published` (when known): the
// signature asked for first, quietly, and the memory's word on the publication it names;
// then updateApp's steps, or nothing when it is held back. `installing`: the start has no
// build to launch without it, and the log is told so at every start.
QCoro::Task<AutomaticUpdate> updateUnderTheMemory(Notifier notifier, UpdateSettings settings,
                                                  std::optional<UpdateDateTime> published,
                                                  UpdateProgressCallbacks onProgress,
                                                  bool installing)
{
    FailureMemory memory(settings);
    BegunFetch begun = co_await beginBuildFetch(settings);
    if (const auto *fetch = std::get_if<BuildFetch>(&begun)) {
        if (const auto publication = publicationOf(published, *fetch)) {
            const Recollection recollection = memory.recall(*publication);
            if (recollection.heldBack) {
                if (installing || recollection.announce) {
                    // Made before the await: a temporary of a conditional that spans one is
                    // destroyed twice by GCC 12.
                    QString record = memory.heldBackRecord(recollection);
                    if (installing)
                        record = nothingToStart(record);
                    raiseEvent({EventKind::PublicationHeldBack,
                                {eventDateTime(recollection.retryAt), record}});
                    co_await recordFailureInLog(logUpdateErrorPrefix, record, settings.logLimits);
                }
                memory.settle(AttemptOutcome::HeldBack);
                co_return AutomaticUpdate::HeldBack;
            }
        }
    }
    std::optional<BegunFetch> pending(std::move(begun));
    const auto failure = co_await runUpdate(std::move(notifier), settings, std::move(pending),
                                            std::move(onProgress), published);
    memory.settle(outcomeOf(failure), failure ? failure->description : QString());
    co_return failure ? AutomaticUpdate::Failed : AutomaticUpdate::Updated;
}

} // namespace

QCoro::Task<bool> updateApp(Notifier notifier, UpdateSettings settings,
                            UpdateProgressCallbacks onProgress)
{
    co_return !co_await runUpdate(std::move(notifier), std::move(settings), std::nullopt,
                                  std::move(onProgress), std::nullopt);
}

QCoro::Task<AutomaticUpdate> updateWhenNewer(Notifier notifier, UpdateSettings settings,
                                             UpdateProgressCallbacks onProgress)
{
    const auto published = co_await newerPublication(settings);
    if (!published)
        co_return AutomaticUpdate::NoneNewer;
    co_return co_await updateUnderTheMemory(std::move(notifier), std::move(settings), published,
                                            std::move(onProgress), false);
}

QCoro::Task<AutomaticUpdate> installForAStart(Notifier notifier, UpdateSettings settings,
                                              UpdateProgressCallbacks onProgress)
{
    // The publication's date-time names it for the memory; without it the install still
    // goes on, as "Actualizar" would, and the signature alone names it.
    QNetworkAccessManager network;
    setProxyRoute(network, ProxyRoute::System);
    const auto published = co_await fetchPublishedDateTime(&network, settings);
    if (!published)
        qCInfo(lcUpdate).noquote()
            << "the publication's date-time is not known:" << published.error();
    co_return co_await updateUnderTheMemory(std::move(notifier), std::move(settings),
                                            published ? std::optional<UpdateDateTime>(*published)
                                                      : std::nullopt,
                                            std::move(onProgress), true);
}
