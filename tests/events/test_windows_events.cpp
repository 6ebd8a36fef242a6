// The events through Windows' own interfaces: the message table compiled into the panel's
// executable, read as Event Viewer reads it (FormatMessageW with the event's inserts), and
// each kind reported through ReportEventW under the panel's source, read back with
// ReadEventLogW where the system keeps what it is given.

#include "log/events.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <windows.h>

#include <string>
#include <vector>

namespace {

// Inserts as the panel gives them, with a character outside the ANSI code page among them.
QStringList samplesFor(const EventKindInfo &kind)
{
    const QString text = QString::fromUtf16(kind.text);
    QStringList samples;
    for (int insert = 1; text.contains(u'%' + QString::number(insert)); ++insert)
        samples << u"inserción %1 · Kestavo"_qs.arg(insert);
    return samples;
}

QString fromWide(const wchar_t *text)
{
    return QString::fromWCharArray(text).trimmed();
}

} // namespace

class TestWindowsEvents : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void kinds_data()
    {
        QTest::addColumn<int>("kind");
        for (const EventKindInfo &kind : eventKinds())
            QTest::newRow(kind.name) << int(kind.kind);
    }

    void messageTableShowsTheText_data() { kinds_data(); }
    void messageTableShowsTheText()
    {
        QFETCH(int, kind);
        const EventKindInfo &info = eventKindInfo(EventKind(kind));
        const std::wstring panel =
            QDir::toNativeSeparators(QFileInfo(QStringLiteral(PANEL_BINARY)).absoluteFilePath())
                .toStdWString();
        const HMODULE module = LoadLibraryExW(
            panel.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        QVERIFY2(module, qPrintable(QString::fromStdWString(panel)));
        const auto unload = qScopeGuard([module] { FreeLibrary(module); });
        const QStringList samples = samplesFor(info);
        std::vector<std::wstring> texts;
        for (const QString &sample : samples)
            texts.push_back(sample.toStdWString());
        std::vector<DWORD_PTR> arguments;
        for (const std::wstring &text : texts)
            arguments.push_back(reinterpret_cast<DWORD_PTR>(text.c_str()));
        wchar_t *formatted = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                FORMAT_MESSAGE_ARGUMENT_ARRAY,
            module, info.id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
            reinterpret_cast<LPWSTR>(&formatted), 0,
            reinterpret_cast<va_list *>(arguments.empty() ? nullptr : arguments.data()));
        QVERIFY2(length > 0, qPrintable(QString::number(GetLastError())));
        const QString shown = fromWide(formatted);
        LocalFree(formatted);
        QCOMPARE(shown, eventMessage({EventKind(kind), samples}));
    }

    void reportedEventIsKept_data() { kinds_data(); }
    void reportedEventIsKept()
    {
        QFETCH(int, kind);
        const Event event{EventKind(kind), samplesFor(eventKindInfo(EventKind(kind))),
                          u"2025-06-15T15:06:40Z"_qs};
        const auto reported = platform::reportSystemEvent(systemEvent(event));
        QVERIFY2(reported, qPrintable(reported.error()));

        const HANDLE log = OpenEventLogW(nullptr, L"Ardelo Validator");
        QVERIFY(log);
        const auto close = qScopeGuard([log] { CloseEventLog(log); });
        std::vector<BYTE> buffer(64 * 1024);
        DWORD read = 0;
        DWORD needed = 0;
        if (!ReadEventLogW(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0,
                           buffer.data(), DWORD(buffer.size()), &read, &needed)) {
            const DWORD error = GetLastError();
            QSKIP(qPrintable(
                u"the system keeps no event to read back (ReadEventLogW: error %1)"_qs.arg(error)));
        }
        const auto *record = reinterpret_cast<const EVENTLOGRECORD *>(buffer.data());
        QCOMPARE(record->EventID & 0xffff, DWORD(eventKindInfo(EventKind(kind)).id));
        QCOMPARE(record->NumStrings, WORD(event.strings.size()));
        const auto *strings =
            reinterpret_cast<const wchar_t *>(buffer.data() + record->StringOffset);
        for (const QString &expected : event.strings) {
            QCOMPARE(QString::fromWCharArray(strings), expected);
            strings += wcslen(strings) + 1;
        }
    }
};

QTEST_GUILESS_MAIN(TestWindowsEvents)
#include "test_windows_events.moc"
