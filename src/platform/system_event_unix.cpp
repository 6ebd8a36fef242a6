#include "platform/system_event.h"

// The journal's fields are the ones the panel names; where in its own source a call was
// made says nothing to those who read them.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <sys/uio.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform {

namespace {

// syslog's priorities, which the journal keeps.
int priorityOf(EventLevel level)
{
    switch (level) {
    case EventLevel::Error:
        return 3;
    case EventLevel::Warning:
        return 4;
    case EventLevel::Information:
        break;
    }
    return 6;
}

} // namespace

Result<void> reportSystemEvent(const SystemEvent &event)
{
    // Each field whole, as bytes: a value with a line feed in it is sent in the journal's
    // length-prefixed form by sd_journal_sendv itself.
    std::vector<std::string> fields{
        "MESSAGE=" + event.message.toStdString(),
        "MESSAGE_ID=" + event.messageId.toStdString(),
        "PRIORITY=" + std::to_string(priorityOf(event.level)),
        std::string("SYSLOG_IDENTIFIER=") + journalIdentifier,
        "ARDELO_EVENT=" + event.name.toStdString(),
        "ARDELO_EVENT_ID=" + std::to_string(event.id),
    };
    if (!event.build.isEmpty())
        fields.push_back("ARDELO_BUILD=" + event.build.toStdString());
    std::vector<iovec> vector;
    vector.reserve(fields.size());
    for (std::string &field : fields)
        vector.push_back({field.data(), field.size()});
    const int sent = sd_journal_sendv(vector.data(), static_cast<int>(vector.size()));
    if (sent < 0)
        return Result<void>::failure(QStringLiteral("the journal cannot be reached: %1")
                                         .arg(QString::fromLocal8Bit(std::strerror(-sent))));
    return {};
}

} // namespace platform
