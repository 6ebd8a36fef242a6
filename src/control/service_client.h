#pragma once

// A panel's view of the validator when a system service runs it: the service's controller
// face, mirrored over the control channel, and the operator's presses sent there. While the
// service does not answer (not running, not installed yet, hung) the face is unreachable,
// with nothing running and nothing under way, and the client tries again by itself, after
// 250 ms, 500 ms, 1 s … at most every 5 s, until it does. It never starts, stops or watches
// a validator of its own. The power button while unreachable asks the system to start the
// service, or tells the operator how to.

#include "base/result.h"
#include "control/control_protocol.h"
#include "server/controller_face.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLocalSocket>
#include <QMap>
#include <QTimer>

#include <chrono>
#include <optional>

// The waits between tries to reach the service, and how often a quiet connection is
// asked whether the service still answers.
struct ServiceClientTiming
{
    std::chrono::milliseconds firstRetry{250};
    std::chrono::milliseconds longestRetry{5000};
    std::chrono::milliseconds keepAlive{10000};
};

class ServiceClient final : public ControllerFace
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ServiceClient)
public:
    // Connects to `channel` at once.
    explicit ServiceClient(const QString &channel, QObject *parent = nullptr,
                           ServiceClientTiming timing = {});
    ~ServiceClient() override;

    bool running() const override { return m_reachable && m_state.running; }
    bool busy() const override { return m_reachable && m_state.busy; }
    ServerSupervisor::State supervision() const override;
    std::optional<std::chrono::milliseconds> restartWait() const override;
    BackgroundUpdater::State backgroundUpdate() const override;
    bool reachable() const override { return m_reachable; }

    void pressPower() override;
    void pressUpdate() override;

private:
    void connectNow();
    void connected();
    void lost(const QString &why);
    void read();
    void handle(const QJsonObject &message);
    void applySnapshot(const control::FaceState &state);
    void send(control::Request request);
    void setReachable(bool reachable);

    QString m_channel;
    ServiceClientTiming m_timing;
    QLocalSocket *m_socket = nullptr;
    control::LineReader m_reader;
    control::FaceState m_state;
    // When the restart awaited is due, on the steady clock.
    std::optional<std::chrono::steady_clock::time_point> m_restartDue;
    bool m_reachable = false;
    QTimer m_retry;
    std::chrono::milliseconds m_nextRetry;
    // Cuts the connection when the service does not answer in time: the snapshot after
    // the connection, a reply after a request.
    QTimer m_answer;
    QTimer m_keepAlive;
    qint64 m_lastId = 0;
    QMap<qint64, control::Request> m_pending;
};

// Asks the service at `channel` for its `status` object, once, within `timeout`.
QCoro::Task<Result<QJsonObject>> requestServiceStatus(QString channel,
                                                      std::chrono::milliseconds timeout);
