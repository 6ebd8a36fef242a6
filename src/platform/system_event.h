#pragma once

// The system's own record of events, the one that an administrator's tools collect and
// forward: the Windows Event Log (the Application log, under the panel's registered
// source), the systemd journal on Linux. What is sent is made by the events unit
// (log/events.h); this is only the way out.

#include "base/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace platform {

enum class EventLevel
{
    Information,
    Warning,
    Error,
};

struct SystemEvent
{
    // The message table's ID (the Event ID that Event Viewer shows).
    quint16 id = 0;
    EventLevel level = EventLevel::Information;
    // The journal's MESSAGE_ID: 32 hexadecimal digits, fixed for the event's kind.
    QByteArray messageId;
    // The kind's name, ARDELO_EVENT= in the journal.
    QByteArray name;
    // The whole text, MESSAGE= in the journal.
    QString message;
    // The message table text's inserts (%1, %2 …), in order: Event Viewer fills them in.
    QStringList strings;
    // The build concerned (its signed timestamp), ARDELO_BUILD= in the journal; empty where
    // no build is.
    QString build;
};

// The Application log's source that the installer registers, and the journal's
// SYSLOG_IDENTIFIER (what `journalctl -t` selects on).
inline constexpr auto eventSourceName = u"Ardelo Validator";
inline constexpr auto journalIdentifier = "ardelo-validator";

// Sends `event` to the system's log. Without one to reach (no journal socket, no right to
// the source) it fails with the system's reason and nothing else happens.
Result<void> reportSystemEvent(const SystemEvent &event);

} // namespace platform
