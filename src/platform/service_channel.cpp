#include "platform/service_channel.h"

namespace platform {

bool peerMayControl(const PeerCredentials &peer, quint32 channelGroup)
{
    return peer.uid == 0 || peer.gid == channelGroup || peer.groups.contains(channelGroup);
}

} // namespace platform
