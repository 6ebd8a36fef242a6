#pragma once

// The panel's events for the system's log (the Windows Event Log, the systemd journal),
// which a company's IT collects from its machines as it does every other program's. Each
// kind has one Event ID, one journal MESSAGE_ID and one level, fixed for good: monitors
// select on them. An event is raised where the panel writes its log record of the same
// happening, never more often, so that a validator that keeps failing is one event per
// try, as in the log.

#include "platform/system_event.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <span>

enum class EventKind
{
    Started,
    EndedUnexpectedly,
    NotAnswering,
    Restarted,
    StartFailed,
    UpdateInstalled,
    UpdateFailed,
    PreviousBuildRestored,
    OutputLost,
    PublicationHeldBack,
    PanelEndedAbnormally,
};

struct EventKindInfo
{
    EventKind kind;
    // The Event ID, as the message table (packaging/windows/ardelo-validator-events.mc)
    // has it.
    quint16 id;
    // The journal's MESSAGE_ID.
    const char *messageId;
    platform::EventLevel level;
    // ARDELO_EVENT= in the journal, the message table's symbolic name's ending.
    const char *name;
    // The text, with the inserts %1, %2 … as the message table has it.
    const char16_t *text;
};

// Every kind, in the order of the enumeration.
std::span<const EventKindInfo> eventKinds();
const EventKindInfo &eventKindInfo(EventKind kind);

struct Event
{
    EventKind kind;
    // The inserts of the kind's text, in order.
    QStringList strings = {};
    // The build concerned, as buildName() names it; empty where none is.
    QString build = {};
};

// The kind's text with the event's inserts.
QString eventMessage(const Event &event);
// What goes to the system's log.
platform::SystemEvent systemEvent(const Event &event);

// A build as the events name it: the signer's timestamp, in UTC (2024-05-01T10:00:00Z);
// empty for a build signed without one.
QString buildName(std::optional<qint64> signedTimestamp);
// A build's name as an event's text shows it: "no timestamp" for a build signed without one.
QString shownBuild(const QString &build);
// A date-time as the events show it; "not known" for none.
QString eventDateTime(const std::optional<QDateTime> &at);

// Sends the event to the system's log. A system without one to reach (no journal socket)
// takes nothing and nothing fails: the first such failure goes to the "ardelo.events"
// category, once for the run.
void raiseEvent(const Event &event);
