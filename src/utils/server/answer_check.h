#pragma once

#include "base/result.h"

#include <QCoroTask>

#include <chrono>

// Asks the validator on this machine for its configuration, as a start does to know that
// it runs: only an answer of status 200 counts. Bounded by `timeout` without progress, so
// a server that accepts the connection and never answers cannot keep the caller waiting.
QCoro::Task<Result<void>> checkServerAnswer(std::chrono::milliseconds timeout);
