/*
 * Opens a fetch by settling everything the signature alone can decide, then streams the body
 * through the verifier that the signature produced. openBuildFetch() hands over a BuildFetch that
 * owns the connection and the verifier, and fetchVerifiedBody() uses both, so the caller must keep
 * it alive until that call completes. Each failure also says whether the publication is to blame,
 * which callers use to decide what to remember.
 */
#include "utils/server/install/published_build.h"

#include "net/download.h"
#include "utils/server/server_files.h"
#include "utils/server/validator.h"

namespace {

// For failed requests the blame is read from the description itself, so rewording such a message
// can change how isPublicationsFault() sorts it.
UpdateFailure requestFailure(const QString &description)
{
    return {description, isPublicationsFault(description)};
}

} // namespace

QString verificationFailure(const QString &reason)
{
    return QStringLiteral("The download could not be verified: %1").arg(reason);
}

QCoro::Task<std::variant<BuildFetch, UpdateFailure>> openBuildFetch(ServerSettings settings)
{
    const auto executable = co_await getServerExecutablePath();
    if (!executable)
        co_return UpdateFailure{executable.error()};
    // Next to the executable, so the final moves stay inside one file system and are atomic.
    InstallPaths paths = InstallPaths::beside(*executable);
    // Through the system's proxy, as every request to the update service.
    auto network = std::make_unique<QNetworkAccessManager>();
    setProxyRoute(*network, ProxyRoute::System);

    const auto signature = co_await fetchPublishedSignature(network.get(), settings);
    if (!signature)
        co_return requestFailure(signature.error());
    auto verifier =
        SignatureVerifier::create(settings.updatePublicKey, *signature, validator::signedFileName);
    if (!verifier)
        co_return UpdateFailure{verificationFailure(verifier.error()), true};
    // The downgrade check comes after the verifier exists because the offered build's time is
    // taken from the verifier's trusted comment.
    if (const auto allowed = allowsReplacing(installedTimestamp(paths, settings.updatePublicKey),
                                             signedTimestamp((*verifier)->trustedComment()));
        !allowed)
        co_return UpdateFailure{allowed.error(), true};
    co_return BuildFetch{std::move(paths), std::move(network), *signature, std::move(verifier)};
}

QCoro::Task<std::optional<UpdateFailure>> fetchVerifiedBody(BuildFetch &fetch,
                                                            ServerSettings settings,
                                                            QString filePath, BodyTransfer transfer,
                                                            DownloadProgressCallback onProgress)
{
    SignatureVerifier &check = **fetch.verifier;
    // Captures the verifier by reference, and the pieces must reach it in file order. It takes in
    // one body only; another attempt needs a new openBuildFetch().
    const DownloadPieceCallback toHash = [&check](QByteArrayView piece) { check.addData(piece); };
    const auto fetched = co_await fetchPublishedBody(fetch.network.get(), settings, filePath,
                                                     transfer, toHash, std::move(onProgress));
    // Nothing is deleted on this path, so a resumable transfer can go on from its partial file.
    if (!fetched)
        co_return requestFailure(fetched.error());
    if (const auto verified = check.finish(); !verified) {
        QString description = verificationFailure(verified.error());
        // A resumable body that is complete but wrong must go, or the next attempt would build on
        // bad bytes. A whole download also takes its signature file with it.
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
