#pragma once

#include "install/update_preferences.h"
#include "log/log_file.h"

#include <QByteArray>
#include <QStringView>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

// The values the install and the update work with. The product always uses fromBuild();
// tests hand in their own to reach a local update service or to shorten the waits.
struct UpdateSettings
{
    QUrl updateBaseUrl;         // https://host[:port] of the maker's update service
    QByteArray updatePublicKey; // base64 line of the maker's minisign public key
    std::chrono::milliseconds transferStallTimeout{30000}; // update requests without progress
    // An update request that averages fewer bytes a second than this over any window of
    // this length has stalled as well, as curl's --speed-limit 1024 --speed-time 60.
    qint64 transferMinimumSpeed = 1024;
    std::chrono::milliseconds transferSpeedWindow{60000};
    qint64 maxDownloadBytes = qint64(2) * 1024 * 1024 * 1024; // the executable's body at most
    LogLimits logLimits = LogLimits::fromBuild();             // the log's size and its rotations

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

    static const UpdateSettings &fromBuild();
};
