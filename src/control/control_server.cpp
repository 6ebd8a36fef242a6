/*
 * Mirrors one controller face to the connected sockets and turns the lines they send back into
 * presses and replies. Signals of the face become messages that broadcast hands to each client,
 * while lines from a panel go from readyRead through the client's LineReader to handle. A snapshot
 * reads the face afresh, except for the two progress values, which are remembered from its
 * signals. A client is cut off through Client::end, whose abort leads to the disconnected handler
 * in admit, where it leaves m_clients.
 */
#include "control/control_server.h"

#include "platform/service_channel.h"

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

using namespace control;

namespace {

// What a panel may leave unread before it is cut off: a panel that does not read would
// otherwise have the service hold all that it is sent.
constexpr qint64 maxUnsentBytes = 64 * maxMessageBytes;

} // namespace

// One panel's connection: what it has sent so far, and the wait for a line it has begun.
class ControlServer::Client final : public QObject
{
public:
    Client(QLocalSocket *socket, QObject *parent) : QObject(parent), socket(socket)
    {
        // The client owns its socket from here on, so deleting the client frees both.
        socket->setParent(this);
        lineWait.setSingleShot(true);
        lineWait.setInterval(answerTimeout);
    }

    void send(const QJsonObject &message)
    {
        if (ended)
            return;
        // Checked before the write, so the backlog may pass the limit by one message: with 64 *
        // 8192 = 524288 bytes waiting, another line is still taken, and the next call ends the
        // client.
        if (socket->bytesToWrite() > maxUnsentBytes) {
            end(QStringLiteral("it reads nothing of what it is sent"));
            return;
        }
        socket->write(encode(message));
    }

    void end(const QString &why)
    {
        if (ended)
            return;
        // Set before abort, which can emit disconnected at once and so take the client out of
        // m_clients before this returns.
        ended = true;
        qCWarning(lcControl) << "panel cut off from the control channel:" << why;
        socket->abort();
    }

    QLocalSocket *socket;
    LineReader reader;
    QTimer lineWait;
    bool ended = false;
};

ControlServer::ControlServer(ControllerFace &face, QObject *parent, const QString &group)
    : QObject(parent), m_face(face), m_listener(platform::ServiceChannelListener::make(group))
{
    connect(m_listener.get(), &platform::ServiceChannelListener::admitted, this,
            &ControlServer::admit);
    connect(m_listener.get(), &platform::ServiceChannelListener::refused, this,
            [](const QString &why) {
                qCWarning(lcControl) << "panel refused on the control channel:" << why;
            });

    connect(&face, &ControllerFace::flagsChanged, this,
            [this](bool running, bool busy) { broadcast(flagsMessage(running, busy)); });
    connect(&face, &ControllerFace::supervisionChanged, this,
            [this](ServerSupervisor::State state) {
                broadcast(supervisionMessage(state, m_face.restartWait()));
            });
    connect(&face, &ControllerFace::restartWaitBegun, this,
            [this](std::chrono::milliseconds wait) { broadcast(restartWaitMessage(wait)); });
    connect(&face, &ControllerFace::backgroundUpdateChanged, this,
            [this](BackgroundUpdater::State state) {
                // Progress belongs to a fetch under way; kept past it, it would show up in the
                // snapshot of a panel that connects later.
                if (state != BackgroundUpdater::State::Fetching)
                    m_fetchProgress.reset();
                broadcast(backgroundUpdateMessage(state));
            });
    connect(&face, &ControllerFace::backgroundFetchProgressed, this,
            [this](const DownloadProgress &progress) {
                m_fetchProgress = progress;
                broadcast(fetchProgressMessage(progress));
            });
    connect(&face, &ControllerFace::updateProgressCleared, this, [this] {
        m_updateProgress.reset();
        broadcast(updateProgressClearedMessage());
    });
    connect(&face, &ControllerFace::updateProgressed, this,
            [this](const DownloadProgress &progress) {
                m_updateProgress = progress;
                broadcast(updateProgressMessage(progress));
            });
    // Only forgets the progress; the panels learn of the flag itself from flagsChanged above.
    connect(&face, &ControllerFace::busyChanged, this, [this](bool busy) {
        if (!busy)
            m_updateProgress.reset();
    });
    connect(&face, &ControllerFace::noticeRaised, this,
            [this](NoticeKind kind, const QString &text) { broadcast(noticeMessage(kind, text)); });
}

ControlServer::~ControlServer() = default;

Result<void> ControlServer::listen(const QString &channel)
{
    auto listening = m_listener->listen(channel);
    if (listening)
        qCInfo(lcControl) << "control channel open at" << channel;
    return listening;
}

void ControlServer::setStatusProvider(std::function<QJsonObject()> provider)
{
    m_statusProvider = std::move(provider);
}

int ControlServer::clientCount() const
{
    return int(m_clients.size());
}

FaceState ControlServer::state() const
{
    // The values follow the order of FaceState's fields. Running and busy are both bool, so
    // swapping them would still compile.
    return {m_face.running(),
            m_face.busy(),
            m_face.supervision(),
            m_face.restartWait(),
            m_face.backgroundUpdate(),
            m_face.busy() ? m_updateProgress : std::nullopt,
            m_fetchProgress};
}

void ControlServer::admit(QLocalSocket *connection)
{
    auto *client = new Client(connection, this);
    m_clients.append(client);
    // Runs for a close by either side. The deletion is deferred because the signal can come from
    // within the client's own send or end, which is still on the stack.
    connect(connection, &QLocalSocket::disconnected, this, [this, client] {
        m_clients.removeOne(client);
        client->deleteLater();
        Q_EMIT clientEnded();
    });
    connect(&client->lineWait, &QTimer::timeout, client,
            [client] { client->end(QStringLiteral("it began a message and did not end it")); });
    connect(connection, &QLocalSocket::readyRead, client, [this, client] {
        if (client->ended)
            return;
        // One bad line fails the whole read, so good messages that came before it in the same
        // bytes are not handled either.
        const auto messages = client->reader.feed(client->socket->readAll());
        if (!messages) {
            client->end(messages.error());
            return;
        }
        for (const QJsonObject &message : *messages) {
            handle(client, message);
            if (client->ended)
                return;
        }
        // Not restarted while it runs, so a panel that sends a byte now and then cannot stretch
        // the wait beyond answerTimeout.
        if (client->reader.inLine() && !client->lineWait.isActive())
            client->lineWait.start();
        else if (!client->reader.inLine())
            client->lineWait.stop();
    });
    // The snapshot has to be the first line a panel gets: ServiceClient drops a connection on
    // which anything it reads comes before it.
    client->send(snapshotMessage(state()));
    Q_EMIT clientAdmitted();
}

void ControlServer::handle(Client *client, const QJsonObject &message)
{
    const auto request = parseRequest(message);
    if (!request) {
        client->end(request.error());
        return;
    }
    switch (request->request) {
    case Request::Power:
        // The reply goes out before the press, ahead of the changes the press causes. It says that
        // the request arrived, not how it turned out.
        client->send(replyMessage(request->id));
        m_face.pressPower();
        break;
    case Request::Update:
        client->send(replyMessage(request->id));
        m_face.pressUpdate();
        break;
    case Request::Status: {
        if (!m_statusProvider) {
            client->send(errorReplyMessage(request->id, QStringLiteral("no status here")));
            break;
        }
        const QJsonObject status = m_statusProvider();
        const QJsonObject reply = replyMessage(request->id, status);
        // Measured as encoded, line break included: 8192 bytes still go out, 8193 become the error
        // reply. The panel's reader would end the connection over a longer line.
        client->send(encode(reply).size() <= maxMessageBytes
                         ? reply
                         : errorReplyMessage(request->id, QStringLiteral("status too large")));
        break;
    }
    case Request::Ping:
        client->send(replyMessage(request->id));
        break;
    }
}

void ControlServer::broadcast(const QJsonObject &message)
{
    // Walks a copy, since send may cut a client off, and its disconnected handler then removes it
    // from m_clients during the loop.
    for (Client *client : QList<Client *>(m_clients))
        client->send(message);
}
