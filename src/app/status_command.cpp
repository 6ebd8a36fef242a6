#include "app/status_command.h"

#include "app/single_instance.h"
#include "control/service_client.h"
#include "platform/service_channel.h"
#include "server/status_report.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <optional>

namespace {

// Long enough for a panel busy with a start to come round to its loop, short enough for an
// agent's own time limit (Zabbix waits 3 s by default, Nagios 10 s).
constexpr int answerWithinMs = 2500;

void printObject(const QJsonObject &object)
{
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The service's answer; waited for in a task whose result has an empty state, as waitFor's
// needs.
QCoro::Task<std::optional<Result<QJsonObject>>> askService()
{
    co_return co_await requestServiceStatus(platform::serviceChannel(),
                                            std::chrono::milliseconds(answerWithinMs));
}

// The service's answer, waited for here.
Result<QJsonObject> serviceStatus()
{
    std::optional<Result<QJsonObject>> answer = QCoro::waitFor(askService());
    if (!answer)
        return Result<QJsonObject>::failure(QStringLiteral("the service's answer was lost"));
    return *std::move(answer);
}

} // namespace

int printStatus()
{
    // Where a service runs the validator, a panel is only its client and the service is the
    // one to ask; otherwise the panel of this session.
    const bool service = platform::serviceInstalled();
    const Result<QJsonObject> answer =
        service ? serviceStatus() : askPanelForStatus(answerWithinMs);
    if (!answer) {
        printObject(QJsonObject{
            {QStringLiteral("answered"), false},
            {QStringLiteral("source"),
             service ? QStringLiteral("service") : QStringLiteral("panel")},
            {QStringLiteral("running"), false},
            {QStringLiteral("error"), answer.error()},
        });
        return 2;
    }
    QJsonObject status = *answer;
    status.insert(QStringLiteral("answered"), true);
    status.insert(QStringLiteral("source"),
                  service ? QStringLiteral("service") : QStringLiteral("panel"));
    printObject(status);
    return reportsAnswering(status) ? 0 : 1;
}
