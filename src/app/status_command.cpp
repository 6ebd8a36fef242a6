#include "app/status_command.h"

#include "app/single_instance.h"
#include "server/status_report.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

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

} // namespace

int printStatus()
{
    const auto answer = askPanelForStatus(answerWithinMs);
    if (!answer) {
        printObject(QJsonObject{
            {QStringLiteral("answered"), false},
            {QStringLiteral("running"), false},
            {QStringLiteral("error"), answer.error()},
        });
        return 2;
    }
    QJsonObject status = *answer;
    status.insert(QStringLiteral("answered"), true);
    status.insert(QStringLiteral("source"), QStringLiteral("panel"));
    printObject(status);
    return reportsAnswering(status) ? 0 : 1;
}
