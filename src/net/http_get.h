#pragma once

#include "base/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QUrl>

#include <QElapsedTimer>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

// Where the redirects of a GET may lead.
enum class RedirectReach
{
    // Any host: the update service may hand a download on to a CDN.
    AnyHost,
    // Only this machine: "localhost", a loopback address or an address of one of its
    // network interfaces (the server base address's host among them). The validator's
    // answer is trusted as the validator's own, the configuration file it names is opened:
    // a redirect to another host fails the request, as a refused status does.
    ThisMachine
};

// How a GET behaves beyond its address.
struct HttpGetOptions
{
    // A transfer that makes no progress for this long fails.
    std::chrono::milliseconds stallTimeout{30000};
    // A body that averages fewer bytes a second than minimumSpeed over any stretch of
    // speedWindow has stalled as well; 0 switches the rule off.
    qint64 minimumSpeed = 0;
    std::chrono::milliseconds speedWindow{60000};
    // Bound on what the client buffers of a body that is not read yet; 0 means unbounded.
    qint64 readBufferSize = 0;
    // The largest body downloadToFile accepts; -1 means unbounded.
    qint64 maxBodySize = -1;
    // Request headers beyond the client's own; only a resumed download sets any.
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Whether 416 (the asked range lies past the end) is an answer rather than a failure.
    bool rangeNotSatisfiableIsAnAnswer = false;
    RedirectReach redirectReach = RedirectReach::AnyHost;
};

// An answered GET whose final status was 2xx, its body still to come. Read it piece by
// piece with readPiece(); the client buffers at most the read buffer size meanwhile.
class HttpBodyStream final
{
    Q_DISABLE_COPY_MOVE(HttpBodyStream)
public:
    HttpBodyStream(std::unique_ptr<QNetworkReply> reply, QUrl url, int status,
                   qint64 minimumSpeed = 0,
                   std::chrono::milliseconds speedWindow = std::chrono::milliseconds(60000));
    ~HttpBodyStream();

    // Waits for the next piece of the body and copies up to `maxSize` bytes of it into
    // `data`; the result is how many, and 0 means the body has ended complete. Reading
    // into the caller's buffer spares an allocation per piece. A failure means the
    // transfer broke off, a body that ends short of its Content-Length among them (the
    // text says how many bytes of how many arrived); nothing more can be read then.
    QCoro::Task<Result<qint64>> readPiece(char *data, qint64 maxSize);

    // The response's Content-Type header as sent.
    QByteArray contentType() const;
    // Any header of the response as sent; empty when it had none.
    QByteArray rawHeader(const QByteArray &name) const;
    // How many bytes the body will have, when the answer says so: -1 without a
    // Content-Length, and when a content coding makes the header count other bytes than
    // the ones read here.
    qint64 bodyLength() const;
    // The address that answered, after the redirects.
    const QUrl &url() const { return m_url; }
    // The answer's status, 200 to 299 (or 416 where asked for).
    int status() const { return m_status; }

private:
    struct Sample
    {
        std::chrono::milliseconds at; // since the body began
        qint64 received;              // in all, by then
    };
    void countReceived(qint64 bytes);
    // When the body will have been too slow if nothing more arrives; nothing without a rule.
    std::optional<std::chrono::milliseconds> tooSlowAt() const;

    std::unique_ptr<QNetworkReply> m_reply;
    QUrl m_url;
    int m_status;
    qint64 m_minimumSpeed;
    std::chrono::milliseconds m_speedWindow;
    QElapsedTimer m_clock;
    std::deque<Sample> m_samples;
    qint64 m_received = 0;
};

// Which way a client reaches its server. The update service is on the internet, where a
// front desk's network may allow the web only through a proxy: the system's proxy settings
// apply (on Windows the user's, PAC and WPAD included; elsewhere https_proxy, http_proxy
// and no_proxy). The validator is on this machine: never through a proxy, whatever the
// settings say. A proxy that asks for credentials fails the request; nobody is asked.
enum class ProxyRoute
{
    System,
    None
};
void setProxyRoute(QNetworkAccessManager &network, ProxyRoute route);

// The application's proxy for a process that has no user's Internet settings to ask (the
// machine's service): the System route then goes by the machine's own setting, in
// WinHTTP's form as platform::machineProxy gives it. `proxies` is "host:port" for every
// scheme or "scheme=host:port" entries ("http=p:3128;https=p:3129"), `bypass` the hosts
// that go direct ("<local>" for names without a dot, "*.example.com", "10.*"), separated
// by ";" or spaces. Empty `proxies` gives the route back to the system's per-request
// answer. Set it before the first request.
void useMachineProxy(const QString &proxies, const QString &bypass);

// Sends a plain GET for `url` and follows redirects (301, 302, 303, 307, 308) by hand: at
// most 5, never back to an address already visited, never from https to http, and never
// off this machine where the options say so (named by its host in the failure). Completes
// when the headers of the final response have arrived; a final status outside 200-299 is a
// failure, and so is every transfer error. Every GET of the panel goes through here, so a
// failure always reads the same in the log: "Connection error: ", "Connection timeout: "
// or "Bad response: ", the request and what went wrong, then the client's message.
QCoro::Task<Result<std::shared_ptr<HttpBodyStream>>> openHttpGet(QNetworkAccessManager *network,
                                                                 QUrl url, HttpGetOptions options);

// A small body read whole: its bytes, the response's Content-Type header and its status.
struct HttpBody
{
    QByteArray data;
    QByteArray contentType;
    int status = 0;
};

// openHttpGet, then the whole body; a body longer than `maxSize` is a failure.
QCoro::Task<Result<HttpBody>> httpGetWhole(QNetworkAccessManager *network, QUrl url,
                                           HttpGetOptions options, qint64 maxSize);

// The body of `answer` (from `url`) read as JSON, or the failure in the same text form.
Result<QJsonDocument> decodeJsonAnswer(const HttpBody &answer, const QUrl &url);

// Whether a Content-Type header names JSON: application/json, text/json or any subtype
// ending in +json, without regard to case and parameters.
bool isJsonContentType(QByteArrayView contentType);
