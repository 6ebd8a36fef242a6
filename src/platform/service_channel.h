#pragma once

// The system's side of the validator's service and its control channel: where the channel
// is, whether a service is installed at all, how a panel asks for its start, and the
// listener that lets in only the users allowed to press its buttons. On Linux a Unix socket
// of mode 0660 in the service's group, each peer's credentials checked (SO_PEERCRED) before
// anything is read from it; on Windows a named pipe whose DACL admits only the system, the
// administrators and the users logged on interactively, and that refuses remote clients.

#include "base/result.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QLocalSocket;

namespace platform {

// The system group whose members may use the channel on Linux.
inline const QString serviceGroup = QStringLiteral("ardelo-validator");

// The service's channel: `\\.\pipe\ArdeloValidator` on Windows,
// `/run/ardelo-validator/control` elsewhere; the environment's ARDELO_SERVICE_CHANNEL
// instead when it is set.
QString serviceChannel();

// Whether the validator runs as this machine's service, so that a panel is only its client:
// Windows' service control manager knows `ArdeloValidator`; on Linux its systemd unit is
// enabled. Always when ARDELO_SERVICE_CHANNEL is set.
bool serviceInstalled();
// The system's own answer to that, the environment left aside.
bool serviceRegistered();

// Asks the system to start the service. On Linux a panel has no such right: the failure
// is the operator's text that names the command an administrator runs.
Result<void> startService();

// Connects `socket` (unconnected) to the service's channel at `channel`: on Linux as
// QLocalSocket does, its outcome told by the socket's signals; on Windows by opening the
// pipe with only the rights to read and write it, which is all its DACL grants interactive
// users (QLocalSocket would ask for more). A failure there is returned at once.
Result<void> openServiceChannel(QLocalSocket &socket, const QString &channel);

// Who is at the other end of a local connection, as the kernel tells it.
struct PeerCredentials
{
    quint32 uid = 0;
    quint32 gid = 0;
    // The groups the system's user database gives the peer's user, its primary one among
    // them.
    QList<quint32> groups;
};

// Whether `peer` may use a channel of the group `channelGroup`: root, or a member of that
// group by the peer's own group or the user database.
bool peerMayControl(const PeerCredentials &peer, quint32 channelGroup);

// Listens on the service's channel and hands over each connection that it lets in, already
// checked: nothing is read from a refused peer, which is only told by its connection's end.
class ServiceChannelListener : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceChannelListener)
public:
    // `group`: the Unix group given the socket and checked for each peer (ignored on
    // Windows, whose DACL names who may connect).
    static std::unique_ptr<ServiceChannelListener> make(const QString &group = serviceGroup);
    ~ServiceChannelListener() override = default;

    // Starts listening at `channel` (a full path on Linux; a pipe's name on Windows).
    // Fails when another listener holds it, or it cannot be made with its rights.
    virtual Result<void> listen(const QString &channel) = 0;

Q_SIGNALS:
    // A connection let in, open; the receiver takes it over.
    void admitted(QLocalSocket *connection);
    // A peer refused, and why, for the log.
    void refused(const QString &why);

protected:
    ServiceChannelListener() = default;
};

} // namespace platform
