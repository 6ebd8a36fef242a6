/*
 * Keeps a local copy of a remote controller face and passes its changes on as signals of its own.
 * A try starts in connectNow, the snapshot makes the face reachable in applySnapshot, and later
 * lines go through read and handle. A failed connection, a late answer or a malformed message
 * leads to lost, which drops the socket, empties the face and starts the timer that calls
 * connectNow again. Since lost can run in the middle of another step, m_socket may be null
 * afterwards and is checked again. The status request at the end uses a socket of its own and none
 * of this state.
 */
#include "control/service_client.h"

#include "platform/service_channel.h"
#include "server/status_texts.h"

#include <QCoroSignal>
#include <QPointer>

using namespace control;
using namespace std::chrono_literals;

ServiceClient::ServiceClient(const QString &channel, QObject *parent, ServiceClientTiming timing)
    : ControllerFace(parent), m_channel(channel), m_timing(timing), m_nextRetry(timing.firstRetry)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &ServiceClient::connectNow);
    m_answer.setSingleShot(true);
    m_answer.setInterval(answerTimeout);
    connect(&m_answer, &QTimer::timeout, this,
            [this] { lost(QStringLiteral("the service did not answer in time")); });
    m_keepAlive.setInterval(m_timing.keepAlive);
    // A request still pending has m_answer running already, so a ping would add nothing. With the
    // default timing a service that hangs on a quiet connection is noticed after at most about 15
    // s: up to 10 s until the ping, then 5 s without a reply.
    connect(&m_keepAlive, &QTimer::timeout, this, [this] {
        if (m_pending.isEmpty())
            send(Request::Ping);
    });
    connectNow();
}

ServiceClient::~ServiceClient()
{
    // Disconnected first, because abort can emit disconnected, which would run lost on an object
    // being destroyed.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

ServerSupervisor::State ServiceClient::supervision() const
{
    return m_reachable ? m_state.supervision : ServerSupervisor::State::Idle;
}

std::optional<std::chrono::milliseconds> ServiceClient::restartWait() const
{
    if (!m_reachable || !m_restartDue)
        return std::nullopt;
    // Counts down from the due time without further messages: a wait of 3000 ms asked for 1200 ms
    // later gives 1800 ms. Rounding up keeps it above zero until the restart is due, and from then
    // on it stays at zero.
    return std::max(0ms, std::chrono::ceil<std::chrono::milliseconds>(
                             *m_restartDue - std::chrono::steady_clock::now()));
}

BackgroundUpdater::State ServiceClient::backgroundUpdate() const
{
    return m_reachable ? m_state.backgroundUpdate : BackgroundUpdater::State::Off;
}

void ServiceClient::connectNow()
{
    // A socket can still be here when pressPower has set the retry timer while a try was under
    // way; that try is given up for the new one.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
    }
    // Half a line left from the former connection would otherwise be joined to the first line of
    // this one. Replies to old requests will not come either, so those are forgotten, while
    // m_lastId counts on.
    m_reader = LineReader();
    m_pending.clear();
    m_socket = new QLocalSocket(this);
    connect(m_socket, &QLocalSocket::connected, this, &ServiceClient::connected);
    connect(m_socket, &QLocalSocket::readyRead, this, &ServiceClient::read);
    connect(m_socket, &QLocalSocket::disconnected, this,
            [this] { lost(QStringLiteral("the service closed the channel")); });
    connect(m_socket, &QLocalSocket::errorOccurred, this,
            [this](QLocalSocket::LocalSocketError) { lost(m_socket->errorString()); });
    // Opening may connect or fail before it returns. If a signal has already run lost, the call
    // below finds no socket and does nothing. If the socket is connected but the answer timer is
    // not running, the connected slot has not run yet and is called by hand.
    const auto opened = platform::openServiceChannel(*m_socket, m_channel);
    if (!opened)
        lost(opened.error());
    else if (m_socket && m_socket->state() == QLocalSocket::ConnectedState && !m_answer.isActive())
        connected();
}

void ServiceClient::connected()
{
    // The snapshot must follow at once.
    m_answer.start();
}

void ServiceClient::lost(const QString &why)
{
    // One failure can be reported more than once, by errorOccurred, by disconnected and by the
    // result of opening. Only the first report counts, so the wait is doubled once for each failed
    // try.
    if (!m_socket || m_retry.isActive())
        return;
    if (m_reachable)
        qCWarning(lcControl) << "the validator's service is not reachable:" << why;
    else
        qCDebug(lcControl) << "the validator's service is still not reachable:" << why;
    // The signals are cut before abort so that it does not lead back here. The deletion is
    // deferred because this may be running inside a signal of that very socket.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
    m_answer.stop();
    m_keepAlive.stop();
    m_pending.clear();
    setReachable(false);
    m_retry.start(m_nextRetry);
    // Doubles up to the limit: with the defaults, 4000 ms is followed by 5000 ms, not 8000 ms. A
    // snapshot sets it back to the first wait.
    m_nextRetry = std::min(m_nextRetry * 2, m_timing.longestRetry);
}

void ServiceClient::read()
{
    const auto messages = m_reader.feed(m_socket->readAll());
    if (!messages) {
        lost(messages.error());
        return;
    }
    for (const QJsonObject &message : *messages) {
        handle(message);
        // The message just handled may have ended the connection; what is left of the batch
        // belongs to the dropped one.
        if (!m_socket)
            return;
    }
}

void ServiceClient::handle(const QJsonObject &message)
{
    const QString type = message.value(u"type").toString();
    // A malformed message costs the whole connection: the mirrored face can no longer be relied
    // on, and the snapshot of the next connection replaces it.
    const auto malformed = [&](const QString &what) {
        lost(QStringLiteral("malformed %1 message: %2").arg(type, what));
    };
    if (type == u"snapshot") {
        const auto state = parseSnapshot(message);
        if (!state)
            return malformed(state.error());
        applySnapshot(*state);
        return;
    }
    if (!m_reachable)
        return malformed(QStringLiteral("it came before the snapshot"));
    if (type == u"reply") {
        // Ids begin at 1, so a reply without one becomes -1 and matches no request. The timer
        // stops only when no request is left waiting.
        m_pending.remove(message.value(u"id").toInteger(-1));
        if (m_pending.isEmpty())
            m_answer.stop();
    } else if (type == u"flags") {
        const QJsonValue running = message.value(u"running");
        const QJsonValue busy = message.value(u"busy");
        if (!running.isBool() || !busy.isBool())
            return malformed(QStringLiteral("flags are not true or false"));
        // Compared before the new values are stored, and both are stored before the first signal,
        // so a slot that calls running() or busy() sees the new pair.
        const bool runningChanges = running.toBool() != m_state.running;
        const bool busyChanges = busy.toBool() != m_state.busy;
        m_state.running = running.toBool();
        m_state.busy = busy.toBool();
        if (runningChanges)
            Q_EMIT runningChanged(m_state.running);
        if (busyChanges)
            Q_EMIT busyChanged(m_state.busy);
        Q_EMIT flagsChanged(m_state.running, m_state.busy);
    } else if (type == u"supervision") {
        const auto state = parseSupervisionState(message.value(u"state"));
        if (!state)
            return malformed(state.error());
        // A supervision message without a wait means that no restart is awaited, so an earlier due
        // time must not survive it.
        m_restartDue.reset();
        if (message.contains(u"restartWaitMs")) {
            const auto wait = parseWait(message.value(u"restartWaitMs"));
            if (!wait)
                return malformed(wait.error());
            m_restartDue = std::chrono::steady_clock::now() + *wait;
        }
        m_state.supervision = *state;
        Q_EMIT supervisionChanged(*state);
    } else if (type == u"restartWait") {
        const auto wait = parseWait(message.value(u"waitMs"));
        if (!wait)
            return malformed(wait.error());
        m_restartDue = std::chrono::steady_clock::now() + *wait;
        Q_EMIT restartWaitBegun(*wait);
    } else if (type == u"background") {
        const auto state = parseBackgroundState(message.value(u"state"));
        if (!state)
            return malformed(state.error());
        m_state.backgroundUpdate = *state;
        Q_EMIT backgroundUpdateChanged(*state);
    } else if (type == u"fetch" || type == u"update") {
        // Progress is only passed on to the views; m_state does not follow it.
        const auto progress = parseProgress(message);
        if (!progress)
            return malformed(progress.error());
        if (type == u"fetch")
            Q_EMIT backgroundFetchProgressed(*progress);
        else
            Q_EMIT updateProgressed(*progress);
    } else if (type == u"updateCleared") {
        Q_EMIT updateProgressCleared();
    } else if (type == u"notice") {
        const auto kind = parseNoticeKind(message.value(u"kind"));
        const QJsonValue text = message.value(u"text");
        if (!kind || !text.isString())
            return malformed(QStringLiteral("no notice kind and text"));
        Q_EMIT noticeRaised(*kind, text.toString());
    } else {
        // A later service's message that this panel does not know: nothing to draw of it.
        qCDebug(lcControl) << "message of an unknown type left alone:" << type;
    }
}

void ServiceClient::applySnapshot(const FaceState &state)
{
    m_answer.stop();
    m_nextRetry = m_timing.firstRetry;
    m_state = state;
    m_restartDue.reset();
    if (state.restartWait)
        m_restartDue = std::chrono::steady_clock::now() + *state.restartWait;
    // Reachable is set before the signals because the getters answer as if idle until it is, and a
    // slot reading them would draw the wrong state.
    const bool wasReachable = m_reachable;
    m_reachable = true;
    m_keepAlive.start();
    if (!wasReachable)
        qCInfo(lcControl) << "the validator's service answers at" << m_channel;
    // Every view draws it all anew, as after each change.
    Q_EMIT runningChanged(state.running);
    Q_EMIT busyChanged(state.busy);
    Q_EMIT flagsChanged(state.running, state.busy);
    Q_EMIT supervisionChanged(state.supervision);
    Q_EMIT backgroundUpdateChanged(state.backgroundUpdate);
    if (state.updateProgress) {
        // Clears what a view may still show from before, so that the snapshot's progress starts
        // from nothing.
        Q_EMIT updateProgressCleared();
        Q_EMIT updateProgressed(*state.updateProgress);
    }
    if (state.fetchProgress)
        Q_EMIT backgroundFetchProgressed(*state.fetchProgress);
    // Comes last, when the views have already been given the whole state.
    if (!wasReachable)
        Q_EMIT reachableChanged(true);
}

void ServiceClient::setReachable(bool reachable)
{
    // Further failed tries while unreachable end here, so the views are told once and not at every
    // retry.
    if (m_reachable == reachable)
        return;
    m_reachable = reachable;
    // Read before the state is emptied, so that runningChanged and busyChanged go out only for a
    // flag that was true.
    const bool wasRunning = m_state.running;
    const bool wasBusy = m_state.busy;
    m_state = {};
    m_restartDue.reset();
    if (wasRunning)
        Q_EMIT runningChanged(false);
    if (wasBusy)
        Q_EMIT busyChanged(false);
    Q_EMIT flagsChanged(false, false);
    Q_EMIT supervisionChanged(m_state.supervision);
    Q_EMIT backgroundUpdateChanged(m_state.backgroundUpdate);
    Q_EMIT reachableChanged(reachable);
}

void ServiceClient::send(Request request)
{
    // Before the snapshot or after a loss the request is dropped without a word; pressPower and
    // pressUpdate deal with that case themselves.
    if (!m_socket || !m_reachable)
        return;
    const qint64 id = ++m_lastId;
    m_pending.insert(id, request);
    m_socket->write(encode(requestMessage(request, id)));
    // A timer already running is left alone, so a later request cannot postpone the deadline of an
    // earlier one.
    if (!m_answer.isActive())
        m_answer.start();
}

void ServiceClient::pressPower()
{
    // Nothing changes here on a press; the face follows when the service sends its new flags.
    if (m_reachable) {
        send(Request::Power);
        return;
    }
    const auto started = platform::startService();
    if (!started) {
        qCWarning(lcControl) << "the validator's service was not started:" << started.error();
        Q_EMIT noticeRaised(NoticeKind::Error, started.error());
        return;
    }
    // It answers once it has started; the next try need not wait long.
    m_retry.stop();
    m_nextRetry = m_timing.firstRetry;
    m_retry.start(m_nextRetry);
}

void ServiceClient::pressUpdate()
{
    if (m_reachable) {
        send(Request::Update);
        return;
    }
    Q_EMIT noticeRaised(NoticeKind::Error, serviceUnavailableText());
}

// The channel is taken by value because the coroutine uses it after suspending, when a caller's
// string might be gone. The socket lives in the coroutine too and closes with it on every return.
QCoro::Task<Result<QJsonObject>> requestServiceStatus(QString channel,
                                                      std::chrono::milliseconds timeout)
{
    QLocalSocket socket;
    QElapsedTimer elapsed;
    elapsed.start();
    const auto left = [&] {
        // All waits share one budget: with a timeout of 2000 ms and 1500 ms gone, 500 ms are left.
        // The floor of 1 ms keeps an overspent budget from becoming a zero or negative timeout.
        return std::max(1ms, timeout - std::chrono::milliseconds(elapsed.elapsed()));
    };
    if (const auto opened = platform::openServiceChannel(socket, channel); !opened)
        co_return Failure(opened.error());
    if (socket.state() != QLocalSocket::ConnectedState &&
        !co_await qCoro(&socket, &QLocalSocket::connected, left()))
        co_return Result<QJsonObject>::failure(
            QStringLiteral("the service does not answer at %1: %2")
                .arg(channel, socket.errorString()));
    // The connection carries this one request, so a fixed id is enough to know its reply.
    constexpr qint64 id = 1;
    socket.write(encode(requestMessage(Request::Status, id)));
    LineReader reader;
    while (elapsed.elapsed() < timeout.count()) {
        // Bytes already received are read without waiting, even if the service has closed since.
        // With none there, a closed socket or a wait that times out ends the loop.
        if (!socket.bytesAvailable() &&
            (socket.state() != QLocalSocket::ConnectedState ||
             !co_await qCoro(&socket, &QLocalSocket::readyRead, left())))
            break;
        const auto messages = reader.feed(socket.readAll());
        if (!messages)
            co_return Failure(messages.error());
        for (const QJsonObject &message : *messages) {
            // The snapshot and any changes sent meanwhile come down the same channel and are
            // passed over.
            if (message.value(u"type") != u"reply"_qs || message.value(u"id").toInteger() != id)
                continue;
            if (message.contains(u"error"))
                co_return Result<QJsonObject>::failure(message.value(u"error").toString());
            // A reply without a status object counts as success and gives an empty object.
            co_return message.value(u"status").toObject();
        }
    }
    co_return Result<QJsonObject>::failure(
        QStringLiteral("the service did not answer the status request at %1").arg(channel));
}
