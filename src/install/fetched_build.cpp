#include "install/fetched_build.h"

#include "install/installed_build.h"
#include "install/published_build.h"
#include "install/signature.h"
#include "install/update_outcome.h"
#include "net/download.h"
#include "validator/server_debug.h"
#include "validator/server_files.h"
#include "validator/validator.h"

#include <QFile>

#include <optional>

namespace {

// A .minisig file is a few hundred bytes; anything far larger is not one.
constexpr qint64 maxSignatureSize = 64 * 1024;

std::optional<QByteArray> readSignature(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxSignatureSize)
        return std::nullopt;
    return file.readAll();
}

Result<void> discardFetchedPair(const InstallPaths &paths, QString description)
{
    noteUpdateOutcome(UpdateOutcome::Result::Failed, description);
    discardResumableDownload(paths.background, description);
    discardDownload(paths.backgroundSignature, description);
    return Result<void>::failure(description);
}

} // namespace

QCoro::Task<Result<void>> installFetchedBuild(UpdateSettings settings)
{
    const auto executable = co_await getServerExecutablePath();
    if (!executable)
        co_return Failure(executable.error());
    InstallPaths paths = InstallPaths::beside(*executable);
    const auto verified = co_await verifyFileAgainst(paths.background, paths.backgroundSignature,
                                                     settings.updatePublicKey);
    const auto signature = readSignature(paths.backgroundSignature);
    if (!verified || !signature)
        co_return discardFetchedPair(
            paths, verified ? QStringLiteral("The fetched signature cannot be read")
                            : verificationFailure(verified.error()));
    // The build installed meanwhile (a start's own update) may be later than the one fetched.
    auto offered =
        SignatureVerifier::create(settings.updatePublicKey, *signature, validator::signedFileName);
    const auto allowed = offered
                             ? allowsReplacing(installedTimestamp(paths, settings.updatePublicKey),
                                               signedTimestamp((*offered)->trustedComment()))
                             : Result<void>::failure(verificationFailure(offered.error()));
    if (!allowed)
        co_return discardFetchedPair(paths, allowed.error());
    // The fetched build takes the place of the download in the update's own sequence.
    paths.download = paths.background;
    const auto installed = co_await installVerifiedDownload(
        paths, *signature, settings.updatePublicKey, settings.afterInstallStep);
    if (!installed) {
        QString description = installed.error();
        discardDownload(paths.download, description);
        discardDownload(paths.signatureDownload, description);
        noteUpdateOutcome(UpdateOutcome::Result::Failed, description);
        co_return Result<void>::failure(description);
    }
    noteUpdateOutcome(UpdateOutcome::Result::Installed);
    // The signature was written into place from its text; its fetched copy is left over.
    QString leftOver;
    discardDownload(paths.backgroundSignature, leftOver);
    if (!leftOver.isEmpty())
        qCWarning(lcUpdate).noquote() << leftOver.trimmed();
    co_return {};
}
