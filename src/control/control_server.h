#pragma once

// The service's end of the control channel: it shows its controller's face to every panel
// let in (a snapshot at once, then each change and notice) and takes their presses of the
// power button and "Actualizar" and their requests. Who may connect is the platform's
// listener's decision (platform/service_channel.h). A panel that sends anything but a
// request, a line past the size limit or one it does not finish in time is cut off alone,
// under "ardelo.control"; so is one that does not read what it is sent. The others and the
// controller go on.

#include "base/result.h"
#include "control/control_protocol.h"
#include "platform/service_channel.h"
#include "server/controller_face.h"

#include <QJsonObject>
#include <QObject>

#include <functional>
#include <memory>

class QLocalSocket;

class ControlServer final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ControlServer)
public:
    // Shows `face`, which must outlive it. `group`: who may connect on Linux besides root
    // (the service's group; tests name one of theirs).
    explicit ControlServer(ControllerFace &face, QObject *parent = nullptr,
                           const QString &group = platform::serviceGroup);
    ~ControlServer() override;

    Result<void> listen(const QString &channel);

    // What a `status` request is answered with; without one, such a request has an error
    // for its reply.
    void setStatusProvider(std::function<QJsonObject()> provider);

    // The panels connected now.
    int clientCount() const;

Q_SIGNALS:
    // A panel let in, and one whose connection ended (by its own close or cut off).
    void clientAdmitted();
    void clientEnded();

private:
    class Client;
    void admit(QLocalSocket *connection);
    void handle(Client *client, const QJsonObject &message);
    void broadcast(const QJsonObject &message);
    control::FaceState state() const;

    ControllerFace &m_face;
    std::unique_ptr<platform::ServiceChannelListener> m_listener;
    std::function<QJsonObject()> m_statusProvider;
    QList<Client *> m_clients;
    // The latest progress of the update and the background fetch under way, for the
    // snapshot of a panel that connects meanwhile.
    std::optional<DownloadProgress> m_updateProgress;
    std::optional<DownloadProgress> m_fetchProgress;
};
