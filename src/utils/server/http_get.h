#pragma once

#include "utils/server/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

// How a GET to the update service behaves beyond its address.
struct HttpGetOptions
{
    // A transfer that makes no progress for this long fails.
    std::chrono::milliseconds stallTimeout{30000};
    // Bound on what the client buffers of a body that is not read yet; 0 means unbounded.
    qint64 readBufferSize = 0;
};

// An answered GET whose final status was 2xx, its body still to come. Read it piece by
// piece with readPiece(); the client buffers at most the read buffer size meanwhile.
class HttpBodyStream final
{
    Q_DISABLE_COPY_MOVE(HttpBodyStream)
public:
    HttpBodyStream(std::unique_ptr<QNetworkReply> reply, QUrl url);
    ~HttpBodyStream();

    // Waits for the next piece of the body and copies up to `maxSize` bytes of it into
    // `data`; the result is how many, and 0 means the body has ended complete. Reading
    // into the caller's buffer spares an allocation per piece. A failure means the
    // transfer broke off; nothing more can be read then.
    QCoro::Task<Result<qint64>> readPiece(char *data, qint64 maxSize);

    // The response's Content-Type header as sent.
    QByteArray contentType() const;
    // How many bytes the body will have, when the answer says so: -1 without a
    // Content-Length, and when a content coding makes the header count other bytes than
    // the ones read here.
    qint64 bodyLength() const;
    // The address that answered, after the redirects.
    const QUrl &url() const { return m_url; }

private:
    std::unique_ptr<QNetworkReply> m_reply;
    QUrl m_url;
};

// Sends a plain GET for `url` and follows redirects (301, 302, 303, 307, 308) by hand: at
// most 5, never back to an address already visited, never from https to http. Completes
// when the headers of the final response have arrived; a final status outside 200-299 is a
// failure, and so is every transfer error, described by its kind and the client's message.
QCoro::Task<Result<std::shared_ptr<HttpBodyStream>>>
openHttpGet(QNetworkAccessManager &network, const QUrl &url, const HttpGetOptions &options);

// A small body read whole: its bytes and the response's Content-Type header.
struct HttpBody
{
    QByteArray data;
    QByteArray contentType;
};

// openHttpGet, then the whole body; a body longer than `maxSize` is a failure.
QCoro::Task<Result<HttpBody>> httpGetWhole(QNetworkAccessManager &network, const QUrl &url,
                                           const HttpGetOptions &options, qint64 maxSize);

// Whether a Content-Type header names JSON: application/json, text/json or any subtype
// ending in +json, without regard to case and parameters.
bool isJsonContentType(QByteArrayView contentType);
