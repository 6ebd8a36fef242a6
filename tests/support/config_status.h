#pragma once

// Whether a validator answers where the panel's answer check asks.

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <QCoroNetworkReply>

#include <memory>

namespace fixture {

// The status of GET http://localhost:5001/config, 0 when nothing answers.
inline int configStatus()
{
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(
        network.get(QNetworkRequest(QUrl(QStringLiteral("http://localhost:5001/config")))));
    QCoro::waitFor(qCoro(reply.get()).waitForFinished());
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace fixture
