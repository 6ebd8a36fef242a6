#include "platform/service_channel.h"

#include <QtGlobal>

namespace platform {

namespace {

constexpr char channelVariable[] = "ARDELO_SERVICE_CHANNEL";

} // namespace

QString serviceChannel()
{
    QString set = qEnvironmentVariable(channelVariable);
    if (!set.isEmpty())
        return set;
#ifdef Q_OS_WIN
    return QStringLiteral("\\\\.\\pipe\\ArdeloValidator");
#else
    return QStringLiteral("/run/ardelo-validator/control");
#endif
}

bool serviceInstalled()
{
    return qEnvironmentVariableIsSet(channelVariable) || serviceRegistered();
}

bool peerMayControl(const PeerCredentials &peer, quint32 channelGroup)
{
    return peer.uid == 0 || peer.gid == channelGroup || peer.groups.contains(channelGroup);
}

} // namespace platform
