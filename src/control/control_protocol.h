#pragma once

// What the validator's service and its panels say over the control channel: one JSON object
// a line, none longer than maxMessageBytes, each naming its `type`. The service sends a
// snapshot of its controller's face as soon as a panel is let in, then each change and each
// notice as it comes, and a `reply` to every request. A panel sends the operator's two
// commands, `power` and `update`, and the requests `status` and `ping`, each with an `id`
// that its reply carries back; nothing it can send names a path, a URL or a setting. A line
// that is not such an object, or grows past the limit, ends the connection.

#include "base/notifier.h"
#include "base/result.h"
#include "install/background_updater.h"
#include "net/download.h"
#include "server/supervisor.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>

#include <chrono>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcControl)

namespace control {

// The longest line either side sends or takes, its line break included. A notice's text is
// cut to fit.
inline constexpr qsizetype maxMessageBytes = 8192;
// How long a request may wait for its reply, and a line begun for its end, before the other
// side counts as not answering.
inline constexpr std::chrono::milliseconds answerTimeout{5000};

// The face as it stands, as a snapshot carries it.
struct FaceState
{
    bool running = false;
    bool busy = false;
    ServerSupervisor::State supervision = ServerSupervisor::State::Idle;
    std::optional<std::chrono::milliseconds> restartWait;
    BackgroundUpdater::State backgroundUpdate = BackgroundUpdater::State::Off;
    // How far the update and the background fetch under way have come, when one is.
    std::optional<DownloadProgress> updateProgress;
    std::optional<DownloadProgress> fetchProgress;
};

// The line of `message`: compact JSON and a line break.
QByteArray encode(const QJsonObject &message);

QJsonObject snapshotMessage(const FaceState &state);
QJsonObject flagsMessage(bool running, bool busy);
QJsonObject supervisionMessage(ServerSupervisor::State state,
                               std::optional<std::chrono::milliseconds> restartWait);
QJsonObject restartWaitMessage(std::chrono::milliseconds wait);
QJsonObject backgroundUpdateMessage(BackgroundUpdater::State state);
QJsonObject fetchProgressMessage(const DownloadProgress &progress);
QJsonObject updateProgressClearedMessage();
QJsonObject updateProgressMessage(const DownloadProgress &progress);
// The text is cut where the whole line would pass the limit.
QJsonObject noticeMessage(NoticeKind kind, const QString &text);
QJsonObject replyMessage(qint64 id, const std::optional<QJsonObject> &status = std::nullopt);
QJsonObject errorReplyMessage(qint64 id, const QString &error);

// What a panel may ask.
enum class Request
{
    Power,
    Update,
    Status,
    Ping
};
QJsonObject requestMessage(Request request, qint64 id);
struct ParsedRequest
{
    Request request;
    qint64 id;
};
// The request a panel's message makes; a failure for anything else.
Result<ParsedRequest> parseRequest(const QJsonObject &message);

// Readers of the service's messages: each fails on a missing or mistyped member.
Result<FaceState> parseSnapshot(const QJsonObject &message);
Result<ServerSupervisor::State> parseSupervisionState(const QJsonValue &value);
Result<BackgroundUpdater::State> parseBackgroundState(const QJsonValue &value);
Result<DownloadProgress> parseProgress(const QJsonValue &value);
Result<NoticeKind> parseNoticeKind(const QJsonValue &value);
// A wait in whole milliseconds, not negative.
Result<std::chrono::milliseconds> parseWait(const QJsonValue &value);

// Cuts what arrives on a channel into its messages. What a line holds beyond the limit, or
// a line that is no JSON object, is a failure, after which the connection is ended: nothing
// that follows it can be trusted to begin a line.
class LineReader final
{
public:
    // The messages completed by `bytes`, in order; a failure at the first bad one.
    Result<QList<QJsonObject>> feed(const QByteArray &bytes);
    // Whether a line has begun and not ended.
    bool inLine() const { return !m_pending.isEmpty(); }

private:
    QByteArray m_pending;
};

} // namespace control
