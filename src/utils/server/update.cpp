#include "utils/server/update.h"

#include "base/notifier.h"
#include "platform/platform.h"
#include "utils/server/download.h"
#include "utils/server/http_get.h"
#include "utils/server/installed_build.h"
#include "utils/server/server_files.h"
#include "utils/server/server_log.h"
#include "utils/server/signature.h"
#include "utils/server/stop.h"
#include "utils/server/update_date_time.h"
#include "utils/server/validator.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QStringDecoder>
#include <QTimeZone>

#include <optional>
#include <variant>

namespace {

// Both small files are a few hundred bytes; anything far larger is not what they hold.
constexpr qint64 maxSmallFileSize = 64 * 1024;

QUrl serviceUrl(const ServerSettings &settings, const QString &path)
{
    QUrl url = settings.updateBaseUrl;
    QString basePath = url.path();
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

HttpGetOptions requestOptions(const ServerSettings &settings)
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

// A failed update, and whether its reason lies in what the service publishes rather than in
// the connection or this machine.
struct InstallFailure
{
    QString description;
    bool publicationAtFault = false;
};
using Installed = std::variant<qint64, InstallFailure>;

// A refused status, a body too large or a transfer that made no progress say something of
// the publication; a connection that failed or broke off says nothing of it.
InstallFailure transferFailure(const QString &description)
{
    return {description, description.startsWith(u"Bad response: ") ||
                             description.startsWith(u"Connection timeout: ")};
}

void discardDownloads(const InstallPaths &paths, QString &description)
{
    discardDownload(paths.download, description);
    discardDownload(paths.signatureDownload, description);
}

// Steps 3 to 6 of an update: the executable's place, the download, its verification and
// the move into place. The result is the installed size, or why nothing was installed.
QCoro::Task<Installed> installVerifiedExecutable(ServerSettings settings,
                                                 DownloadProgressSink onProgress)
{
    const auto executable = co_await getServerExecutablePath();
    if (!executable)
        co_return InstallFailure{executable.error()};
    // Next to the executable, so the final moves stay inside one file system and are atomic.
    const InstallPaths paths = InstallPaths::beside(*executable);

    QNetworkAccessManager network;
    HttpGetOptions options = requestOptions(settings);

    // The signature comes first: a service that cannot prove the download genuine, or that
    // offers a build signed before the installed one, is refused before any byte of it is
    // fetched or stored.
    const QUrl signatureUrl = serviceUrl(settings, validator::signaturePath);
    const auto signature = co_await httpGetWhole(&network, signatureUrl, options, maxSmallFileSize);
    if (!signature)
        co_return transferFailure(signature.error());
    auto verifier = SignatureVerifier::create(settings.updatePublicKey, signature->data,
                                              validator::signedFileName);
    if (!verifier)
        co_return InstallFailure{verificationFailure(verifier.error()), true};
    SignatureVerifier &check = **verifier;
    if (const auto allowed = allowsReplacing(installedTimestamp(paths, settings.updatePublicKey),
                                             signedTimestamp(check.trustedComment()));
        !allowed)
        co_return InstallFailure{allowed.error(), true};

    // The body is hashed as it streams to disk, so it is never read back.
    options.maxBodySize = settings.maxDownloadBytes;
    const DownloadPieceSink toHash = [&check](QByteArrayView piece) { check.addData(piece); };
    const QUrl downloadUrl = serviceUrl(settings, validator::downloadPath);
    const auto downloaded =
        co_await downloadToFile(&network, downloadUrl, paths.download, options, toHash, onProgress);
    if (!downloaded)
        co_return transferFailure(downloaded.error());

    const auto verified = check.finish();
    if (!verified) {
        QString description = verificationFailure(verified.error());
        discardDownloads(paths, description);
        co_return InstallFailure{description, true};
    }

    // The download is complete, verified and on disk: renames put it and its signature in
    // place, so the executable is at every moment the old or the new file, never a part of
    // one.
    const auto installed = co_await installVerifiedDownload(
        paths, signature->data, settings.updatePublicKey, settings.afterInstallStep);
    if (!installed) {
        QString description = installed.error();
        discardDownloads(paths, description);
        co_return InstallFailure{description};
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

QCoro::Task<Result<UpdateDateTime>> publishedDateTime(ServerSettings settings)
{
    QNetworkAccessManager network;
    const QUrl url = serviceUrl(settings, validator::lastUpdatePath);
    const HttpGetOptions options = requestOptions(settings);
    const auto body = co_await httpGetWhole(&network, url, options, maxSmallFileSize);
    if (!body)
        co_return Result<UpdateDateTime>::failure(body.error());
    const auto text = publishedText(*body);
    const auto published = text ? parseUpdateDateTime(*text) : std::nullopt;
    if (!published)
        co_return Result<UpdateDateTime>::failure(
            QStringLiteral("Bad response: GET %1 answered no date-time")
                .arg(url.toDisplayString()));
    co_return *published;
}

// updateApp's steps; on failure, why, and whether the publication is to blame.
QCoro::Task<std::optional<InstallFailure>> runUpdate(QObject *context, ServerSettings settings,
                                                     UpdateProgressSink onProgress)
{
    // The screen may go away while the update runs; its notifications then only announce.
    const QPointer<QObject> screen(context);
    showToast(screen.data(), QStringLiteral("Actualizando validador..."));
    if (onProgress.began)
        onProgress.began();

    // A running server holds its executable; it stays stopped afterwards, the caller decides.
    co_await stopServer();

    const auto installed = co_await installVerifiedExecutable(settings, onProgress.progressed);
    if (const auto *failure = std::get_if<InstallFailure>(&installed)) {
        showErrorToast(screen.data(), QStringLiteral("Error al actualizar el validador"));
        co_await recordFailureInLog(logUpdateErrorPrefix, failure->description, settings.logLimits);
        co_return *failure;
    }

    showToast(screen.data(), QStringLiteral("Validador actualizado"));
    co_return std::nullopt;
}

// The service's latest publication when it is later than the installed executable; nothing
// when it is not, or on any failure, which only the diagnostics hear of.
QCoro::Task<std::optional<UpdateDateTime>> newerPublication(ServerSettings settings)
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

QString describePublication(const UpdateDateTime &published)
{
    return published.toDateTime().toString(Qt::ISODateWithMs);
}

} // namespace

QCoro::Task<bool> updateApp(QObject *context, ServerSettings settings,
                            UpdateProgressSink onProgress)
{
    co_return !co_await runUpdate(context, std::move(settings), std::move(onProgress));
}

QCoro::Task<bool> isThereNewVersion(ServerSettings settings)
{
    co_return (co_await newerPublication(std::move(settings))).has_value();
}

QCoro::Task<AutomaticUpdate> updateWhenNewer(QObject *context, ServerSettings settings,
                                             UpdateProgressSink onProgress)
{
    const auto published = co_await newerPublication(settings);
    if (!published)
        co_return AutomaticUpdate::NoneNewer;

    // The same broken publication would fail the same way: fetching it again and again only
    // costs the service and the line its whole size each time.
    const UpdateSettingsLocations locations = settings.updateLocations();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (auto failed = rememberedFailure(locations); failed && failed->published == *published) {
        const QDateTime retryAt =
            failed->failedAt.addMSecs(settings.failedPublicationPause.count());
        if (now < retryAt) {
            if (!failed->announced) {
                failed->announced = true;
                rememberFailure(locations, *failed);
                co_await recordFailureInLog(
                    logUpdateErrorPrefix,
                    QStringLiteral("The build published at %1 is not downloaded again before %2: "
                                   "its update failed at %3: %4")
                        .arg(describePublication(*published),
                             retryAt.toLocalTime().toString(Qt::ISODate),
                             failed->failedAt.toLocalTime().toString(Qt::ISODate), failed->reason),
                    settings.logLimits);
            }
            co_return AutomaticUpdate::HeldBack;
        }
    }

    const auto failure = co_await runUpdate(context, settings, std::move(onProgress));
    if (!failure) {
        forgetFailure(locations);
        co_return AutomaticUpdate::Updated;
    }
    if (failure->publicationAtFault)
        rememberFailure(locations, {*published, failure->description, now, false});
    co_return AutomaticUpdate::Failed;
}
