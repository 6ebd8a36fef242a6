/*
 * Fills update settings from the build's configured address, key and size cap, leaving the rest at
 * their defaults.
 */
#include "install/update_settings.h"

#include "ardelo_config.h"

namespace {

UpdateSettings buildSettings()
{
    UpdateSettings settings;
    settings.updateBaseUrl = QUrl(QStringLiteral(ARDELO_UPDATE_BASE_URL));
    settings.updatePublicKey = QByteArrayLiteral(ARDELO_UPDATE_PUBLIC_KEY);
    settings.maxDownloadBytes = ARDELO_UPDATE_MAX_BYTES;
    return settings;
}

} // namespace

const UpdateSettings &UpdateSettings::fromBuild()
{
    // Made on the first call, then shared read-only.
    static const UpdateSettings settings = buildSettings();
    return settings;
}
