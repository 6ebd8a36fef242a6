#pragma once

// Whether a validator answers where the panel's answer check asks.

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <QCoroNetworkReply>
#include <QCoroTask>

#include <chrono>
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

// The gymUrl that GET http://localhost:5001/config names, "?" for an answer without one,
// nothing when no answer came within `patience`: which build of the validator double
// answers, as a build's own settings give it its gym.
inline QCoro::Task<QString> answeredGym(QNetworkAccessManager *network,
                                        std::chrono::milliseconds patience)
{
    QNetworkRequest request(QUrl(QStringLiteral("http://localhost:5001/config")));
    request.setTransferTimeout(int(patience.count()));
    std::unique_ptr<QNetworkReply> reply(co_await network->get(request));
    if (reply->error() != QNetworkReply::NoError)
        co_return QString();
    const QString gym =
        QJsonDocument::fromJson(reply->readAll()).object().value(u"gymUrl").toString();
    co_return gym.isEmpty() ? QStringLiteral("?") : gym;
}

} // namespace fixture
