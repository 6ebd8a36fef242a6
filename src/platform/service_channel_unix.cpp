/*
 * Serves the control channel over a local socket and lets a peer in by who the kernel says it is.
 * listen() resolves the group, clears away a stale socket file, binds, narrows the file's owner
 * group and mode, and keeps the group's id. Each new descriptor then goes to check(), which weighs
 * the peer's user and groups against that id and ends in either admitted() or refused(). The free
 * functions at the end answer for the systemd unit and open the client's side.
 */
#include "platform/service_channel.h"

#include "platform/platform_debug.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

const QString unitName = QStringLiteral("ardelo-validator.service");

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<quint32> groupNamed(const QString &name)
{
    std::vector<char> buffer(16384);
    group entry{};
    group *found = nullptr;
    // An unknown name is no error to getgrnam_r: it returns 0 and leaves `found` null, so both are
    // tested.
    if (getgrnam_r(name.toLocal8Bit().constData(), &entry, buffer.data(), buffer.size(), &found) !=
            0 ||
        !found)
        return std::nullopt;
    return quint32(found->gr_gid);
}

// The groups the user database gives `uid`, its primary group among them; none for a
// user it does not know.
QList<quint32> groupsOfUser(quint32 uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(uid_t(uid), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    int count = 32;
    auto groups = std::vector<gid_t>(std::size_t(count));
    // When the array is too small, getgrouplist returns -1 and puts the number needed in `count`:
    // for 40 groups it goes from 32 to 40, the array grows, and the second call fits. A failure
    // that asks for no more room would repeat forever, so it ends with the primary group alone.
    while (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        if (count <= int(groups.size()))
            return {quint32(found->pw_gid)};
        groups.resize(std::size_t(count));
    }
    QList<quint32> listed;
    // `count` is now the number of groups written; the array may be longer, as with 3 groups in
    // the first 32 places.
    for (int i = 0; i < count; ++i)
        listed.append(quint32(groups[std::size_t(i)]));
    return listed;
}

Result<PeerCredentials> credentialsOf(int descriptor)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel recorded these when the peer connected, so the peer cannot make them up. They
    // hold one group only; the others are looked up by user id.
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return Result<PeerCredentials>::failure(
            QStringLiteral("the peer's credentials cannot be had: %1").arg(errnoText(errno)));
    return PeerCredentials{quint32(credentials.uid), quint32(credentials.gid),
                           groupsOfUser(quint32(credentials.uid))};
}

class UnixChannelListener final : public ServiceChannelListener
{
public:
    explicit UnixChannelListener(QString group)
        : m_group(std::move(group)),
          m_server(this, [this](quintptr descriptor) { check(descriptor); })
    {
    }

    Result<void> listen(const QString &channel) override
    {
        const auto gid = groupNamed(m_group);
        if (!gid)
            return Result<void>::failure(
                QStringLiteral("the group %1 of the control channel does not exist").arg(m_group));
        // exists() follows links and says no to a dangling one, so the link itself is asked about
        // too.
        if (QFileInfo::exists(channel) || QFileInfo(channel).isSymLink()) {
            // Someone answers there: a second service would take its panels away.
            QLocalSocket probe;
            probe.connectToServer(channel);
            if (probe.waitForConnected(1000))
                return Result<void>::failure(
                    QStringLiteral("another service listens at %1").arg(channel));
            // Nobody answered, so the file is a leftover; binding would fail while it stays.
            QLocalServer::removeServer(channel);
        }
        if (!m_server.listen(channel))
            return Result<void>::failure(
                QStringLiteral("cannot listen at %1: %2").arg(channel, m_server.errorString()));
        // Peers are checked one by one anyway; the mode and group keep anyone else from
        // even reaching the socket.
        const QByteArray path = QFile::encodeName(channel);
        // An owner of -1 leaves the file's user as it is; only the group changes.
        if (::chown(path.constData(), uid_t(-1), gid_t(*gid)) != 0 ||
            ::chmod(path.constData(), 0660) != 0) {
            // Kept before close(), which may overwrite errno.
            const int error = errno;
            m_server.close();
            return Result<void>::failure(QStringLiteral("cannot give %1 to the group %2: %3")
                                             .arg(channel, m_group, errnoText(error)));
        }
        m_gid = *gid;
        return {};
    }

private:
    // Hands each new connection's descriptor over before any socket is made of it.
    class CheckingServer final : public QLocalServer
    {
    public:
        CheckingServer(QObject *parent, std::function<void(quintptr)> onIncoming)
            : QLocalServer(parent), m_onIncoming(std::move(onIncoming))
        {
        }

    protected:
        // The base version is not called, so no QLocalSocket is made or queued here; the
        // descriptor is check()'s to close or pass on.
        void incomingConnection(quintptr descriptor) override { m_onIncoming(descriptor); }

    private:
        std::function<void(quintptr)> m_onIncoming;
    };

private:
    void check(quintptr descriptor)
    {
        const int fd = int(descriptor);
        const auto peer = credentialsOf(fd);
        if (!peer || !peerMayControl(*peer, m_gid)) {
            ::close(fd);
            Q_EMIT refused(peer ? QStringLiteral("user %1 (group %2) is neither root nor in %3")
                                      .arg(peer->uid)
                                      .arg(peer->gid)
                                      .arg(m_group)
                                : peer.error());
            return;
        }
        // Made without a parent and not deleted after admitted(): whoever receives it must take it
        // over.
        auto *connection = new QLocalSocket;
        if (!connection->setSocketDescriptor(qintptr(descriptor), QLocalSocket::ConnectedState,
                                             QIODevice::ReadWrite)) {
            ::close(fd);
            Q_EMIT refused(connection->errorString());
            delete connection;
            return;
        }
        Q_EMIT admitted(connection);
    }

    QString m_group;
    // Destroyed before the base class, so it leaves its parent's list of children before the
    // parent would delete them.
    CheckingServer m_server;
    quint32 m_gid = 0;
};

} // namespace

bool serviceRegistered()
{
    // Enabled: the link that `systemctl enable` makes for the target that wants it.
    return QFileInfo(QStringLiteral("/etc/systemd/system/multi-user.target.wants/") + unitName)
        .isSymLink();
}

Result<void> startService()
{
    // Starting a system unit needs an administrator: the operator is told how.
    return Result<void>::failure(
        QStringLiteral("Inicie el servicio con: systemctl start ardelo-validator"));
}

Result<void> openServiceChannel(QLocalSocket &socket, const QString &channel)
{
    // Success here says only that the attempt was made; its outcome shows in the socket's state
    // and signals.
    socket.connectToServer(channel);
    return {};
}

std::unique_ptr<ServiceChannelListener> ServiceChannelListener::make(const QString &group)
{
    // The group is not looked up until listen(), so an unknown one fails there.
    return std::make_unique<UnixChannelListener>(group);
}

} // namespace platform
