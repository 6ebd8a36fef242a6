#pragma once

#include "utils/server/log_file.h"
#include "utils/server/restart_schedule.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>

// The values server control works with. The product always uses fromBuild(); tests hand
// in their own to reach a local update service or to shorten the waits.
struct ServerSettings
{
    QUrl updateBaseUrl;                         // https://host[:port] of the maker's update service
    QByteArray updatePublicKey;                 // base64 line of the maker's minisign public key
    std::chrono::milliseconds settleWait{2000}; // after a stop, and after a launch
    std::chrono::milliseconds answerCheckTimeout{10000};   // bound on the answer check
    std::chrono::milliseconds transferStallTimeout{30000}; // update requests without progress
    LogLimits logLimits = LogLimits::fromBuild();          // the log's size and its rotations

    // Watching a server that started: how often it is asked whether it answers, how long
    // an answer may take, how many misses in a row mean that it hangs, when a lost server
    // is started again, and how long a run must last to count as healthy again.
    std::chrono::milliseconds healthCheckInterval{10000};
    std::chrono::milliseconds healthCheckTimeout{5000};
    int healthChecksMissedInARow = 3;
    RestartSchedule restartSchedule;
    std::chrono::milliseconds healthyRun{10 * 60 * 1000};

    static const ServerSettings &fromBuild();
};
