#pragma once

#include "install/update_date_time.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTime>

#include <chrono>
#include <optional>

// The quiet hours in which a build fetched in the background may take the running one's
// place, in local time. It begins at `start` and ends before `end`; an `end` earlier than
// `start` means the window runs across midnight.
struct MaintenanceWindow
{
    QTime start;
    QTime end;

    friend bool operator==(const MaintenanceWindow &, const MaintenanceWindow &) = default;
};

// Reads "HH:MM-HH:MM" (24-hour clock, blanks around the dash allowed). Nothing for any other
// text, and for a window that begins where it ends, which would never open.
std::optional<MaintenanceWindow> parseMaintenanceWindow(QStringView text);

// How the panel updates a validator that runs, as the user and the machine's policy set it.
struct UpdatePreferences
{
    // Counted from the last look at the service, before the jitter.
    std::chrono::milliseconds checkInterval{std::chrono::hours(6)};
    // None: a verified build is swapped in at once.
    std::optional<MaintenanceWindow> window = MaintenanceWindow{QTime(3, 0), QTime(5, 0)};
    // Over how long after a publication the fleet's panels take it in the background.
    std::chrono::milliseconds rolloutSpread{std::chrono::hours(24)};
    // False switches the background updates off; starts and "Actualizar" still update.
    bool automatic = true;

    friend bool operator==(const UpdatePreferences &, const UpdatePreferences &) = default;
};

// Where the update settings are read and the panel's own update state is kept. The product
// uses forThisMachine(); tests hand in files of their own.
struct UpdateSettingsLocations
{
    platform::SettingsLocation user;
    platform::SettingsLocation policy;

    static UpdateSettingsLocations forThisMachine();
};

// The keys, as they stand in the user's settings and in the policy.
namespace update_keys {
inline constexpr QStringView checkHours = u"checkHours";
inline constexpr QStringView window = u"window";
inline constexpr QStringView rolloutHours = u"rolloutHours";
inline constexpr QStringView automatic = u"automatic";
inline constexpr QStringView rolloutDraw = u"rolloutDraw";
} // namespace update_keys

// The shortest interval between two checks that checkHours may set: the build's floor,
// ARDELO_CHECK_HOURS_MIN.
std::chrono::milliseconds shortestCheckIntervalFromBuild();

// The user's values with the policy's over them. A value that cannot be read is ignored,
// as if it were not there, with a warning under ardelo.update: the layer below, or the
// default, applies. So is a value of the wrong kind, which QSettings hands over as it was
// stored: a list (a comma in a file, a REG_MULTI_SZ), a number where a text is expected (a
// REG_DWORD), a text where a number is; and a checkHours that asks more often than
// `shortestCheckInterval`.
UpdatePreferences readUpdatePreferences(
    const UpdateSettingsLocations &locations,
    std::chrono::milliseconds shortestCheckInterval = shortestCheckIntervalFromBuild());

// This panel's place in a phased rollout, in [0, 1): drawn at the first call and kept with
// the user's values, so that the panel keeps its place across runs.
double rolloutDraw(const UpdateSettingsLocations &locations);
