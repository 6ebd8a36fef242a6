#include "platform/system_event.h"

#include "platform/platform.h"

#include <windows.h>

#include <string>
#include <vector>

namespace platform {

namespace {

WORD typeOf(EventLevel level)
{
    switch (level) {
    case EventLevel::Error:
        return EVENTLOG_ERROR_TYPE;
    case EventLevel::Warning:
        return EVENTLOG_WARNING_TYPE;
    case EventLevel::Information:
        break;
    }
    return EVENTLOG_INFORMATION_TYPE;
}

// The source's handle, opened once and kept for the process: where the installer has not
// registered it, Windows still takes the events, and Event Viewer shows their inserts
// without the message table's text.
HANDLE eventSource()
{
    static const HANDLE source =
        RegisterEventSourceW(nullptr, reinterpret_cast<LPCWSTR>(eventSourceName));
    return source;
}

} // namespace

Result<void> reportSystemEvent(const SystemEvent &event)
{
    const HANDLE source = eventSource();
    if (!source)
        return Result<void>::failure(
            QStringLiteral("the event source cannot be opened: %1").arg(lastSystemErrorText()));
    std::vector<std::wstring> texts;
    texts.reserve(event.strings.size());
    for (const QString &text : event.strings)
        texts.push_back(text.toStdWString());
    std::vector<LPCWSTR> strings;
    strings.reserve(texts.size());
    for (const std::wstring &text : texts)
        strings.push_back(text.c_str());
    // The message table's IDs carry no severity bits (see the .mc file): the ID is the
    // Event ID as shown, and the level is the event's type.
    if (!ReportEventW(source, typeOf(event.level), 0, event.id, nullptr,
                      static_cast<WORD>(strings.size()), 0,
                      strings.empty() ? nullptr : strings.data(), nullptr))
        return Result<void>::failure(
            QStringLiteral("the event could not be reported: %1").arg(lastSystemErrorText()));
    return {};
}

} // namespace platform
