#include "utils/server/server_settings.h"

#include "ardelo_config.h"

const ServerSettings &ServerSettings::fromBuild()
{
    static const ServerSettings settings{
        QUrl(QStringLiteral(ARDELO_UPDATE_BASE_URL)),
        QByteArrayLiteral(ARDELO_UPDATE_PUBLIC_KEY),
    };
    return settings;
}
