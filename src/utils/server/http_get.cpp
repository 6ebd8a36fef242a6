/*
 * Turns a network reply's signals into coroutine steps and builds a GET on them with its own
 * redirect rules. openHttpGet asks one address after another until it has a 2xx answer, and hands
 * that reply, its body still unread, to an HttpBodyStream. The stream's readPiece then yields the
 * body in pieces, and httpGetWhole gathers them up to a size limit. Both waiting loops check the
 * reply's state first and suspend only when there is nothing to act on, so a wake-up without news
 * merely goes round again. Failures come back as texts in the Result.
 */
#include "utils/server/http_get.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>

#include <coroutine>

namespace {

// Qt follows up to 50 redirects and knows no loops, so they are followed here by hand.
constexpr int _maxRedirects = 5;
// Names the dynamic property on the reply that carries the certificate errors from the sslErrors
// handler in openHttpGet to _describeTransferFailure.
const char *const _sslErrorsProperty = "ardeloSslErrors";

// Resumes the awaiting coroutine at the reply's next event (headers, body data or its end).
// The resumption is posted to the event loop instead of running inside the reply's signal,
// so the coroutine may delete the reply when it goes on.
class NextReplyEvent final
{
public:
    explicit NextReplyEvent(QNetworkReply *reply) : m_reply(reply) {}

    bool await_ready() const noexcept { return false; }
    // This object lives in the suspended coroutine's frame, so `this` and the stored connections
    // stay valid until the resumption. Since the reply is also the context of the connections,
    // deleting it drops them.
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        const auto wake = [this, awaiting] {
            // All three connections go before the resumption is posted. Otherwise a second signal,
            // such as finished right after readyRead, would post another one and resume a
            // coroutine that has already moved on.
            for (const auto &connection : m_connections)
                QObject::disconnect(connection);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [awaiting] { awaiting.resume(); },
                Qt::QueuedConnection);
        };
        m_connections[0] =
            QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, wake);
        m_connections[1] = QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, wake);
        m_connections[2] = QObject::connect(m_reply, &QNetworkReply::finished, m_reply, wake);
    }
    void await_resume() const noexcept {}

private:
    QNetworkReply *m_reply;
    QMetaObject::Connection m_connections[3];
};

QString _shown(const QUrl &url)
{
    return url.toDisplayString();
}

// Used only when the transfer itself failed. `stallTimeout` goes into the text of the cancelled
// case alone, so it has to be the bound the request was really made with.
QString _describeTransferFailure(const QNetworkReply &reply, const QUrl &url,
                                 std::chrono::milliseconds stallTimeout)
{
    const QString where = _shown(url);
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("Connection refused by %1\n%2").arg(where, reply.errorString());
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("Connection closed by the server before the answer from %1 was "
                              "complete\n%2")
            .arg(where, reply.errorString());
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("Host not found for %1\n%2").arg(where, reply.errorString());
    case QNetworkReply::TimeoutError:
        return QStringLiteral("Connection to %1 timed out\n%2").arg(where, reply.errorString());
    case QNetworkReply::OperationCanceledError:
        // Nothing here aborts a reply that is still wanted: the transfer timeout did it.
        return QStringLiteral("No progress for %1 ms, transfer from %2 abandoned")
            .arg(stallTimeout.count())
            .arg(where);
    case QNetworkReply::SslHandshakeFailedError: {
        // A refused certificate and a handshake that broke for another reason end in the same
        // error code; only the recorded texts tell them apart.
        const QStringList certificateErrors = reply.property(_sslErrorsProperty).toStringList();
        if (!certificateErrors.isEmpty())
            return QStringLiteral("TLS certificate verification failed for %1: %2")
                .arg(where, certificateErrors.join(QStringLiteral("; ")));
        return QStringLiteral("TLS handshake failed with %1\n%2").arg(where, reply.errorString());
    }
    default:
        break;
    }
    const char *kind = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply.error());
    // One arg() call fills in all three texts at once, so a percent sequence within an address is
    // not taken for a place marker. valueToKey gives null for a value the enum does not have,
    // hence the fallback.
    return QStringLiteral("Network error %1 for %2\n%3")
        .arg(QString::fromLatin1(kind ? kind : "unknown"), where, reply.errorString());
}

// Other 3xx codes, 304 among them, are not followed and end in openHttpGet as a failed status.
bool _isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Addresses that reach the same resource compare equal: no fragment, no default port, no
// dot segments.
QUrl _normalized(const QUrl &url)
{
    QUrl result = url.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments);
    // port() is -1 when the address names none, which matches neither default and stays as it is.
    // Over https, host:443/a/../b#top becomes host/b, while host:80/b keeps its port.
    if (result.port() == (result.scheme() == u"https" ? 443 : 80))
        result.setPort(-1);
    return result;
}

template <typename T> Result<T> _failure(QString text)
{
    return Result<T>::failure(std::move(text));
}

} // namespace

HttpBodyStream::HttpBodyStream(std::unique_ptr<QNetworkReply> reply, QUrl url)
    : m_reply(std::move(reply)), m_url(std::move(url))
{
}

// Lets a caller drop the stream halfway: the transfer is stopped instead of running on for a body
// nobody reads. The null check covers a stream without a reply.
HttpBodyStream::~HttpBodyStream()
{
    if (m_reply && !m_reply->isFinished())
        m_reply->abort();
}

// Gives up to `maxSize` bytes, or 0 at the end of the body, so `maxSize` must be above zero for
// the two to differ. Buffered bytes are looked at before the finished state because a finished
// reply can still hold data. A transfer that breaks off therefore yields what had arrived first
// and its error on a later call.
QCoro::Task<Result<qint64>> HttpBodyStream::readPiece(char *data, qint64 maxSize)
{
    while (true) {
        // Whatever is buffered is handed out first; the read buffer's bound keeps it small.
        if (m_reply->bytesAvailable() > 0) {
            const qint64 read = m_reply->read(data, maxSize);
            if (read < 0)
                co_return _failure<qint64>(QStringLiteral("Reading the answer from %1 failed\n%2")
                                               .arg(_shown(m_url), m_reply->errorString()));
            co_return read;
        }
        if (m_reply->isFinished()) {
            // The stream does not keep the options, so the stall bound for the text is read back
            // from the request.
            if (m_reply->error() != QNetworkReply::NoError)
                co_return _failure<qint64>(_describeTransferFailure(
                    *m_reply, m_url,
                    std::chrono::milliseconds(m_reply->request().transferTimeout())));
            co_return qint64(0);
        }
        co_await NextReplyEvent(m_reply.get());
    }
}

QByteArray HttpBodyStream::contentType() const
{
    return m_reply->rawHeader("Content-Type");
}

// Gives -1 when the length is unknown: the header is missing or unreadable, or the body is coded.
// A length of 0 is a real answer, so callers must test for a negative value.
qint64 HttpBodyStream::bodyLength() const
{
    // The client decodes gzip and deflate by itself; the header then counts coded bytes.
    const QByteArray coding = m_reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!coding.isEmpty() && coding != "identity")
        return -1;
    bool valid = false;
    const qint64 length = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&valid);
    return valid && length >= 0 ? length : -1;
}

QCoro::Task<Result<std::shared_ptr<HttpBodyStream>>>
openHttpGet(QNetworkAccessManager &network, const QUrl &url, const HttpGetOptions &options)
{
    using Opened = Result<std::shared_ptr<HttpBodyStream>>;
    QUrl current = url;
    // Holds the first address too, so that a redirect straight back to the start is caught.
    QList<QUrl> visited{_normalized(url)};
    for (int redirects = 0;; ++redirects) {
        QNetworkRequest request(current);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        // An inactivity bound: it restarts with every piece that arrives.
        request.setTransferTimeout(static_cast<int>(options.stallTimeout.count()));
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        if (options.readBufferSize > 0)
            reply->setReadBufferSize(options.readBufferSize);
        // Only kept for the description: the certificate is never accepted here.
        QObject::connect(reply.get(), &QNetworkReply::sslErrors, reply.get(),
                         [replyObject = reply.get()](const QList<QSslError> &errors) {
                             QStringList texts;
                             for (const QSslError &error : errors)
                                 texts.append(error.errorString());
                             replyObject->setProperty(_sslErrorsProperty, texts);
                         });

        // The status is valid as soon as the headers are in, so the body need not have arrived.
        // The finished check ends the wait for a reply that fails before it has any status.
        while (!reply->isFinished() &&
               !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            co_await NextReplyEvent(reply.get());

        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Without a status there was no HTTP answer, so the network error is told. An answer such
        // as 404 also sets an error on the reply, but it has a status and is reported by that
        // further down.
        if (!statusAttribute.isValid())
            co_return _failure<std::shared_ptr<HttpBodyStream>>(
                _describeTransferFailure(*reply, current, options.stallTimeout));
        const int status = statusAttribute.toInt();

        if (_isRedirect(status)) {
            const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
            if (!location.isValid() || location.isEmpty())
                co_return Opened::failure(
                    QStringLiteral("Redirect %1 without a valid Location from %2")
                        .arg(status)
                        .arg(_shown(current)));
            // A relative Location is taken from the address that sent it, which after a first
            // redirect is no longer `url`.
            const QUrl target = current.resolved(location);
            // `redirects` counts those already followed. With the limit of 5, the fifth is
            // followed while the count is 4, and a redirect in the sixth answer fails here.
            if (redirects == _maxRedirects)
                co_return Opened::failure(QStringLiteral("Too many redirects: more than %1 for %2")
                                              .arg(_maxRedirects)
                                              .arg(_shown(url)));
            // Once a chain has reached https it cannot leave it; a step from http up to https
            // passes.
            if (current.scheme() == u"https" && target.scheme() != u"https") {
                if (target.scheme() == u"http")
                    co_return Opened::failure(
                        QStringLiteral("Redirect from https to http refused: %1 to %2")
                            .arg(_shown(current), _shown(target)));
                co_return Opened::failure(QStringLiteral("Redirect to an unsupported address "
                                                         "refused: %1 to %2")
                                              .arg(_shown(current), _shown(target)));
            }
            if (visited.contains(_normalized(target)))
                co_return Opened::failure(QStringLiteral("Redirect loop: %1 leads back to %2")
                                              .arg(_shown(current), _shown(target)));
            visited.append(_normalized(target));
            current = target;
            // Leaving this round destroys the redirect's reply, so its body is never read.
            continue;
        }

        if (status < 200 || status > 299)
            co_return Opened::failure(
                QStringLiteral("HTTP status %1 %2 for %3")
                    .arg(status)
                    .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(),
                         _shown(current)));
        co_return std::make_shared<HttpBodyStream>(std::move(reply), current);
    }
}

QCoro::Task<Result<HttpBody>> httpGetWhole(QNetworkAccessManager &network, const QUrl &url,
                                           const HttpGetOptions &options, qint64 maxSize)
{
    HttpGetOptions bounded = options;
    // One byte over the limit is enough to tell a body that is too long from one that just fits.
    // With `maxSize` 1000 the buffer is at most 1001 bytes: a body of 1000 passes, and the 1001st
    // byte makes the size check fail. A smaller positive buffer set by the caller is kept. The
    // size also serves for `piece`, so it must be above zero.
    if (bounded.readBufferSize <= 0 || bounded.readBufferSize > maxSize + 1)
        bounded.readBufferSize = maxSize + 1;
    const auto opened = co_await openHttpGet(network, url, bounded);
    if (!opened)
        co_return Result<HttpBody>::failure(opened.error());
    HttpBodyStream &stream = **opened;
    HttpBody body{QByteArray(), stream.contentType()};
    QByteArray piece(bounded.readBufferSize, Qt::Uninitialized);
    while (true) {
        const auto read = co_await stream.readPiece(piece.data(), piece.size());
        if (!read)
            co_return Result<HttpBody>::failure(read.error());
        if (*read == 0)
            co_return body;
        body.data.append(piece.constData(), *read);
        // Checked after each piece, so at most one piece beyond the limit is ever held, whatever
        // length the server announced.
        if (body.data.size() > maxSize)
            co_return Result<HttpBody>::failure(QStringLiteral("The answer from %1 is longer "
                                                               "than %2 bytes")
                                                    .arg(_shown(stream.url()))
                                                    .arg(maxSize));
    }
}

// Parameters after the semicolon, outer spaces and letter case do not count:
// "Application/Problem+JSON; charset=utf-8" is accepted. An empty type is not.
bool isJsonContentType(QByteArrayView contentType)
{
    QByteArrayView mediaType = contentType;
    if (const auto semicolon = mediaType.indexOf(';'); semicolon >= 0)
        mediaType = mediaType.first(semicolon);
    const QByteArray type = mediaType.trimmed().toByteArray().toLower();
    if (type == "application/json" || type == "text/json")
        return true;
    const auto slash = type.indexOf('/');
    // The 5 is the length of "+json", and a subtype name must stand before it. "a/b+json" has 8
    // characters against 1 + 1 + 5 = 7 and passes; "a/+json" has just 7 and fails. A type with
    // nothing before the slash, or with no slash, fails on the first test.
    return slash > 0 && type.size() > slash + 1 + 5 && type.endsWith("+json");
}
