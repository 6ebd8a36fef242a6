#pragma once

#include "install/update_settings.h"
#include "log/log_file.h"
#include "server/restart_schedule.h"

#include <chrono>

// The values a start works with: the update it makes on its way when the build needs
// one, its own waits, and the log that its server's output and failures go to. The
// product always uses fromBuild(); tests hand in their own to reach a local update service
// or to shorten the waits.
struct StartSettings
{
    UpdateSettings update;
    std::chrono::milliseconds settleWait{2000};          // after a stop, and after a launch
    std::chrono::milliseconds answerCheckTimeout{10000}; // bound on each answer check
    // How long after its launch a server may take to answer before its start fails.
    std::chrono::milliseconds startDeadline{30000};
    LogLimits logLimits = LogLimits::fromBuild();

    static const StartSettings &fromBuild();
};

// Watching a server that started: how often it is asked whether it answers, how long an
// answer may take, how many misses in a row mean that it hangs, when a lost server is
// started again, and how long a run must last to count as healthy again; and the log that
// a loss is recorded in.
struct SupervisionSettings
{
    std::chrono::milliseconds healthCheckInterval{10000};
    std::chrono::milliseconds healthCheckTimeout{5000};
    int healthChecksMissedInARow = 3;
    RestartSchedule restartSchedule;
    std::chrono::milliseconds healthyRun{10 * 60 * 1000};
    LogLimits logLimits = LogLimits::fromBuild();
};
