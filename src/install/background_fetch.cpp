#include "install/background_fetch.h"

#include "install/failure_memory.h"
#include "install/installed_build.h"
#include "install/published_build.h"
#include "install/update_outcome.h"
#include "log/events.h"
#include "log/log_records.h"
#include "platform/platform.h"
#include "validator/server_debug.h"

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
    if (kept.write(signature) != signature.size() || !platform::syncFileToDisk(kept))
        return Result<void>::failure(
            QStringLiteral("%1: %2").arg(kept.errorString(), paths.backgroundSignature));
    return {};
}

// The signature first, with the same refusals as an update's, then the body resumed where an
// earlier attempt was cut, verified whole. Nothing when the verified pair waits beside the
// executable.
// The caller awaits this at once, so the references outlive every resumption.
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<std::optional<UpdateFailure>> fetchBesideTheServer(BuildFetch &fetch,
                                                               UpdateSettings settings,
                                                               DownloadProgressCallback onProgress)
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)
{
    // Whatever stands at the pair's names in place of a file would fail this write and
    // every later one: it goes, with its record.
    for (const QString &cleared : clearBackgroundPair(fetch.paths)) {
        qCWarning(lcUpdate).noquote() << cleared;
        co_await recordFailureInLog(logUpdateErrorPrefix, cleared, settings.logLimits);
    }
    if (auto refused = acceptSignature(fetch, settings))
        co_return refused;
    if (auto failed = co_await fetchVerifiedBody(fetch, settings, fetch.paths.background,
                                                 BodyTransfer::Resumable, std::move(onProgress)))
        co_return failed;
    if (const auto kept = keepSignature(fetch.paths, *fetch.signature); !kept) {
        QString description = kept.error();
        discardResumableDownload(fetch.paths.background, description);
        co_return UpdateFailure{description};
    }
    co_return std::nullopt;
}

} // namespace

QCoro::Task<bool> fetchInBackground(UpdateSettings settings, UpdateDateTime published,
                                    DownloadProgressCallback onProgress)
{
    FailureMemory memory(settings);
    auto begun = co_await beginBuildFetch(settings);
    std::optional<UpdateFailure> failed;
    if (auto *fetch = std::get_if<BuildFetch>(&begun)) {
        if (const auto publication = publicationOf(published, *fetch)) {
            if (const Recollection recollection = memory.recall(*publication);
                recollection.heldBack) {
                if (recollection.announce) {
                    const QString record = memory.heldBackRecord(recollection);
                    raiseEvent({EventKind::PublicationHeldBack,
                                {eventDateTime(recollection.retryAt), record}});
                    co_await recordFailureInLog(logUpdateErrorPrefix, record, settings.logLimits);
                }
                memory.settle(AttemptOutcome::HeldBack);
                co_return false;
            }
        }
        failed = co_await fetchBesideTheServer(*fetch, settings, std::move(onProgress));
    } else {
        failed = std::get<UpdateFailure>(std::move(begun));
    }
    if (failed) {
        raiseEvent({EventKind::UpdateFailed, {failed->description}});
        // A fetch that fails is the background update's failure, though nothing installed
        // changed; one that succeeds is told of by the swap that installs it.
        noteUpdateOutcome(UpdateOutcome::Result::Failed, failed->description);
        co_await recordFailureInLog(logUpdateErrorPrefix, failed->description, settings.logLimits);
    }
    memory.settle(outcomeOf(failed), failed ? failed->description : QString());
    co_return !failed;
}
