#include "install/published_build.h"

#include "install/decoded_build.h"
#include "log/log_records.h"
#include "net/download.h"
#include "validator/server_debug.h"
#include "validator/server_files.h"
#include "validator/validator.h"

#include <QFileInfo>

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

namespace {

// The forms the build may come in, the fewest bytes first: a patch from the installed
// build, the compressed build, the executable as it is.
enum class BuildForm
{
    Patch,
    Compressed,
    Plain
};

// Where the arriving bytes of a decoded form are kept beside the build's file, resumable
// like the executable's own.
QString arrivingPath(const QString &filePath, BuildForm form)
{
    return filePath +
           (form == BuildForm::Patch ? QStringLiteral(".patch") : QStringLiteral(".zst"));
}

QString formSkipped(BuildForm form, const QString &description)
{
    return form == BuildForm::Patch
               ? QStringLiteral("The patch from the installed build cannot be used; the "
                                "compressed build or the executable is fetched instead: %1")
                     .arg(description)
               : QStringLiteral("The compressed build cannot be used; the executable is "
                                "fetched instead: %1")
                     .arg(description);
}

void discardArriving(const QString &arriving, BodyTransfer transfer, QString &description)
{
    if (transfer == BodyTransfer::Resumable)
        discardResumableDownload(arriving, description);
    else
        discardDownload(arriving, description);
}

// How the attempt at one decoded form ended.
enum class FormOutcome
{
    Verified,    // the build is in its file, verified
    Unpublished, // the service has no such file: the next form, with no record
    Failed,      // it could not be used: the next form, with a record
    Cut,         // a resumable transfer was cut and keeps its part: the next attempt resumes it
    Local,       // the build's file cannot be written: no form can be, and the attempt ends
};

struct FormAttempt
{
    FormOutcome outcome = FormOutcome::Verified;
    QString description;
};

// A decoded form into `filePath`: its bytes fetched into their own file and, as they arrive,
// decoded into the build's file and hashed for a verifier of its own, then verified whole.
// A patch's reference is the installed build. Whatever fails takes its files with it, but
// for a cut resumable transfer's part.
// Its caller awaits it at once, so the fetch outlives every resumption.
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<FormAttempt> fetchDecodedForm(BuildFetch &fetch, const UpdateSettings &settings,
                                          BuildForm form, QString servicePath, QString filePath,
                                          BodyTransfer transfer,
                                          DownloadProgressCallback onProgress)
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)
{
    const QString arriving = arrivingPath(filePath, form);
    const bool resumable = transfer == BodyTransfer::Resumable;
    // The signature has been accepted, so it makes a verifier again.
    auto verifier = SignatureVerifier::create(settings.updatePublicKey, *fetch.signature,
                                              validator::signedFileName);
    if (!verifier)
        co_return FormAttempt{FormOutcome::Failed, verificationFailure(verifier.error())};
    auto decoded = DecodedBuild::open(filePath, settings.maxDownloadBytes, **verifier);
    if (!decoded)
        co_return FormAttempt{FormOutcome::Failed, decoded.error()};
    DecodedBuild &output = **decoded;
    if (form == BuildForm::Patch) {
        if (const auto referred = output.referTo(fetch.paths.executable); !referred) {
            QString description = referred.error();
            output.discard(description);
            co_return FormAttempt{FormOutcome::Failed, description};
        }
    }
    bool begun = false;
    const DownloadPieceCallback toDecoder = [&output, &begun, &filePath,
                                             resumable](QByteArrayView piece) {
        // A part of the executable kept from an earlier cut is overwritten now: it goes
        // whole, so that nothing resumes it.
        if (!begun && resumable) {
            QString leftOver;
            discardResumableDownload(filePath, leftOver);
            if (!leftOver.isEmpty())
                qCWarning(lcUpdate).noquote() << leftOver.trimmed();
        }
        begun = true;
        return output.feed(piece);
    };
    const auto fetched =
        co_await fetchPublishedBody(fetch.network.get(), settings, servicePath, arriving, transfer,
                                    toDecoder, std::move(onProgress));
    if (!fetched) {
        QString description = fetched.error();
        output.discard(description);
        if (isNotPublished(description)) {
            // A part kept from when it was published is of no use any more.
            discardArriving(arriving, transfer, description);
            co_return FormAttempt{FormOutcome::Unpublished, description};
        }
        if (output.outputFailed())
            co_return FormAttempt{FormOutcome::Local, description};
        if (resumable && hasResumablePart(arriving))
            co_return FormAttempt{FormOutcome::Cut, description};
        co_return FormAttempt{FormOutcome::Failed, description};
    }
    Result<void> verified = output.finish();
    if (verified) {
        verified = (*verifier)->finish();
        if (!verified)
            verified = Result<void>::failure(verificationFailure(verified.error()));
    }
    QString description = verified ? QString() : verified.error();
    if (!verified)
        output.discard(description);
    discardArriving(arriving, transfer, description);
    if (!verified)
        co_return FormAttempt{output.outputFailed() ? FormOutcome::Local : FormOutcome::Failed,
                              description};
    if (!description.isEmpty())
        qCWarning(lcUpdate).noquote() << description.trimmed();
    co_return FormAttempt{};
}

// The parts that the forms not used kept from earlier attempts.
void discardOtherForms(const QString &filePath, BuildForm used)
{
    QString description;
    for (const BuildForm form : {BuildForm::Patch, BuildForm::Compressed})
        if (form != used)
            discardResumableDownload(arrivingPath(filePath, form), description);
    if (!description.isEmpty())
        qCWarning(lcUpdate).noquote() << description.trimmed();
}

// The executable as it is, hashed as it streams to disk.
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<std::optional<UpdateFailure>> fetchPlainBody(BuildFetch &fetch,
                                                         const UpdateSettings &settings,
                                                         QString filePath, BodyTransfer transfer,
                                                         DownloadProgressCallback onProgress)
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)
{
    SignatureVerifier &check = **fetch.verifier;
    const DownloadPieceCallback toHash = [&check](QByteArrayView piece) {
        check.addData(piece);
        return Result<void>();
    };
    const auto fetched =
        co_await fetchPublishedBody(fetch.network.get(), settings, validator::downloadPath,
                                    filePath, transfer, toHash, std::move(onProgress));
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

} // namespace

// Its callers await it at once, so the fetch outlives every resumption.
// NOLINTBEGIN(cppcoreguidelines-avoid-reference-coroutine-parameters)
QCoro::Task<std::optional<UpdateFailure>> fetchVerifiedBody(BuildFetch &fetch,
                                                            UpdateSettings settings,
                                                            QString filePath, BodyTransfer transfer,
                                                            DownloadProgressCallback onProgress)
// NOLINTEND(cppcoreguidelines-avoid-reference-coroutine-parameters)
{
    // The patch is named by the installed build's digest, taken now from the very bytes the
    // decoder will read, so no kept value can name a patch for another build.
    std::optional<QString> installedDigest;
    if (QFileInfo::exists(fetch.paths.executable)) {
        if (auto digest = co_await fileSha256(fetch.paths.executable))
            installedDigest = *digest;
        else
            qCInfo(lcUpdate).noquote() << "no patch can be asked for:" << digest.error();
    }
    // A patch or a compressed build that fails is not the publication's fault: the build
    // they stand for may still come as it is, and only that one's failure counts.
    for (const BuildForm form : {BuildForm::Patch, BuildForm::Compressed}) {
        if (form == BuildForm::Patch && !installedDigest)
            continue;
        const QString path = form == BuildForm::Patch ? validator::patchPath(*installedDigest)
                                                      : validator::compressedPath;
        const FormAttempt attempt =
            co_await fetchDecodedForm(fetch, settings, form, path, filePath, transfer, onProgress);
        switch (attempt.outcome) {
        case FormOutcome::Verified:
            if (transfer == BodyTransfer::Resumable)
                discardOtherForms(filePath, form);
            co_return std::nullopt;
        case FormOutcome::Unpublished:
            qCInfo(lcUpdate).noquote() << "not published:" << attempt.description;
            break;
        case FormOutcome::Cut:
        case FormOutcome::Local:
            co_return UpdateFailure{attempt.description};
        case FormOutcome::Failed:
            co_await recordFailureInLog(logUpdateErrorPrefix,
                                        formSkipped(form, attempt.description), settings.logLimits);
            break;
        }
    }
    auto failure =
        co_await fetchPlainBody(fetch, settings, filePath, transfer, std::move(onProgress));
    if (!failure && transfer == BodyTransfer::Resumable)
        discardOtherForms(filePath, BuildForm::Plain);
    co_return failure;
}
