/*
 * Fetches a published build into the background pair and decides when a publication that failed
 * earlier is left alone. leftAlone() weighs the stored failure against the pause and at most marks
 * it as announced, while fetchInBackground() runs the transfer and may store a new failure. The
 * fetch does not consult the record itself, so a caller that wants the pause respected must ask
 * leftAlone() first. Both need the same `published`, because a failure is remembered under that
 * date-time and recognised by it later.
 */
#include "utils/server/install/background_fetch.h"

#include "platform/platform.h"
#include "utils/server/install/failure_memory.h"
#include "utils/server/install/published_build.h"
#include "utils/server/log/log_records.h"

#include <QDateTime>
#include <QFile>

#include <optional>
#include <variant>

namespace {

// Keeps the signature beside the fetched body, synced, so that the pair is whole when the
// window comes; never through a link planted at its name.
Result<void> keepSignature(const InstallPaths &paths, const QByteArray &signature)
{
    QFile kept(paths.backgroundSignature);
    if (auto opened =
            platform::openWithoutFollowing(kept, QIODevice::WriteOnly | QIODevice::Truncate);
        !opened)
        return opened;
    // A full count from write() can still mean bytes held in a buffer, so the sync has to succeed
    // as well before the signature counts as kept.
    if (kept.write(signature) != signature.size() || !platform::syncFileToDisk(kept))
        return Result<void>::failure(
            QStringLiteral("%1: %2").arg(kept.errorString(), paths.backgroundSignature));
    return {};
}

// The signature first, with the same refusals as an update's, then the body resumed where an
// earlier attempt was cut, verified whole. Nothing when the verified pair waits beside the
// executable.
QCoro::Task<std::optional<UpdateFailure>> fetchBesideTheServer(ServerSettings settings,
                                                               DownloadProgressCallback onProgress)
{
    auto opened = co_await openBuildFetch(settings);
    if (auto *failure = std::get_if<UpdateFailure>(&opened))
        co_return std::move(*failure);
    // Refers into `opened`, which lives in this coroutine's frame, so the connection and the
    // verifier last through the waits below.
    BuildFetch &fetch = std::get<BuildFetch>(opened);
    if (auto failed = co_await fetchVerifiedBody(fetch, settings, fetch.paths.background,
                                                 BodyTransfer::Resumable, std::move(onProgress)))
        co_return failed;
    // Written only after the body has verified, so a cut or refused fetch leaves no new signature.
    // When this write fails the body is discarded too, since it is no use without its signature.
    // publicationAtFault stays false here, so the failure is logged but not remembered.
    if (const auto kept = keepSignature(fetch.paths, fetch.signature); !kept) {
        QString description = kept.error();
        discardResumableDownload(fetch.paths.background, description);
        co_return UpdateFailure{description};
    }
    co_return std::nullopt;
}

} // namespace

QCoro::Task<bool> leftAlone(ServerSettings settings, UpdateDateTime published)
{
    const UpdateSettingsLocations locations = settings.updateLocations();
    const auto stored = loadFailedPublication(locations);
    const Recollection recollection =
        recall(stored, published, QDateTime::currentDateTimeUtc(), settings.failedPublicationPause);
    if (!recollection.heldBack)
        co_return false;
    if (recollection.announce) {
        // NOLINTNEXTLINE(bugprone-unchecked-optional-access): only a stored record holds back
        co_await recordFailureInLog(logUpdateErrorPrefix,
                                    heldBackRecord(*stored, recollection.retryAt),
                                    settings.logLimits);
        // Only the announced flag changes. failedAt stays as it was, so announcing does not
        // lengthen the pause, and the next recall() asks for no second log record.
        keepFailedPublication(locations, stored,
                              rememberAfter(stored, published, AttemptOutcome::HeldBack, {},
                                            QDateTime::currentDateTimeUtc()));
    }
    co_return true;
}

QCoro::Task<bool> fetchInBackground(ServerSettings settings, UpdateDateTime published,
                                    DownloadProgressCallback onProgress)
{
    const auto failed = co_await fetchBesideTheServer(settings, std::move(onProgress));
    if (!failed)
        co_return true;
    co_await recordFailureInLog(logUpdateErrorPrefix, failed->description, settings.logLimits);
    // A failure in the connection or on this machine leaves the record untouched, so it does not
    // hold back the next attempt.
    if (failed->publicationAtFault) {
        const UpdateSettingsLocations locations = settings.updateLocations();
        const auto stored = loadFailedPublication(locations);
        keepFailedPublication(locations, stored,
                              rememberAfter(stored, published, AttemptOutcome::PublicationFault,
                                            failed->description, QDateTime::currentDateTimeUtc()));
    }
    co_return false;
}
