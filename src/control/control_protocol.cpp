#include "control/control_protocol.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QMetaEnum>

Q_LOGGING_CATEGORY(lcControl, "ardelo.control")

namespace control {

namespace {

template <typename Enum> QString enumKey(Enum value)
{
    return QString::fromLatin1(QMetaEnum::fromType<Enum>().valueToKey(int(value)));
}

template <typename Enum> Result<Enum> enumFrom(const QJsonValue &value, const char *what)
{
    if (!value.isString())
        return Result<Enum>::failure(QStringLiteral("%1 is not a name").arg(QLatin1String(what)));
    bool known = false;
    const int parsed =
        QMetaEnum::fromType<Enum>().keyToValue(value.toString().toLatin1().constData(), &known);
    if (!known)
        return Result<Enum>::failure(
            QStringLiteral("unknown %1 %2").arg(QLatin1String(what), value.toString()));
    return Enum(parsed);
}

QJsonObject progressObject(const DownloadProgress &progress)
{
    return {{u"received"_qs, progress.received},
            {u"total"_qs, progress.total},
            {u"complete"_qs, progress.complete}};
}

QJsonObject typed(const char *type, QJsonObject members = {})
{
    members.insert(u"type"_qs, QLatin1String(type));
    return members;
}

// A whole number that a JSON double holds exactly.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != double(qint64(number)) || number < -9007199254740992.0 ||
        number > 9007199254740992.0)
        return std::nullopt;
    return qint64(number);
}

const QString noticeCut = QStringLiteral(" …");

} // namespace

QByteArray encode(const QJsonObject &message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject snapshotMessage(const FaceState &state)
{
    QJsonObject message = typed("snapshot", {{u"running"_qs, state.running},
                                             {u"busy"_qs, state.busy},
                                             {u"supervision"_qs, enumKey(state.supervision)},
                                             {u"background"_qs, enumKey(state.backgroundUpdate)}});
    if (state.restartWait)
        message.insert(u"restartWaitMs"_qs, qint64(state.restartWait->count()));
    if (state.updateProgress)
        message.insert(u"update"_qs, progressObject(*state.updateProgress));
    if (state.fetchProgress)
        message.insert(u"fetch"_qs, progressObject(*state.fetchProgress));
    return message;
}

QJsonObject flagsMessage(bool running, bool busy)
{
    return typed("flags", {{u"running"_qs, running}, {u"busy"_qs, busy}});
}

QJsonObject supervisionMessage(ServerSupervisor::State state,
                               std::optional<std::chrono::milliseconds> restartWait)
{
    QJsonObject message = typed("supervision", {{u"state"_qs, enumKey(state)}});
    if (restartWait)
        message.insert(u"restartWaitMs"_qs, qint64(restartWait->count()));
    return message;
}

QJsonObject restartWaitMessage(std::chrono::milliseconds wait)
{
    return typed("restartWait", {{u"waitMs"_qs, qint64(wait.count())}});
}

QJsonObject backgroundUpdateMessage(BackgroundUpdater::State state)
{
    return typed("background", {{u"state"_qs, enumKey(state)}});
}

QJsonObject fetchProgressMessage(const DownloadProgress &progress)
{
    return typed("fetch", progressObject(progress));
}

QJsonObject updateProgressClearedMessage()
{
    return typed("updateCleared");
}

QJsonObject updateProgressMessage(const DownloadProgress &progress)
{
    return typed("update", progressObject(progress));
}

QJsonObject noticeMessage(NoticeKind kind, const QString &text)
{
    const auto message = [kind](const QString &shown) {
        return typed("notice",
                     {{u"kind"_qs, kind == NoticeKind::Error ? u"error"_qs : u"information"_qs},
                      {u"text"_qs, shown}});
    };
    const auto fits = [&](const QJsonObject &made) {
        return encode(made).size() <= maxMessageBytes;
    };
    if (QJsonObject whole = message(text); fits(whole))
        return whole;
    // The longest beginning that fits with the mark of the cut: JSON takes one to six bytes
    // a character, so it is searched for. Such texts are rare (a failure quoting a long
    // answer), and a few encodings of one line cost nothing beside them.
    qsizetype fitting = 0;
    qsizetype tooLong = text.size();
    while (tooLong - fitting > 1) {
        const qsizetype middle = fitting + (tooLong - fitting) / 2;
        (fits(message(text.left(middle) + noticeCut)) ? fitting : tooLong) = middle;
    }
    // Never half a character: a surrogate left alone would not survive the encoding.
    if (fitting > 0 && text.at(fitting - 1).isHighSurrogate())
        --fitting;
    return message(text.left(fitting) + noticeCut);
}

QJsonObject replyMessage(qint64 id, const std::optional<QJsonObject> &status)
{
    QJsonObject message = typed("reply", {{u"id"_qs, id}});
    if (status)
        message.insert(u"status"_qs, *status);
    return message;
}

QJsonObject errorReplyMessage(qint64 id, const QString &error)
{
    return typed("reply", {{u"id"_qs, id}, {u"error"_qs, error}});
}

namespace {

const char *requestType(Request request)
{
    switch (request) {
    case Request::Power:
        return "power";
    case Request::Update:
        return "update";
    case Request::Status:
        return "status";
    case Request::Ping:
        return "ping";
    }
    return "ping";
}

} // namespace

QJsonObject requestMessage(Request request, qint64 id)
{
    return typed(requestType(request), {{u"id"_qs, id}});
}

Result<ParsedRequest> parseRequest(const QJsonObject &message)
{
    // Exactly a type and an id: a request carries nothing the service would act on besides.
    if (message.size() != 2)
        return Result<ParsedRequest>::failure(QStringLiteral("a request has a type and an id"));
    const auto id = wholeNumber(message.value(u"id"));
    if (!id)
        return Result<ParsedRequest>::failure(QStringLiteral("a request's id is no whole number"));
    const QString type = message.value(u"type").toString();
    for (const Request request : {Request::Power, Request::Update, Request::Status, Request::Ping})
        if (type == QLatin1String(requestType(request)))
            return ParsedRequest{request, *id};
    return Result<ParsedRequest>::failure(QStringLiteral("unknown request %1").arg(type));
}

Result<ServerSupervisor::State> parseSupervisionState(const QJsonValue &value)
{
    return enumFrom<ServerSupervisor::State>(value, "supervision state");
}

Result<BackgroundUpdater::State> parseBackgroundState(const QJsonValue &value)
{
    return enumFrom<BackgroundUpdater::State>(value, "background state");
}

Result<DownloadProgress> parseProgress(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    const auto received = wholeNumber(object.value(u"received"));
    const auto total = wholeNumber(object.value(u"total"));
    const QJsonValue complete = object.value(u"complete");
    if (!value.isObject() || !received || !total || !complete.isBool())
        return Result<DownloadProgress>::failure(QStringLiteral("malformed progress"));
    return DownloadProgress{*received, *total, complete.toBool()};
}

Result<NoticeKind> parseNoticeKind(const QJsonValue &value)
{
    if (value == u"error"_qs)
        return NoticeKind::Error;
    if (value == u"information"_qs)
        return NoticeKind::Information;
    return Result<NoticeKind>::failure(QStringLiteral("unknown notice kind"));
}

Result<std::chrono::milliseconds> parseWait(const QJsonValue &value)
{
    const auto wait = wholeNumber(value);
    if (!wait || *wait < 0)
        return Result<std::chrono::milliseconds>::failure(QStringLiteral("malformed wait"));
    return std::chrono::milliseconds(*wait);
}

Result<FaceState> parseSnapshot(const QJsonObject &message)
{
    const QJsonValue running = message.value(u"running");
    const QJsonValue busy = message.value(u"busy");
    const auto supervision = parseSupervisionState(message.value(u"supervision"));
    const auto background = parseBackgroundState(message.value(u"background"));
    if (!running.isBool() || !busy.isBool() || !supervision || !background)
        return Result<FaceState>::failure(QStringLiteral("malformed snapshot"));
    FaceState state{running.toBool(), busy.toBool(), *supervision, std::nullopt,
                    *background,      std::nullopt,  std::nullopt};
    if (message.contains(u"restartWaitMs")) {
        const auto wait = parseWait(message.value(u"restartWaitMs"));
        if (!wait)
            return Failure(wait.error());
        state.restartWait = *wait;
    }
    for (const auto &[key, into] : {std::pair{u"update"_qs, &state.updateProgress},
                                    std::pair{u"fetch"_qs, &state.fetchProgress}}) {
        if (!message.contains(key))
            continue;
        const auto progress = parseProgress(message.value(key));
        if (!progress)
            return Failure(progress.error());
        *into = *progress;
    }
    return state;
}

Result<QList<QJsonObject>> LineReader::feed(const QByteArray &bytes)
{
    QList<QJsonObject> messages;
    qsizetype from = 0;
    while (from < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', from);
        const qsizetype upTo = end < 0 ? bytes.size() : end;
        if (m_pending.size() + (upTo - from) + 1 > maxMessageBytes) {
            m_pending.clear();
            return Result<QList<QJsonObject>>::failure(
                QStringLiteral("a message longer than %1 bytes").arg(maxMessageBytes));
        }
        m_pending.append(bytes.constData() + from, upTo - from);
        if (end < 0)
            break;
        from = end + 1;
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(m_pending, &error);
        m_pending.clear();
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return Result<QList<QJsonObject>>::failure(
                QStringLiteral("a message that is no JSON object: %1")
                    .arg(error.error != QJsonParseError::NoError
                             ? error.errorString()
                             : QStringLiteral("not an object")));
        messages.append(document.object());
    }
    return messages;
}

} // namespace control
