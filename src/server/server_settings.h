#pragma once

#include "install/update_preferences.h"
#include "log/log_file.h"
#include "server/restart_schedule.h"

#include <QByteArray>
#include <QUrl>

#include <QStringView>

#include <chrono>
#include <functional>
#include <optional>

// The values server control works with. The product always uses fromBuild(); tests hand
// in their own to reach a local update service or to shorten the waits.
struct ServerSettings
{
    QUrl updateBaseUrl;                         // https://host[:port] of the maker's update service
    QByteArray updatePublicKey;                 // base64 line of the maker's minisign public key
    std::chrono::milliseconds settleWait{2000}; // after a stop, and after a launch
    std::chrono::milliseconds answerCheckTimeout{10000}; // bound on each answer check
    // How long after its launch a server may take to answer before its start fails.
    std::chrono::milliseconds startDeadline{30000};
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
    // An update request that averages fewer bytes a second than this over any window of
    // this length has stalled as well, as curl's --speed-limit 1024 --speed-time 60.
    qint64 transferMinimumSpeed = 1024;
    std::chrono::milliseconds transferSpeedWindow{60000};
    qint64 maxDownloadBytes = qint64(2) * 1024 * 1024 * 1024; // the executable's body at most

    // Where the update settings and the panel's update state are; none: this machine's own
    // places, found when they are used.
    std::optional<UpdateSettingsLocations> updateSettingsLocations;
    // How long the automatic updates leave alone a publication that failed by its own fault.
    std::chrono::milliseconds failedPublicationPause{std::chrono::hours(6)};

    UpdateSettingsLocations updateLocations() const
    {
        return updateSettingsLocations.value_or(UpdateSettingsLocations::forThisMachine());
    }

    // Told the name of each step of the install and restore sequences once it is on disk;
    // empty in the product. Lets a test end the process after any step, as a kill would.
    using StepHook = std::function<void(QStringView step)>;
    StepHook afterInstallStep;

    static const ServerSettings &fromBuild();
};
