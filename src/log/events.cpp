/*
 * Turns an event of the panel into an entry for the system's log. A constant table holds the fixed
 * identifiers, level and text of each kind. raiseEvent() passes the event through systemEvent(),
 * which looks up the kind's row and has eventMessage() put the inserts into its text, then hands
 * the result to the platform. The naming helpers turn builds and date-times into strings that an
 * event can carry.
 */
#include "log/events.h"

#include <QLoggingCategory>

#include <array>
#include <atomic>

Q_LOGGING_CATEGORY(lcEvents, "ardelo.events")

namespace {

using platform::EventLevel;

// The message table's texts are the same, word for word (a test holds the two together).
// Errors are what needs someone's hand; warnings what the panel put right by itself.
constexpr std::array kinds{
    EventKindInfo{EventKind::Started, 1000, "d2f504102cb340d28ac0693100ff20bf",
                  EventLevel::Information, "started", u"The validator started."},
    EventKindInfo{EventKind::EndedUnexpectedly, 1001, "587516a94ee3437db5b015f472561ad3",
                  EventLevel::Error, "ended-unexpectedly",
                  u"The validator ended unexpectedly: it %1."},
    EventKindInfo{EventKind::NotAnswering, 1002, "01dd886264f74b1fb76966835224dacf",
                  EventLevel::Error, "not-answering",
                  u"The validator did not answer %1 checks in a row and was stopped. The last "
                  u"one: %2"},
    EventKindInfo{EventKind::Restarted, 1003, "741bea11154f4c14bdf5690d2527cfec",
                  EventLevel::Information, "restarted",
                  u"The validator was started again, %1 s after it was lost."},
    EventKindInfo{EventKind::StartFailed, 1004, "699c598f6b7f444aa6160f103ea5dce1",
                  EventLevel::Error, "start-failed", u"The validator could not be started: %1"},
    EventKindInfo{EventKind::UpdateInstalled, 1005, "8f15d7fd6349400db208baa796b4db27",
                  EventLevel::Information, "update-installed",
                  u"A new validator build was installed: published %1, signed at %2."},
    EventKindInfo{EventKind::UpdateFailed, 1006, "b2a29928db2740a48c239629d4961982",
                  EventLevel::Error, "update-failed", u"The validator could not be updated: %1"},
    EventKindInfo{EventKind::PreviousBuildRestored, 1007, "22b986e4a6914288a035a57f534a3b0c",
                  EventLevel::Warning, "previous-build-restored",
                  u"The new validator build did not answer; the previous one, signed at %1, was "
                  u"put back: %2"},
    EventKindInfo{EventKind::OutputLost, 1008, "ffb9ed9041da4313aee385e4f8cf4c76",
                  EventLevel::Error, "output-lost",
                  u"%1 bytes of the validator's output could not be written to the log: %2"},
    EventKindInfo{EventKind::PublicationHeldBack, 1009, "cd71c23c143b4be6abec0c0f2e4fcdc5",
                  EventLevel::Warning, "publication-held-back",
                  u"A publication of the validator is held back until %1: %2"},
    EventKindInfo{EventKind::PanelEndedAbnormally, 1010, "1e78cba9e7d84def981367b34691e1c9",
                  EventLevel::Error, "panel-ended-abnormally",
                  u"The previous panel ended abnormally: %1 (%2)"},
};

} // namespace

std::span<const EventKindInfo> eventKinds()
{
    return kinds;
}

const EventKindInfo &eventKindInfo(EventKind kind)
{
    // The enumerator's value is the row's index: UpdateFailed is 6 and finds the row with id 1006.
    // Both must keep the same order, or a kind gets another's row; past the end at() throws.
    return kinds.at(static_cast<std::size_t>(kind));
}

QString eventMessage(const Event &event)
{
    // One pass over the text, so that an insert's own "%2" stays as it is.
    const QString text = QString::fromUtf16(eventKindInfo(event.kind).text);
    QString message;
    message.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        // Only one digit is read, so %10 would be the first insert followed by a 0. %1 takes
        // strings[0]; a number without a string, %0 included, becomes nothing, and a percent sign
        // without a digit is copied as it stands.
        if (text[at] == u'%' && at + 1 < text.size() && text[at + 1].isDigit()) {
            const qsizetype insert = text[at + 1].digitValue() - 1;
            message +=
                insert >= 0 && insert < event.strings.size() ? event.strings[insert] : QString();
            ++at;
            continue;
        }
        message += text[at];
    }
    return message;
}

platform::SystemEvent systemEvent(const Event &event)
{
    const EventKindInfo &info = eventKindInfo(event.kind);
    // The inserts go along twice, merged into the message and as separate strings.
    return {info.id,
            info.level,
            QByteArray(info.messageId),
            QByteArray(info.name),
            eventMessage(event),
            event.strings,
            event.build};
}

QString buildName(std::optional<qint64> signedTimestamp)
{
    // Only a missing timestamp gives the empty name; 0 is a time like any other,
    // 1970-01-01T00:00:00Z.
    if (!signedTimestamp)
        return {};
    return QDateTime::fromSecsSinceEpoch(*signedTimestamp, Qt::UTC).toString(Qt::ISODate);
}

QString shownBuild(const QString &build)
{
    return build.isEmpty() ? QStringLiteral("no timestamp") : build;
}

QString eventDateTime(const std::optional<QDateTime> &at)
{
    // An invalid date-time would print as an empty string, so it counts as none. Nothing is
    // converted to UTC here, unlike in buildName().
    return at && at->isValid() ? at->toString(Qt::ISODate) : QStringLiteral("not known");
}

void raiseEvent(const Event &event)
{
    static std::atomic_bool toldOfFailure = false;
    const auto reported = platform::reportSystemEvent(systemEvent(event));
    // exchange() runs only after a failure and returns the flag's earlier value, so even when
    // threads fail at once just one message is written. A later success does not reset the flag.
    if (!reported && !toldOfFailure.exchange(true))
        qCInfo(lcEvents).noquote() << "events do not reach the system's log:" << reported.error();
}
