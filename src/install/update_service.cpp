#include "install/update_service.h"

#include "validator/server_debug.h"
#include "validator/server_files.h"
#include "validator/validator.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>

namespace {

// Both small files are a few hundred bytes; anything far larger is not what they hold.
constexpr qint64 maxSmallFileSize = 64 * 1024;

HttpGetOptions requestOptions(const UpdateSettings &settings)
{
    HttpGetOptions options;
    options.stallTimeout = settings.transferStallTimeout;
    options.minimumSpeed = settings.transferMinimumSpeed;
    options.speedWindow = settings.transferSpeedWindow;
    return options;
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

} // namespace

QUrl serviceUrl(const UpdateSettings &settings, const QString &path)
{
    QUrl url = settings.updateBaseUrl;
    QString basePath = url.path();
    while (basePath.endsWith(u'/'))
        basePath.chop(1);
    url.setPath(basePath + path);
    return url;
}

QCoro::Task<Result<UpdateDateTime>> fetchPublishedDateTime(QNetworkAccessManager *network,
                                                           UpdateSettings settings)
{
    const QUrl url = serviceUrl(settings, validator::lastUpdatePath);
    const auto body =
        co_await httpGetWhole(network, url, requestOptions(settings), maxSmallFileSize);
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

QCoro::Task<Result<QByteArray>> fetchPublishedSignature(QNetworkAccessManager *network,
                                                        UpdateSettings settings)
{
    const auto signature =
        co_await httpGetWhole(network, serviceUrl(settings, validator::signaturePath),
                              requestOptions(settings), maxSmallFileSize);
    co_return signature ? Result<QByteArray>(signature->data) : Failure(signature.error());
}

QCoro::Task<Result<qint64>> fetchPublishedBody(QNetworkAccessManager *network,
                                               UpdateSettings settings, QString path,
                                               QString filePath, BodyTransfer transfer,
                                               DownloadPieceCallback onPiece,
                                               DownloadProgressCallback onProgress)
{
    HttpGetOptions options = requestOptions(settings);
    options.maxBodySize = settings.maxDownloadBytes;
    const QUrl url = serviceUrl(settings, path);
    if (transfer == BodyTransfer::Resumable)
        co_return co_await downloadResumably(network, url, filePath, options, std::move(onPiece),
                                             std::move(onProgress));
    co_return co_await downloadToFile(network, url, filePath, options, std::move(onPiece),
                                      std::move(onProgress));
}

bool isPublicationsFault(const QString &requestFailure)
{
    // The forms in which openHttpGet and the download describe a request that the service
    // refused with a 4xx status, and a body past the size limit. 407 (a proxy's), 408 and
    // 429 speak of the way or of the moment, not of the file. Everything else (a timeout, a
    // reset, a cut transfer, a 5xx, TLS, a name that does not resolve, a redirect that goes
    // wrong) lies on the way to the service, and the next check or start tries again.
    static const QRegularExpression refused(
        QStringLiteral("^Bad response: GET \\S+ answered status (4\\d\\d)\\b"));
    static const QRegularExpression tooLarge(QStringLiteral(
        "^Bad response: GET \\S+ (answered more than \\d+ bytes|announced \\d+ bytes, more than)"));
    if (const auto match = refused.match(requestFailure); match.hasMatch()) {
        const int status = match.capturedView(1).toInt();
        return status != 407 && status != 408 && status != 429;
    }
    return tooLarge.match(requestFailure).hasMatch();
}

bool isNotPublished(const QString &requestFailure)
{
    static const QRegularExpression absent(
        QStringLiteral("^Bad response: GET \\S+ answered status 404\\b"));
    return absent.match(requestFailure).hasMatch();
}

QCoro::Task<std::optional<UpdateDateTime>> newerPublication(UpdateSettings settings)
{
    QNetworkAccessManager network;
    setProxyRoute(network, ProxyRoute::System);
    const auto published = co_await fetchPublishedDateTime(&network, settings);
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
