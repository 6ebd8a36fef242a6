#include "net/http_get.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QJsonParseError>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslError>

#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <memory>
#include <optional>

namespace {

// Redirects are followed here by hand. Qt's own following, with at most 5 allowed and a
// `redirected` handler under UserVerifiedRedirectPolicy for the loop and https rules, ends
// the reply after its second redirect on Qt 6.4: finished without an error, status 100,
// the next address never answered. The update suite's chains of redirects ("5 redirects",
// "loop") fail with it.
constexpr int maxRedirects = 5;
const char *const sslErrorsProperty = "ardeloSslErrors";

// Resumes the awaiting coroutine at the reply's next event (headers, body data or its end).
// The resumption is posted to the event loop instead of running inside the reply's signal,
// so the coroutine may delete the reply when it goes on.
class NextReplyEvent final
{
public:
    // With a `timeout`, it also resumes once that has passed without an event.
    explicit NextReplyEvent(QNetworkReply *reply,
                            std::optional<std::chrono::milliseconds> timeout = std::nullopt)
        : m_reply(reply), m_timeout(timeout)
    {
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting)
    {
        const auto wake = [this, awaiting] {
            for (const auto &connection : m_connections)
                QObject::disconnect(connection);
            if (m_timer)
                m_timer->stop();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [awaiting] { awaiting.resume(); },
                Qt::QueuedConnection);
        };
        m_connections[0] =
            QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, wake);
        m_connections[1] = QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, wake);
        m_connections[2] = QObject::connect(m_reply, &QNetworkReply::finished, m_reply, wake);
        if (m_timeout) {
            m_timer = std::make_unique<QTimer>();
            m_timer->setSingleShot(true);
            m_timer->setTimerType(Qt::PreciseTimer);
            m_connections[3] = QObject::connect(m_timer.get(), &QTimer::timeout, m_reply, wake);
            m_timer->start(*m_timeout);
        }
    }
    void await_resume() const noexcept {}

private:
    QNetworkReply *m_reply;
    std::optional<std::chrono::milliseconds> m_timeout;
    std::unique_ptr<QTimer> m_timer;
    QMetaObject::Connection m_connections[4];
};

// Every failed request reads the same in the log: the kind of failure, the request and
// what went wrong, and on a line of its own the client's message where it has one.
QString connectionError(const QUrl &url, const QString &what, const QString &message)
{
    return QStringLiteral("Connection error: GET %1 %2\n%3")
        .arg(url.toDisplayString(), what, message);
}

// A body that ended before its end: how much of it arrived, of how much when announced.
QString truncatedBody(const QUrl &url, qint64 received, qint64 announced, const QString &message)
{
    const QString what =
        announced >= 0
            ? QStringLiteral("was closed by the server before the answer was complete: %1 of "
                             "%2 bytes arrived")
                  .arg(received)
                  .arg(announced)
            : QStringLiteral("was closed by the server before the answer was complete: %1 "
                             "bytes arrived")
                  .arg(received);
    if (message.isEmpty())
        return QStringLiteral("Connection error: GET %1 %2").arg(url.toDisplayString(), what);
    return connectionError(url, what, message);
}

QString badResponse(const QUrl &url, const QString &what)
{
    return QStringLiteral("Bad response: GET %1 %2").arg(url.toDisplayString(), what);
}

QString describeTransferFailure(const QNetworkReply &reply, const QUrl &url,
                                std::chrono::milliseconds stallTimeout)
{
    switch (reply.error()) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
        return connectionError(url, QStringLiteral("failed"), reply.errorString());
    case QNetworkReply::RemoteHostClosedError:
        return connectionError(url,
                               QStringLiteral("was closed by the server before the answer "
                                              "was complete"),
                               reply.errorString());
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        // Nothing here aborts a reply that is still wanted: the transfer timeout did it.
        return QStringLiteral("Connection timeout: GET %1 made no progress for %2 ms")
            .arg(url.toDisplayString())
            .arg(stallTimeout.count());
    case QNetworkReply::SslHandshakeFailedError: {
        const QStringList certificateErrors = reply.property(sslErrorsProperty).toStringList();
        if (!certificateErrors.isEmpty())
            return connectionError(url, QStringLiteral("failed TLS certificate verification"),
                                   certificateErrors.join(QStringLiteral("; ")));
        return connectionError(url, QStringLiteral("failed the TLS handshake"),
                               reply.errorString());
    }
    default:
        break;
    }
    const char *kind = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply.error());
    return connectionError(
        url, QStringLiteral("failed (%1)").arg(QString::fromLatin1(kind ? kind : "unknown")),
        reply.errorString());
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Addresses that reach the same resource compare equal: no fragment, no default port, no
// dot segments.
QUrl normalized(const QUrl &url)
{
    QUrl result = url.adjusted(QUrl::RemoveFragment | QUrl::NormalizePathSegments);
    if (result.port() == (result.scheme() == u"https" ? 443 : 80))
        result.setPort(-1);
    return result;
}

// A name is taken for this machine only when it is "localhost": another name's answer
// could change between the check and the connection, so names are not looked up here.
bool isThisMachine(const QUrl &url)
{
    const QString host = url.host();
    if (host == u"localhost")
        return true;
    const QHostAddress address(host);
    if (address.isNull())
        return false;
    if (address.isLoopback())
        return true;
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.begin(), own.end(), [&address](const QHostAddress &ownAddress) {
        return ownAddress.isEqual(address, QHostAddress::TolerantConversion);
    });
}

// Only kept for the description: the certificate is never accepted here.
void keepCertificateErrors(QNetworkReply *reply)
{
    QObject::connect(reply, &QNetworkReply::sslErrors, reply,
                     [reply](const QList<QSslError> &errors) {
                         QStringList texts;
                         for (const QSslError &error : errors)
                             texts.append(error.errorString());
                         reply->setProperty(sslErrorsProperty, texts);
                     });
}

} // namespace

HttpBodyStream::HttpBodyStream(std::unique_ptr<QNetworkReply> reply, QUrl url, int status,
                               qint64 minimumSpeed, std::chrono::milliseconds speedWindow)
    : m_reply(std::move(reply)), m_url(std::move(url)), m_status(status),
      m_minimumSpeed(minimumSpeed), m_speedWindow(speedWindow)
{
    m_clock.start();
    m_samples.push_back({std::chrono::milliseconds(0), 0});
}

void HttpBodyStream::countReceived(qint64 bytes)
{
    m_received += bytes;
    const std::chrono::milliseconds now(m_clock.elapsed());
    // One sample a second at most: the window's sum is then at most a second early, and
    // a fast transfer keeps a minute's worth in a few kilobytes.
    if (m_samples.size() > 1 && now - m_samples.back().at < std::chrono::seconds(1))
        m_samples.back().received = m_received;
    else
        m_samples.push_back({now, m_received});
    // Of the samples before the window, only the last one still counts.
    while (m_samples.size() > 1 && m_samples[1].at <= now - m_speedWindow)
        m_samples.pop_front();
}

std::optional<std::chrono::milliseconds> HttpBodyStream::tooSlowAt() const
{
    if (m_minimumSpeed <= 0)
        return std::nullopt;
    // The body is too slow at the first moment t when what has arrived since t - window
    // falls short of the window's due, if nothing more arrives: when t - window reaches
    // the first sample that already counted more than the current total less that due.
    const qint64 due = m_minimumSpeed * m_speedWindow.count() / 1000;
    for (const Sample &sample : m_samples)
        if (sample.received > m_received - due)
            return std::max(sample.at + m_speedWindow, m_speedWindow);
    return std::nullopt;
}

HttpBodyStream::~HttpBodyStream()
{
    if (m_reply && !m_reply->isFinished())
        m_reply->abort();
}

QCoro::Task<Result<qint64>> HttpBodyStream::readPiece(char *data, qint64 maxSize)
{
    while (true) {
        // Whatever is buffered is handed out first; the read buffer's bound keeps it small.
        if (m_reply->bytesAvailable() > 0) {
            const qint64 read = m_reply->read(data, maxSize);
            if (read < 0)
                co_return Result<qint64>::failure(
                    connectionError(m_url, QStringLiteral("failed while reading the answer"),
                                    m_reply->errorString()));
            countReceived(read);
            co_return read;
        }
        if (m_reply->isFinished()) {
            // Qt at times finishes a reply whose connection closed before the announced
            // length as if it were complete, so the count is checked here: a cut body is
            // never taken for the whole.
            const qint64 announced = bodyLength();
            if (m_reply->error() == QNetworkReply::RemoteHostClosedError ||
                (m_reply->error() == QNetworkReply::NoError && announced >= 0 &&
                 m_received < announced))
                co_return Result<qint64>::failure(truncatedBody(
                    m_url, m_received, announced,
                    m_reply->error() == QNetworkReply::NoError ? QString()
                                                               : m_reply->errorString()));
            if (m_reply->error() != QNetworkReply::NoError)
                co_return Result<qint64>::failure(describeTransferFailure(
                    *m_reply, m_url,
                    std::chrono::milliseconds(m_reply->request().transferTimeout())));
            co_return qint64(0);
        }
        // A trickle keeps the inactivity bound from ever running out; this one does.
        std::optional<std::chrono::milliseconds> timeout;
        if (const auto slowAt = tooSlowAt()) {
            const std::chrono::milliseconds now(m_clock.elapsed());
            if (now >= *slowAt) {
                m_reply->abort();
                co_return Result<qint64>::failure(
                    QStringLiteral("Connection timeout: GET %1 averaged less than %2 bytes a "
                                   "second over %3 ms")
                        .arg(m_url.toDisplayString())
                        .arg(m_minimumSpeed)
                        .arg(m_speedWindow.count()));
            }
            timeout = *slowAt - now;
        }
        co_await NextReplyEvent(m_reply.get(), timeout);
    }
}

QByteArray HttpBodyStream::contentType() const
{
    return m_reply->rawHeader("Content-Type");
}

QByteArray HttpBodyStream::rawHeader(const QByteArray &name) const
{
    return m_reply->rawHeader(name);
}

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

namespace {

// The machine's proxy setting, once it has been made the application's (useMachineProxy).
struct MachineProxyRules
{
    std::optional<QNetworkProxy> everyScheme;
    QHash<QString, QNetworkProxy> byScheme; // "http", "https"
    bool bypassPlainNames = false;          // "<local>"
    QList<QRegularExpression> bypass;
};
std::optional<MachineProxyRules> machineProxyRules;

QList<QString> settingEntries(const QString &setting)
{
    static const QRegularExpression separators(QStringLiteral("[;\\s]+"));
    return setting.split(separators, Qt::SkipEmptyParts);
}

// "host:port", "host" (port 80) or "http://host:port".
QNetworkProxy httpProxyAt(const QString &address)
{
    const QUrl url(address.contains(u"://") ? address : QStringLiteral("http://") + address);
    return {QNetworkProxy::HttpProxy, url.host(), quint16(url.port(80))};
}

QList<QNetworkProxy> machineProxyFor(const MachineProxyRules &rules,
                                     const QNetworkProxyQuery &query)
{
    const QString host = query.peerHostName();
    const bool bypassed = (rules.bypassPlainNames && !host.contains(u'.')) ||
                          std::any_of(rules.bypass.begin(), rules.bypass.end(),
                                      [&host](const QRegularExpression &pattern) {
                                          return pattern.match(host).hasMatch();
                                      });
    if (!bypassed) {
        const auto scheme = rules.byScheme.constFind(query.protocolTag().toLower());
        if (scheme != rules.byScheme.constEnd())
            return {*scheme};
        if (rules.everyScheme)
            return {*rules.everyScheme};
    }
    return {QNetworkProxy(QNetworkProxy::NoProxy)};
}

// The system's answer for each request, asked afresh every time: settings that change while
// the panel runs apply to the next request. Where the machine's setting has been made the
// application's, that one.
class SystemProxyFactory final : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        if (machineProxyRules)
            return machineProxyFor(*machineProxyRules, query);
        return systemProxyForQuery(query);
    }
};

} // namespace

void useMachineProxy(const QString &proxies, const QString &bypass)
{
    machineProxyRules.reset();
    if (proxies.trimmed().isEmpty())
        return;
    MachineProxyRules rules;
    for (const QString &entry : settingEntries(proxies)) {
        const qsizetype equals = entry.indexOf(u'=');
        if (equals < 0)
            rules.everyScheme = httpProxyAt(entry);
        else
            rules.byScheme.insert(entry.left(equals).toLower(), httpProxyAt(entry.mid(equals + 1)));
    }
    for (const QString &entry : settingEntries(bypass)) {
        if (entry.compare(u"<local>", Qt::CaseInsensitive) == 0)
            rules.bypassPlainNames = true;
        else
            rules.bypass.append(
                QRegularExpression(QRegularExpression::wildcardToRegularExpression(entry),
                                   QRegularExpression::CaseInsensitiveOption));
    }
    machineProxyRules = std::move(rules);
}

void setProxyRoute(QNetworkAccessManager &network, ProxyRoute route)
{
    if (route == ProxyRoute::System)
        network.setProxyFactory(new SystemProxyFactory); // the manager owns it
    else
        network.setProxy(QNetworkProxy::NoProxy);
}

QCoro::Task<Result<std::shared_ptr<HttpBodyStream>>> openHttpGet(QNetworkAccessManager *network,
                                                                 QUrl url, HttpGetOptions options)
{
    using Opened = Result<std::shared_ptr<HttpBodyStream>>;
    QUrl current = url;
    QList<QUrl> visited{normalized(url)};
    for (int redirects = 0;; ++redirects) {
        QNetworkRequest request(current);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        // An inactivity bound: it restarts with every piece that arrives.
        request.setTransferTimeout(static_cast<int>(options.stallTimeout.count()));
        for (const auto &[name, value] : options.headers)
            request.setRawHeader(name, value);
        std::unique_ptr<QNetworkReply> reply(network->get(request));
        if (options.readBufferSize > 0)
            reply->setReadBufferSize(options.readBufferSize);
        keepCertificateErrors(reply.get());

        while (!reply->isFinished() &&
               !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            co_await NextReplyEvent(reply.get());

        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!statusAttribute.isValid())
            co_return Opened::failure(
                describeTransferFailure(*reply, current, options.stallTimeout));
        const int status = statusAttribute.toInt();

        if (isRedirect(status)) {
            const QUrl location = QUrl::fromEncoded(reply->rawHeader("Location"));
            if (!location.isValid() || location.isEmpty())
                co_return Opened::failure(badResponse(
                    current,
                    QStringLiteral("redirected (%1) without a valid Location").arg(status)));
            const QUrl target = current.resolved(location);
            if (redirects == maxRedirects)
                co_return Opened::failure(badResponse(
                    url,
                    QStringLiteral("took too many redirects: more than %1").arg(maxRedirects)));
            if (current.scheme() == u"https" && target.scheme() != u"https") {
                if (target.scheme() == u"http")
                    co_return Opened::failure(badResponse(
                        current, QStringLiteral("redirected from https to http, refused: %1")
                                     .arg(target.toDisplayString())));
                co_return Opened::failure(badResponse(
                    current, QStringLiteral("redirected to an unsupported address, refused: %1")
                                 .arg(target.toDisplayString())));
            }
            if (options.redirectReach == RedirectReach::ThisMachine && !isThisMachine(target))
                co_return Opened::failure(badResponse(
                    current, QStringLiteral("redirected off this machine to %1, refused: %2")
                                 .arg(target.host(), target.toDisplayString())));
            if (visited.contains(normalized(target)))
                co_return Opened::failure(
                    badResponse(current, QStringLiteral("redirected in a loop, back to %1")
                                             .arg(target.toDisplayString())));
            visited.append(normalized(target));
            current = target;
            continue;
        }

        const bool answered = (status >= 200 && status <= 299) ||
                              (status == 416 && options.rangeNotSatisfiableIsAnAnswer);
        if (!answered)
            co_return Opened::failure(badResponse(
                current,
                QStringLiteral("answered status %1 %2")
                    .arg(status)
                    .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())));
        co_return std::make_shared<HttpBodyStream>(std::move(reply), current, status,
                                                   options.minimumSpeed, options.speedWindow);
    }
}

QCoro::Task<Result<HttpBody>> httpGetWhole(QNetworkAccessManager *network, QUrl url,
                                           HttpGetOptions options, qint64 maxSize)
{
    if (options.readBufferSize <= 0 || options.readBufferSize > maxSize + 1)
        options.readBufferSize = maxSize + 1;
    const auto opened = co_await openHttpGet(network, url, options);
    if (!opened)
        co_return Failure(opened.error());
    HttpBodyStream &stream = **opened;
    HttpBody body{QByteArray(), stream.contentType(), stream.status()};
    QByteArray piece(options.readBufferSize, Qt::Uninitialized);
    while (true) {
        const auto read = co_await stream.readPiece(piece.data(), piece.size());
        if (!read)
            co_return Failure(read.error());
        if (*read == 0)
            co_return body;
        body.data.append(piece.constData(), *read);
        if (body.data.size() > maxSize)
            co_return Result<HttpBody>::failure(badResponse(
                stream.url(), QStringLiteral("answered more than %1 bytes").arg(maxSize)));
    }
}

Result<QJsonDocument> decodeJsonAnswer(const HttpBody &answer, const QUrl &url)
{
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(answer.data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Result<QJsonDocument>::failure(
            QStringLiteral("Bad response: the JSON answer of GET %1 cannot be decoded\n%2 at "
                           "offset %3")
                .arg(url.toDisplayString(), parseError.errorString())
                .arg(parseError.offset));
    return document;
}

bool isJsonContentType(QByteArrayView contentType)
{
    QByteArrayView mediaType = contentType;
    if (const auto semicolon = mediaType.indexOf(';'); semicolon >= 0)
        mediaType = mediaType.first(semicolon);
    const QByteArray type = mediaType.trimmed().toByteArray().toLower();
    if (type == "application/json" || type == "text/json")
        return true;
    const auto slash = type.indexOf('/');
    return slash > 0 && type.size() > slash + 1 + 5 && type.endsWith("+json");
}
