/*
 * Builds the start settings once, on first use, and gives every caller that same constant; waits
 * not set here keep their defaults.
 */
#include "server/server_settings.h"

#include "ardelo_config.h"

namespace {

StartSettings buildSettings()
{
    StartSettings settings;
    settings.update = UpdateSettings::fromBuild();
    settings.startDeadline = std::chrono::seconds(ARDELO_START_DEADLINE_S);
    return settings;
}

} // namespace

const StartSettings &StartSettings::fromBuild()
{
    static const StartSettings settings = buildSettings();
    return settings;
}
