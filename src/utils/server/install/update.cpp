#include "utils/server/install/update.h"

#include "base/notifier.h"
#include "net/download.h"
#include "net/http_get.h"
#include "platform/platform.h"
#include "utils/server/install/installed_build.h"
#include "utils/server/install/signature.h"
#include "utils/server/install/update_date_time.h"
#include "utils/server/log/log_records.h"
#include "utils/server/server_files.h"
#include "utils/server/server_log.h"
#include "utils/server/stop.h"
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

void discardDownloads(const InstallPaths &paths, QString &description)
{
    discardDownload(paths.download, description);
    discardDownload(paths.signatureDownload, description);
}

// An update once the running server has been ended: the executable's place, the download,
// its verification and, only after it verifies, the move into place. The result is the
// installed size, or why nothing was installed.
QCoro::Task<Result<qint64>> installVerifiedExecutable(ServerSettings settings,
                                                      DownloadProgressCallback onProgress)
{
    const auto executable = co_await getServerExecutablePath();
    if (!executable)
        co_return Failure(executable.error());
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
        co_return Failure(signature.error());
    auto verifier = SignatureVerifier::create(settings.updatePublicKey, signature->data,
                                              validator::signedFileName);
    if (!verifier)
        co_return Result<qint64>::failure(verificationFailure(verifier.error()));
    SignatureVerifier &check = **verifier;
    if (const auto allowed = allowsReplacing(installedTimestamp(paths, settings.updatePublicKey),
                                             signedTimestamp(check.trustedComment()));
        !allowed)
        co_return Failure(allowed.error());

    // The body is hashed as it streams to disk, so it is never read back.
    options.maxBodySize = settings.maxDownloadBytes;
    const DownloadPieceCallback toHash = [&check](QByteArrayView piece) { check.addData(piece); };
    const QUrl downloadUrl = serviceUrl(settings, validator::downloadPath);
    const auto downloaded =
        co_await downloadToFile(&network, downloadUrl, paths.download, options, toHash, onProgress);
    if (!downloaded)
        co_return downloaded;

    const auto verified = check.finish();
    if (!verified) {
        QString description = verificationFailure(verified.error());
        discardDownloads(paths, description);
        co_return Result<qint64>::failure(description);
    }

    // The download is complete, verified and on disk: renames put it and its signature in
    // place, so the executable is at every moment the old or the new file, never a part of
    // one.
    const auto installed = co_await installVerifiedDownload(
        paths, signature->data, settings.updatePublicKey, settings.afterInstallStep);
    if (!installed) {
        QString description = installed.error();
        discardDownloads(paths, description);
        co_return Result<qint64>::failure(description);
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
        co_return Failure(body.error());
    const auto text = publishedText(*body);
    const auto published = text ? parseUpdateDateTime(*text) : std::nullopt;
    if (!published)
        co_return Result<UpdateDateTime>::failure(
            QStringLiteral("Bad response: GET %1 answered no date-time")
                .arg(url.toDisplayString()));
    co_return *published;
}

} // namespace

QCoro::Task<bool> updateApp(QObject *context, ServerSettings settings,
                            UpdateProgressCallbacks onProgress)
{
    // The screen may go away while the update runs; its notifications then only announce.
    const QPointer<QObject> screen(context);
    showToast(screen.data(), QStringLiteral("Actualizando validador..."));
    if (onProgress.began)
        onProgress.began();

    // A running server holds its executable; it stays stopped afterwards, the caller decides.
    co_await stopServer();

    const auto installed = co_await installVerifiedExecutable(settings, onProgress.progressed);
    if (!installed) {
        showErrorToast(screen.data(), QStringLiteral("Error al actualizar el validador"));
        co_await recordFailureInLog(logUpdateErrorPrefix, installed.error());
        co_return false;
    }

    showToast(screen.data(), QStringLiteral("Validador actualizado"));
    co_return true;
}

QCoro::Task<bool> isThereNewVersion(ServerSettings settings)
{
    // A check that fails means no newer version; only the diagnostics hear why.
    const auto published = co_await publishedDateTime(settings);
    if (!published) {
        qCInfo(lcUpdate).noquote() << "no newer version known:" << published.error();
        co_return false;
    }

    const auto executable = co_await getServerExecutablePath();
    if (!executable) {
        qCInfo(lcUpdate).noquote() << "no newer version known:" << executable.error();
        co_return false;
    }
    const QFileInfo info(*executable);
    QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
    if (!modified.isValid())
        modified = QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc());
    co_return published->isLaterThan(modified);
}
