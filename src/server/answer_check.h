#pragma once

#include "base/result.h"

#include <QCoroTask>

#include <chrono>
#include <memory>

class QNetworkAccessManager;

// Asks the validator on this machine for its configuration, as a start does to know that
// it runs: only an answer of status 200 counts, and a redirect is followed only on this
// machine. Bounded by `timeout` without progress, so a server that accepts the connection
// and never answers cannot keep the caller waiting.
QCoro::Task<Result<void>> checkServerAnswer(std::chrono::milliseconds timeout);

// The same through the given network client, which the check keeps alive until it ends.
QCoro::Task<Result<void>> checkServerAnswer(std::shared_ptr<QNetworkAccessManager> network,
                                            std::chrono::milliseconds timeout);

// The health check of a watched server, every few seconds for as long as it runs: one
// network client, made at the first check, serves them all, instead of a client and its
// threads made and ended for each.
class ServerAnswerChecks
{
public:
    QCoro::Task<Result<void>> check(std::chrono::milliseconds timeout);

private:
    std::shared_ptr<QNetworkAccessManager> m_network;
};
