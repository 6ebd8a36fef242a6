#include "server/server_settings.h"

#include "ardelo_config.h"

namespace {

ServerSettings buildSettings()
{
    ServerSettings settings;
    settings.updateBaseUrl = QUrl(QStringLiteral(ARDELO_UPDATE_BASE_URL));
    settings.updatePublicKey = QByteArrayLiteral(ARDELO_UPDATE_PUBLIC_KEY);
    settings.maxDownloadBytes = ARDELO_UPDATE_MAX_BYTES;
    settings.startDeadline = std::chrono::seconds(ARDELO_START_DEADLINE_S);
    return settings;
}

} // namespace

const ServerSettings &ServerSettings::fromBuild()
{
    static const ServerSettings settings = buildSettings();
    return settings;
}
