#include "utils/server/server_settings.h"

#include "ardelo_config.h"

const ServerSettings &ServerSettings::fromBuild()
{
    static const ServerSettings settings = [] {
        ServerSettings build;
        build.updateBaseUrl = QUrl(QStringLiteral(ARDELO_UPDATE_BASE_URL));
        build.updatePublicKey = QByteArrayLiteral(ARDELO_UPDATE_PUBLIC_KEY);
        return build;
    }();
    return settings;
}
