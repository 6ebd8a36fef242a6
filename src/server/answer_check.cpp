#include "server/answer_check.h"

#include "net/http_get.h"
#include "validator/validator.h"

#include <QNetworkAccessManager>
#include <QUrl>

namespace {

// The check reads the answer to decode it; a configuration is a small object, and a body
// past this is not one.
constexpr qint64 maxAnswerSize = 1024 * 1024;

// The validator runs on this machine: no proxy may stand between the panel and it.
std::shared_ptr<QNetworkAccessManager> loopbackNetwork()
{
    auto network = std::make_shared<QNetworkAccessManager>();
    setProxyRoute(*network, ProxyRoute::None);
    return network;
}

} // namespace

QCoro::Task<Result<void>> checkServerAnswer(std::chrono::milliseconds timeout)
{
    return checkServerAnswer(loopbackNetwork(), timeout);
}

QCoro::Task<Result<void>> checkServerAnswer(std::shared_ptr<QNetworkAccessManager> network,
                                            std::chrono::milliseconds timeout)
{
    const QUrl url(validator::localConfigUrl);
    HttpGetOptions options;
    options.stallTimeout = timeout;
    options.redirectReach = RedirectReach::ThisMachine;
    const auto answer = co_await httpGetWhole(network.get(), url, options, maxAnswerSize);
    if (!answer)
        co_return Failure(answer.error());
    // The client decodes a JSON-typed body like every answer, and a broken one fails it.
    if (isJsonContentType(answer->contentType) && !answer->data.isEmpty()) {
        if (const auto decoded = decodeJsonAnswer(*answer, url); !decoded)
            co_return Failure(decoded.error());
    }
    if (answer->status != 200)
        co_return Result<void>::failure(QStringLiteral("Exception: Server not working"));
    co_return {};
}

QCoro::Task<Result<void>> ServerAnswerChecks::check(std::chrono::milliseconds timeout)
{
    if (!m_network)
        m_network = loopbackNetwork();
    return checkServerAnswer(m_network, timeout);
}
