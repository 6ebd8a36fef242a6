#include "install/update.h"

#include "base/notifier.h"
#include "install/installed_build.h"
#include "install/signature.h"
#include "install/update_date_time.h"
#include "log/log_records.h"
#include "net/download.h"
#include "net/http_get.h"
#include "platform/platform.h"
#include "validator/server_debug.h"
#include "validator/server_files.h"
#include "validator/stop.h"
#include "validator/validator.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QObject>
#include <QStringDecoder>
#include <QTimeZone>

#include <optional>
#include <variant>

namespace {

// Both small files are a few hundred bytes; anything far larger is not what they hold.
constexpr qint64 maxSmallFileSize = 64 * 1024;

QUrl serviceUrl(const UpdateSettings &settings, const QString &path)
{
    QUrl url = settings.updateBaseUrl;
    QString basePath = url.path();
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

HttpGetOptions requestOptions(const UpdateSettings &settings)
{
    HttpGetOptions options;
    options.stallTimeout = settings.transferStallTimeout;
    options.minimumSpeed = settings.transferMinimumSpeed;
    options.speedWindow = settings.transferSpeedWindow;
    return options;
}

QString verificationFailure(const QString &reason)
{
    return QStringLiteral("The download could not be verified: %1").arg(reason);
}

using Installed = std::variant<qint64, UpdateFailure>;

// A refused status, a body too large or a transfer that made no progress say something of
// the publication; a connection that failed or broke off says nothing of it.
UpdateFailure transferFailure(const QString &description)
{
    return {description, description.startsWith(u"Bad response: ") ||
                             description.startsWith(u"Connection timeout: ")};
}

void discardDownloads(const InstallPaths &paths, QString &description)
{
    discardDownload(paths.download, description);
    discardDownload(paths.signatureDownload, description);
}

// A published build's signature, fetched before any byte of the build: a service that
// cannot prove the download genuine, or that offers a build signed before the installed
// one, is refused first. `verifier` then takes the body as it streams.
struct PublishedSignature
{
    QByteArray data;
    Result<std::unique_ptr<SignatureVerifier>> verifier; // always a verifier
};

QCoro::Task<std::variant<PublishedSignature, UpdateFailure>>
fetchPublishedSignature(QNetworkAccessManager *network, UpdateSettings settings, InstallPaths paths)
{
    const QUrl url = serviceUrl(settings, validator::signaturePath);
    const HttpGetOptions options = requestOptions(settings);
    auto signature = co_await httpGetWhole(network, url, options, maxSmallFileSize);
    if (!signature)
        co_return transferFailure(signature.error());
    auto verifier = SignatureVerifier::create(settings.updatePublicKey, signature->data,
                                              validator::signedFileName);
    if (!verifier)
        co_return UpdateFailure{verificationFailure(verifier.error()), true};
    if (const auto allowed = allowsReplacing(installedTimestamp(paths, settings.updatePublicKey),
                                             signedTimestamp((*verifier)->trustedComment()));
        !allowed)
        co_return UpdateFailure{allowed.error(), true};
    co_return PublishedSignature{signature->data, std::move(verifier)};
}

// An update once the running server has been ended: the executable's place, the download,
// its verification and, only after it verifies, the move into place. The result is the
// installed size, or why nothing was installed.
QCoro::Task<Installed> installVerifiedExecutable(UpdateSettings settings,
                                                 DownloadProgressCallback onProgress)
{
    const auto executable = co_await getServerExecutablePath();
    if (!executable)
        co_return UpdateFailure{executable.error()};
    // Next to the executable, so the final moves stay inside one file system and are atomic.
    const InstallPaths paths = InstallPaths::beside(*executable);

    QNetworkAccessManager network;
    setProxyRoute(network, ProxyRoute::System);
    auto fetched = co_await fetchPublishedSignature(&network, settings, paths);
    if (auto *failure = std::get_if<UpdateFailure>(&fetched))
        co_return std::move(*failure);
    const PublishedSignature signature = std::get<PublishedSignature>(std::move(fetched));
    SignatureVerifier &check = **signature.verifier;

    // The body is hashed as it streams to disk, so it is never read back.
    HttpGetOptions options = requestOptions(settings);
    options.maxBodySize = settings.maxDownloadBytes;
    const DownloadPieceCallback toHash = [&check](QByteArrayView piece) { check.addData(piece); };
    const QUrl downloadUrl = serviceUrl(settings, validator::downloadPath);
    const auto downloaded =
        co_await downloadToFile(&network, downloadUrl, paths.download, options, toHash, onProgress);
    if (!downloaded)
        co_return transferFailure(downloaded.error());

    const auto verified = check.finish();
    if (!verified) {
        QString description = verificationFailure(verified.error());
        discardDownloads(paths, description);
        co_return UpdateFailure{description, true};
    }

    // The download is complete, verified and on disk: renames put it and its signature in
    // place, so the executable is at every moment the old or the new file, never a part of
    // one.
    const auto installed = co_await installVerifiedDownload(
        paths, signature.data, settings.updatePublicKey, settings.afterInstallStep);
    if (!installed) {
        QString description = installed.error();
        discardDownloads(paths, description);
        co_return UpdateFailure{description};
    }
    co_return *downloaded;
}

// The text of lastUpdate.txt: UTF-8, or the JSON string it holds under a JSON type.
std::optional<QString> publishedText(const HttpBody &body)
{
    // An initial byte-order mark stays in the text; the date-time reader refuses it.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder(body.data);
    if (decoder.hasError())
        return std::nullopt;
    if (!isJsonContentType(body.contentType))
        return text;
    // Wrapped in an array, so a lone JSON string is a document on every Qt version.
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + body.data + QByteArray("]"), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QJsonArray values = document.array();
    if (values.size() != 1 || !values.first().isString())
        return std::nullopt;
    return values.first().toString();
}

QCoro::Task<Result<UpdateDateTime>> publishedDateTime(UpdateSettings settings)
{
    QNetworkAccessManager network;
    setProxyRoute(network, ProxyRoute::System);
    const QUrl url = serviceUrl(settings, validator::lastUpdatePath);
    const HttpGetOptions options = requestOptions(settings);
    const auto body = co_await httpGetWhole(&network, url, options, maxSmallFileSize);
    if (!body)
        co_return Failure(body.error());
    const auto text = publishedText(*body);
    const auto published = text ? parseUpdateDateTime(*text) : std::nullopt;
    if (!published)
        co_return Result<UpdateDateTime>::failure(
            QStringLiteral("Bad response: GET %1 answered no date-time")
                .arg(url.toDisplayString()));
    co_return *published;
}

// updateApp's steps; on failure, why, and whether the publication is to blame.
QCoro::Task<std::optional<UpdateFailure>> runUpdate(Notifier notifier, UpdateSettings settings,
                                                    UpdateProgressCallbacks onProgress)
{
    notifier.showInformation(QStringLiteral("Actualizando validador..."));
    if (onProgress.began)
        onProgress.began();

    // A running server holds its executable; it stays stopped afterwards, the caller decides.
    co_await stopServer();

    const auto installed = co_await installVerifiedExecutable(settings, onProgress.progressed);
    if (const auto *failure = std::get_if<UpdateFailure>(&installed)) {
        notifier.showError(QStringLiteral("Error al actualizar el validador"));
        co_await recordFailureInLog(logUpdateErrorPrefix, failure->description, settings.logLimits);
        co_return *failure;
    }

    notifier.showInformation(QStringLiteral("Validador actualizado"));
    co_return std::nullopt;
}

std::optional<QByteArray> readSignature(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxSmallFileSize)
        return std::nullopt;
    return file.readAll();
}

// The background fetch: the signature first, with the same refusals as an update's, then the
// body resumed where an earlier attempt was cut, verified whole. Nothing when the verified
// pair waits beside the executable.
QCoro::Task<std::optional<UpdateFailure>> fetchBesideTheServer(UpdateSettings settings,
                                                               DownloadProgressCallback onProgress)
{
    const auto executable = co_await getServerExecutablePath();
    if (!executable)
        co_return UpdateFailure{executable.error()};
    const InstallPaths paths = InstallPaths::beside(*executable);
    for (const QString &cleared : clearBackgroundPair(paths)) {
        qCWarning(lcUpdate).noquote() << cleared;
        co_await recordFailureInLog(logUpdateErrorPrefix, cleared, settings.logLimits);
    }

    // Through the system's proxy, as every request to the update service.
    QNetworkAccessManager network;
    setProxyRoute(network, ProxyRoute::System);
    auto fetched = co_await fetchPublishedSignature(&network, settings, paths);
    if (auto *failure = std::get_if<UpdateFailure>(&fetched))
        co_return std::move(*failure);
    const PublishedSignature signature = std::get<PublishedSignature>(std::move(fetched));
    SignatureVerifier &check = **signature.verifier;

    HttpGetOptions options = requestOptions(settings);
    options.maxBodySize = settings.maxDownloadBytes;
    const DownloadPieceCallback toHash = [&check](QByteArrayView piece) { check.addData(piece); };
    const QUrl downloadUrl = serviceUrl(settings, validator::downloadPath);
    const auto downloaded = co_await downloadResumably(&network, downloadUrl, paths.background,
                                                       options, toHash, onProgress);
    if (!downloaded)
        co_return transferFailure(downloaded.error());
    if (const auto verified = check.finish(); !verified) {
        QString description = verificationFailure(verified.error());
        discardResumableDownload(paths.background, description);
        co_return UpdateFailure{description, true};
    }
    // Kept beside it, synced, so that the pair is whole when the window comes.
    // Never through a link planted at its name.
    QFile kept(paths.backgroundSignature);
    if (const auto opened =
            platform::openWithoutFollowing(kept, QIODevice::WriteOnly | QIODevice::Truncate);
        !opened) {
        QString description = opened.error();
        discardResumableDownload(paths.background, description);
        co_return UpdateFailure{description};
    }
    if (kept.write(signature.data) != signature.data.size() || !platform::syncFileToDisk(kept)) {
        QString description =
            QStringLiteral("%1: %2").arg(kept.errorString(), paths.backgroundSignature);
        discardResumableDownload(paths.background, description);
        co_return UpdateFailure{description};
    }
    co_return std::nullopt;
}

QString describePublication(const UpdateDateTime &published)
{
    return published.toDateTime().toString(Qt::ISODateWithMs);
}

} // namespace

QCoro::Task<bool> updateApp(Notifier notifier, UpdateSettings settings,
                            UpdateProgressCallbacks onProgress)
{
    co_return !co_await runUpdate(std::move(notifier), std::move(settings), std::move(onProgress));
}

QCoro::Task<std::optional<UpdateDateTime>> newerPublication(UpdateSettings settings)
{
    const auto published = co_await publishedDateTime(settings);
    if (!published) {
        qCInfo(lcUpdate).noquote() << "no newer version known:" << published.error();
        co_return std::nullopt;
    }

    const auto executable = co_await getServerExecutablePath();
    if (!executable) {
        qCInfo(lcUpdate).noquote() << "no newer version known:" << executable.error();
        co_return std::nullopt;
    }
    const QFileInfo info(*executable);
    QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    if (!modified.isValid())
        modified = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
    if (!published->isLaterThan(modified))
        co_return std::nullopt;
    co_return *published;
}

QCoro::Task<bool> isThereNewVersion(UpdateSettings settings)
{
    co_return (co_await newerPublication(std::move(settings))).has_value();
}

QCoro::Task<AutomaticUpdate> updateWhenNewer(Notifier notifier, UpdateSettings settings,
                                             UpdateProgressCallbacks onProgress)
{
    const auto published = co_await newerPublication(settings);
    if (!published)
        co_return AutomaticUpdate::NoneNewer;

    if (co_await isHeldBack(settings, *published))
        co_return AutomaticUpdate::HeldBack;

    const UpdateSettingsLocations locations = settings.updateLocations();
    const auto failure = co_await runUpdate(std::move(notifier), settings, std::move(onProgress));
    if (!failure) {
        forgetFailure(locations);
        co_return AutomaticUpdate::Updated;
    }
    if (failure->publicationAtFault)
        rememberFailure(locations,
                        {*published, failure->description, QDateTime::currentDateTimeUtc(), false});
    co_return AutomaticUpdate::Failed;
}

QCoro::Task<bool> isHeldBack(UpdateSettings settings, UpdateDateTime published)
{
    // The same broken publication would fail the same way: fetching it again and again only
    // costs the service and the line its whole size each time.
    const UpdateSettingsLocations locations = settings.updateLocations();
    auto failed = rememberedFailure(locations);
    if (!failed || failed->published != published)
        co_return false;
    const QDateTime retryAt = failed->failedAt.addMSecs(settings.failedPublicationPause.count());
    if (QDateTime::currentDateTimeUtc() >= retryAt)
        co_return false;
    if (!failed->announced) {
        failed->announced = true;
        rememberFailure(locations, *failed);
        co_await recordFailureInLog(
            logUpdateErrorPrefix,
            QStringLiteral("The build published at %1 is not downloaded again before %2: "
                           "its update failed at %3: %4")
                .arg(describePublication(published), retryAt.toLocalTime().toString(Qt::ISODate),
                     failed->failedAt.toLocalTime().toString(Qt::ISODate), failed->reason),
            settings.logLimits);
    }
    co_return true;
}

QCoro::Task<bool> fetchInBackground(UpdateSettings settings, UpdateDateTime published,
                                    DownloadProgressCallback onProgress)
{
    const auto fetched = co_await fetchBesideTheServer(settings, std::move(onProgress));
    if (!fetched)
        co_return true;
    co_await recordFailureInLog(logUpdateErrorPrefix, fetched->description, settings.logLimits);
    if (fetched->publicationAtFault)
        rememberFailure(settings.updateLocations(),
                        {published, fetched->description, QDateTime::currentDateTimeUtc(), false});
    co_return false;
}

QCoro::Task<Result<void>> installFetchedBuild(UpdateSettings settings)
{
    const auto executable = co_await getServerExecutablePath();
    if (!executable)
        co_return Failure(executable.error());
    InstallPaths paths = InstallPaths::beside(*executable);
    const auto verified = co_await verifyFileAgainst(paths.background, paths.backgroundSignature,
                                                     settings.updatePublicKey);
    const auto signature = readSignature(paths.backgroundSignature);
    if (!verified || !signature) {
        QString description = verified ? QStringLiteral("The fetched signature cannot be read")
                                       : verificationFailure(verified.error());
        discardResumableDownload(paths.background, description);
        discardDownload(paths.backgroundSignature, description);
        co_return Result<void>::failure(description);
    }
    // The build installed meanwhile (a start's own update) may be later than the one fetched.
    auto offered =
        SignatureVerifier::create(settings.updatePublicKey, *signature, validator::signedFileName);
    const auto allowed = offered
                             ? allowsReplacing(installedTimestamp(paths, settings.updatePublicKey),
                                               signedTimestamp((*offered)->trustedComment()))
                             : Result<void>::failure(verificationFailure(offered.error()));
    if (!allowed) {
        QString description = allowed.error();
        discardResumableDownload(paths.background, description);
        discardDownload(paths.backgroundSignature, description);
        co_return Result<void>::failure(description);
    }
    // The fetched build takes the place of the download in the update's own sequence.
    paths.download = paths.background;
    const auto installed = co_await installVerifiedDownload(
        paths, *signature, settings.updatePublicKey, settings.afterInstallStep);
    if (!installed) {
        QString description = installed.error();
        discardDownloads(paths, description);
        co_return Result<void>::failure(description);
    }
    // The signature was written into place from its text; its fetched copy is left over.
    QString leftOver;
    discardDownload(paths.backgroundSignature, leftOver);
    if (!leftOver.isEmpty())
        qCWarning(lcUpdate).noquote() << leftOver.trimmed();
    co_return {};
}
