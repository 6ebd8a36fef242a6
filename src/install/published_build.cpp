#include "install/published_build.h"

#include "net/download.h"
#include "validator/server_files.h"
#include "validator/validator.h"

namespace {

UpdateFailure requestFailure(const QString &description)
{
    return {description, isPublicationsFault(description)};
}

} // namespace

QString verificationFailure(const QString &reason)
{
    return QStringLiteral("The download could not be verified: %1").arg(reason);
}

AttemptOutcome outcomeOf(const std::optional<UpdateFailure> &failure)
{
    if (!failure)
        return AttemptOutcome::Succeeded;
    return failure->publicationAtFault ? AttemptOutcome::PublicationFault
                                       : AttemptOutcome::OtherFault;
}

QCoro::Task<std::variant<BuildFetch, UpdateFailure>> beginBuildFetch(UpdateSettings settings)
{
    const auto executable = co_await getServerExecutablePath();
    if (!executable)
        co_return UpdateFailure{executable.error()};
    // Next to the executable, so the final moves stay inside one file system and are atomic.
    InstallPaths paths = InstallPaths::beside(*executable);
    // Through the system's proxy, as every request to the update service.
    auto network = std::make_unique<QNetworkAccessManager>();
    setProxyRoute(*network, ProxyRoute::System);
    auto signature = co_await fetchPublishedSignature(network.get(), settings);
    co_return BuildFetch{std::move(paths), std::move(network), std::move(signature),
                         Failure(QStringLiteral("The signature has not been accepted"))};
}

std::optional<PublicationId> publicationOf(const std::optional<UpdateDateTime> &published,
                                           const BuildFetch &fetch)
{
    if (fetch.signature)
        return PublicationId::of(published, QByteArrayView(*fetch.signature));
    if (isPublicationsFault(fetch.signature.error()))
        return PublicationId::of(published, std::nullopt);
    return std::nullopt;
}

std::optional<UpdateFailure> acceptSignature(BuildFetch &fetch, const UpdateSettings &settings)
{
    if (!fetch.signature)
        return requestFailure(fetch.signature.error());
    fetch.verifier = SignatureVerifier::create(settings.updatePublicKey, *fetch.signature,
                                               validator::signedFileName);
    if (!fetch.verifier)
        return UpdateFailure{verificationFailure(fetch.verifier.error()), true};
    if (const auto allowed =
            allowsReplacing(installedTimestamp(fetch.paths, settings.updatePublicKey),
                            signedTimestamp((*fetch.verifier)->trustedComment()));
        !allowed)
        return UpdateFailure{allowed.error(), true};
    return std::nullopt;
}

// Its callers await it at once, so the fetch outlives every resumption.
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<std::optional<UpdateFailure>> fetchVerifiedBody(BuildFetch &fetch,
                                                            UpdateSettings settings,
                                                            QString filePath, BodyTransfer transfer,
                                                            DownloadProgressCallback onProgress)
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)
{
    SignatureVerifier &check = **fetch.verifier;
    const DownloadPieceCallback toHash = [&check](QByteArrayView piece) { check.addData(piece); };
    const auto fetched = co_await fetchPublishedBody(fetch.network.get(), settings, filePath,
                                                     transfer, toHash, std::move(onProgress));
    if (!fetched)
        co_return requestFailure(fetched.error());
    if (const auto verified = check.finish(); !verified) {
        QString description = verificationFailure(verified.error());
        if (transfer == BodyTransfer::Resumable) {
            discardResumableDownload(filePath, description);
        } else {
            discardDownload(filePath, description);
            discardDownload(fetch.paths.signatureDownload, description);
        }
        co_return UpdateFailure{description, true};
    }
    co_return std::nullopt;
}
