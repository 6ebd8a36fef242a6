// What a fault that ends the panel leaves behind: the trace in the data folder's crash
// folder, written by the panel's own binary as it is ended from outside, and the record of
// it that the next start writes in the log, once. An end asked for or forced by another
// program, and a normal exit, leave neither.

#include "log/crash_trace.h"
#include "validator/validator.h"

#include "support/files.h"
#include "support/log_records.h"
#include "support/process_end.h"
#include "support/processes.h"
#include "support/temp_home.h"
#include "support/timeouts.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/user.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdint>

using namespace fixture;

namespace {

const QString abnormalEnd = u"The previous panel ended abnormally: "_qs;
const QByteArray traced = "a crash leaves its trace in";

// The records of earlier crashes in the log.
QStringList abnormalEndRecords(const QString &logFile)
{
    QStringList told;
    for (const QString &text : failureRecords(logFile))
        if (text.startsWith(abnormalEnd))
            told.append(text);
    return told;
}

QString firstLine(const QString &path)
{
    const QByteArray text = readAll(path);
    return QString::fromUtf8(text.left(text.indexOf('\n'))).trimmed();
}

// One trace as a test lays it out: started `minute` minutes into the day, its text file's
// bytes (none: no text file), whether a minidump lies beside it and whether it was told of.
struct Trace
{
    int minute = 0;
    std::optional<QByteArray> text;
    bool dump = false;
    bool told = false;
};

QDateTime startAt(int minute)
{
    return QDateTime(QDate(2024, 5, 1), QTime(0, 0), Qt::UTC).addSecs(minute * 60);
}

platform::CrashTraceFiles filesOf(const QString &folder, const Trace &trace)
{
    return crashTraceFiles(folder, startAt(trace.minute), 4000 + trace.minute);
}

QString toldMark(const platform::CrashTraceFiles &files)
{
    return files.text.chopped(4) + u".reported"_qs;
}

// Ends the panel from outside the way a row asks.
enum class End
{
    Normal,      // it exits by itself, at its first frame
    Fault,       // a fault of the panel's own, raised from outside
    Signal,      // a signal sent with kill
    Terminate,   // forced, as taskkill /F does
    DisplayGone, // the session's end takes the X server away
};

#ifdef Q_OS_WIN
// A thread made in the panel whose first instruction is at an address where nothing is
// mapped: an access violation in the panel, which nothing in it handles.
bool faultFromOutside(qint64 pid)
{
    const HANDLE process =
        OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                        PROCESS_VM_WRITE | PROCESS_VM_READ,
                    FALSE, DWORD(pid));
    if (!process)
        return false;
    const auto nowhere = reinterpret_cast<LPTHREAD_START_ROUTINE>(std::uintptr_t(0x10));
    const HANDLE thread = CreateRemoteThread(process, nullptr, 0, nowhere, nullptr, 0, nullptr);
    if (thread)
        CloseHandle(thread);
    CloseHandle(process);
    return thread != nullptr;
}
#elif defined(__x86_64__)
// Points the panel's main thread's stack at an address below all that the system maps,
// as an overflow leaves it: its next use of the stack faults, and the kernel has nowhere
// on that stack to put the handler's frame. Only a handler on a stack of its own runs.
bool faultFromOutside(qint64 pid)
{
    const auto thread = pid_t(pid);
    if (::ptrace(PTRACE_SEIZE, thread, nullptr, nullptr) != 0 ||
        ::ptrace(PTRACE_INTERRUPT, thread, nullptr, nullptr) != 0)
        return false;
    int status = 0;
    if (::waitpid(thread, &status, __WALL) != thread) {
        ::ptrace(PTRACE_DETACH, thread, nullptr, nullptr);
        return false;
    }
    user_regs_struct registers{};
    const bool read = ::ptrace(PTRACE_GETREGS, thread, nullptr, &registers) == 0;
    registers.rsp = 0x8000;
    // Stopped in a system call (the event loop's wait), it returns from it at once rather
    // than waiting on: the fault comes with the next instructions.
    if (std::int64_t(registers.orig_rax) >= 0) {
        registers.orig_rax = std::uint64_t(-1);
        registers.rax = std::uint64_t(-EINTR);
    }
    const bool written = read && ::ptrace(PTRACE_SETREGS, thread, nullptr, &registers) == 0;
    return ::ptrace(PTRACE_DETACH, thread, nullptr, nullptr) == 0 && written;
}
#endif

// The panel's own binary in the test's home, with its single-instance lock in `runtime`.
class Panel final
{
    Q_DISABLE_COPY_MOVE(Panel)
public:
    // On the X server `display` where one is given.
    Panel(const QString &runtime, bool exitAtFirstFrame, const QString &display = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!display.isEmpty()) {
            environment.insert(u"DISPLAY"_qs, display);
            environment.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
        }
        environment.insert(u"XDG_RUNTIME_DIR"_qs, runtime);
        environment.remove(u"XDG_SESSION_ID"_qs);
        // On Windows, too, where a program without a console logs to the debugger.
        environment.insert(u"QT_FORCE_STDERR_LOGGING"_qs, u"1"_qs);
        // Under the address sanitizer, which would take the fatal signals for its own
        // reports: they are left to the panel's handler, as in a build without it.
        const QString sanitizer = environment.value(u"ASAN_OPTIONS"_qs);
        environment.insert(u"ASAN_OPTIONS"_qs, sanitizer +
                                                   (sanitizer.isEmpty() ? u""_qs : u":"_qs) +
                                                   u"handle_segv=0:handle_sigbus=0:handle_sigill=0:"
                                                   u"handle_sigfpe=0:handle_abort=0"_qs);
        if (exitAtFirstFrame)
            environment.insert(u"ARDELO_BENCH_EXIT_ON_FIRST_FRAME"_qs, u"1"_qs);
        m_process.setProcessEnvironment(environment);
#ifdef Q_OS_UNIX
        // The faults' core dumps are not the test's to keep.
        m_process.setChildProcessModifier([] {
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
        });
#endif
        m_process.start(QStringLiteral(PANEL_BINARY), {});
    }
    ~Panel()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            waitForEnd(m_process, scaledTimeout(30000));
        }
    }

    QProcess &process()
    {
        return m_process;
    }
    QByteArray standardError()
    {
        m_error += m_process.readAllStandardError();
        return m_error;
    }
    // Once the panel says so, a fault leaves its trace.
    bool waitUntilTraced()
    {
        const auto said = [this] { return standardError().contains(traced); };
        return QTest::qWaitFor([&] { return said() || m_process.state() == QProcess::NotRunning; },
                               scaledTimeout(30000)) &&
               said();
    }
    bool exitedNormally()
    {
        return waitForEnd(m_process, scaledTimeout(30000)) &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    QByteArray m_error;
};

} // namespace

Q_DECLARE_METATYPE(Trace)
Q_DECLARE_METATYPE(End)

class TestCrashTrace : public QObject
{
    Q_OBJECT
#ifdef Q_OS_WIN
    // Wine's answer to an exception that nothing handled: its debugger, which prints a
    // backtrace and ends the process, and shows a dialog first unless told not to. A dialog
    // that nobody closes would keep the faulted panel from ending.
    static constexpr const wchar_t *wineDebugger = L"Software\\Wine\\WineDbg";
    static bool underWine()
    {
        return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
    }
#endif

private Q_SLOTS:
#ifdef Q_OS_WIN
    void initTestCase()
    {
        if (!underWine())
            return;
        const DWORD no = 0;
        QCOMPARE(RegSetKeyValueW(HKEY_CURRENT_USER, wineDebugger, L"ShowCrashDialog", REG_DWORD,
                                 &no, sizeof no),
                 LONG(ERROR_SUCCESS));
    }
    void cleanupTestCase()
    {
        if (underWine())
            RegDeleteKeyValueW(HKEY_CURRENT_USER, wineDebugger, L"ShowCrashDialog");
    }
#endif

    // Each trace not yet told of gets one record, oldest first, with the first line of its
    // text and the path a maintainer opens (the minidump where there is one); then the
    // newest five are kept. A second start tells of nothing again.
    void tracesAreToldOfOnce_data()
    {
        QTest::addColumn<QList<Trace>>("traces");
        QTest::addColumn<QList<int>>("told");          // the traces told of, by minute, in order
        QTest::addColumn<QStringList>("descriptions"); // what their records say of them
        QTest::addColumn<QList<int>>("kept");          // the traces left, by minute

        const QByteArray segv = "Signal 11 (SIGSEGV, invalid memory reference) at address 0x0\n"
                                "Backtrace:\n/x/ardelo-validator(+0x1)[0x1]\n";
        const QString segvLine = u"Signal 11 (SIGSEGV, invalid memory reference) at address 0x0"_qs;
        QTest::newRow("one trace")
            << QList<Trace>{{1, segv}} << QList<int>{1} << QStringList{segvLine} << QList<int>{1};
        QTest::newRow("told of already") << QList<Trace>{{1, segv, false, true}} << QList<int>()
                                         << QStringList() << QList<int>{1};
        QTest::newRow("with a minidump")
            << QList<Trace>{{1, "Exception 0xc0000005 (access violation)\r\n", true}}
            << QList<int>{1} << QStringList{u"Exception 0xc0000005 (access violation)"_qs}
            << QList<int>{1};
        QTest::newRow("a minidump alone")
            << QList<Trace>{{1, std::nullopt, true}} << QList<int>{1}
            << QStringList{u"no description was written"_qs} << QList<int>{1};
        QTest::newRow("an empty text")
            << QList<Trace>{{1, QByteArray()}} << QList<int>{1}
            << QStringList{u"no description was written"_qs} << QList<int>{1};
        QTest::newRow("oldest first, the told left out")
            << QList<Trace>{{30, "third\n"}, {10, "first\n"}, {20, "second\n", false, true}}
            << QList<int>{10, 30} << QStringList{u"first"_qs, u"third"_qs}
            << QList<int>{10, 20, 30};
        QTest::newRow("seven: the newest five kept")
            << QList<Trace>{{1, "1\n", false, true},
                            {2, "2\n", true, true},
                            {3, "3\n"},
                            {4, "4\n"},
                            {5, "5\n"},
                            {6, "6\n"},
                            {7, "7\n"}}
            << QList<int>{3, 4, 5, 6, 7} << QStringList{u"3"_qs, u"4"_qs, u"5"_qs, u"6"_qs, u"7"_qs}
            << QList<int>{3, 4, 5, 6, 7};
        QTest::newRow("eight untold: all told, the newest five kept")
            << QList<Trace>{{1, "1\n"}, {2, "2\n"}, {3, "3\n"}, {4, "4\n"},
                            {5, "5\n"}, {6, "6\n"}, {7, "7\n"}, {8, "8\n"}}
            << QList<int>{1, 2, 3, 4, 5, 6, 7, 8}
            << QStringList{u"1"_qs, u"2"_qs, u"3"_qs, u"4"_qs, u"5"_qs, u"6"_qs, u"7"_qs, u"8"_qs}
            << QList<int>{4, 5, 6, 7, 8};
        QTest::newRow("a long line, cut")
            << QList<Trace>{{1, QByteArray(5000, 'a')}} << QList<int>{1}
            << QStringList{QString(300, u'a') + u"..."_qs} << QList<int>{1};
        // A line break or a control character from the file must not make a record of its
        // own, nor reach a terminal that shows the log.
        QTest::newRow("control characters, a second line")
            << QList<Trace>{{1, "one\x1b[2Jtwo\r\nError: three\n"}} << QList<int>{1}
            << QStringList{u"one [2Jtwo"_qs} << QList<int>{1};
    }
    void tracesAreToldOfOnce()
    {
        QFETCH(QList<Trace>, traces);
        QFETCH(QList<int>, told);
        QFETCH(QStringList, descriptions);
        QFETCH(QList<int>, kept);
        QTemporaryDir root;
        const QString folder = root.filePath(u"crash"_qs);
        const QString log = root.filePath(u"Kestavo.log"_qs);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(log, QByteArray()));
        QVERIFY(writeFile(QDir(folder).filePath(u"notes.txt"_qs), "not a trace\n"));
        for (const Trace &trace : traces) {
            const auto files = filesOf(folder, trace);
            if (trace.text)
                QVERIFY(writeFile(files.text, *trace.text));
            if (trace.dump)
                QVERIFY(writeFile(files.dump, "MDMP"));
            if (trace.told)
                QVERIFY(writeFile(toldMark(files), QByteArray()));
        }

        recordCrashTraces(folder, log, QString(), LogLimits{});
        QStringList expected;
        for (qsizetype i = 0; i < told.size(); ++i) {
            const Trace &trace = *std::find_if(traces.cbegin(), traces.cend(),
                                               [&](const Trace &t) { return t.minute == told[i]; });
            const auto files = filesOf(folder, trace);
            expected << abnormalEnd + descriptions.value(i) +
                            u" (%1)"_qs.arg(trace.dump ? files.dump : files.text);
        }
        QCOMPARE(abnormalEndRecords(log), expected);

        for (const Trace &trace : traces) {
            const auto files = filesOf(folder, trace);
            const bool isKept = kept.contains(trace.minute);
            QCOMPARE(QFile::exists(toldMark(files)), isKept);
            QCOMPARE(QFile::exists(files.text), isKept && bool(trace.text));
            QCOMPARE(QFile::exists(files.dump), isKept && trace.dump);
        }
        QVERIFY(QFile::exists(QDir(folder).filePath(u"notes.txt"_qs)));

        recordCrashTraces(folder, log, QString(), LogLimits{});
        QCOMPARE(abnormalEndRecords(log), expected);
    }

    // This run's own trace may be written while the panel starts (on Windows a fault of
    // another thread leaves the main thread running on while the dump is written): it is
    // neither told of as the previous panel's nor deleted as an old one.
    void runningTraceIsLeftAlone()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(u"crash"_qs);
        const QString log = root.filePath(u"Kestavo.log"_qs);
        QVERIFY(writeFile(log, QByteArray()));
        for (int minute = 1; minute <= keptCrashTraces + 1; ++minute)
            QVERIFY(writeFile(filesOf(folder, {minute, std::nullopt}).text, "earlier\n"));
        const auto running = filesOf(folder, {0, std::nullopt});
        QVERIFY(writeFile(running.text, "this run's\n"));

        recordCrashTraces(folder, log, QFileInfo(running.text).completeBaseName(), LogLimits{});
        QCOMPARE(abnormalEndRecords(log).size(), keptCrashTraces + 1);
        QVERIFY(!abnormalEndRecords(log).join(u'\n').contains(u"this run's"_qs));
        QVERIFY(QFile::exists(running.text));
        QVERIFY(!QFile::exists(toldMark(running)));
        QVERIFY(!QFile::exists(filesOf(folder, {1, std::nullopt}).text));
        QVERIFY(QFile::exists(filesOf(folder, {2, std::nullopt}).text));
    }

    // A record that cannot be written leaves its trace untold, for a later start.
    void traceIsToldOfLaterWhenTheLogFails()
    {
        QTemporaryDir root;
        const QString folder = root.filePath(u"crash"_qs);
        const auto files = filesOf(folder, {1, std::nullopt});
        QVERIFY(writeFile(files.text, "Signal 6 (SIGABRT, aborted)\n"));

        const QString unwritable = root.filePath(u"gone/Kestavo.log"_qs);
        recordCrashTraces(folder, unwritable, QString(), LogLimits{});
        QVERIFY(!QFile::exists(toldMark(files)));

        const QString log = root.filePath(u"Kestavo.log"_qs);
        QVERIFY(writeFile(log, QByteArray()));
        recordCrashTraces(folder, log, QString(), LogLimits{});
        QCOMPARE(abnormalEndRecords(log),
                 QStringList{abnormalEnd + u"Signal 6 (SIGABRT, aborted) (%1)"_qs.arg(files.text)});
        QVERIFY(QFile::exists(toldMark(files)));
    }

    // The panel's own binary, ended from outside: a fault leaves a trace that names it, with
    // a backtrace on Unix and a minidump on Windows, and the process still ends as the
    // fault would have ended it; the next start tells of it once. An end that another
    // program asks for or forces, and a normal exit, leave no trace and no record.
    void panelEnd_data()
    {
        QTest::addColumn<End>("end");
        QTest::addColumn<int>("signal");    // for End::Signal; the status a signal's end leaves
        QTest::addColumn<QString>("trace"); // the trace's first line as a pattern; empty: none
        QTest::addColumn<bool>("frames");   // whether the trace holds a backtrace

        const QString sent = u", sent by process %1"_qs.arg(QCoreApplication::applicationPid());
        QTest::newRow("normal exit") << End::Normal << 0 << QString() << false;
#ifdef Q_OS_WIN
        // Named without the words of a fault, which the Windows run takes for the suite's own.
        QTest::newRow("fault raised from outside")
            << End::Fault << 0
            << uR"(^Exception 0xc0000005 \(access violation\) \w+ address 0x10 at 0x10 in thread \d+$)"_qs
            << false;
        QTest::newRow("forced end (taskkill /F)") << End::Terminate << 0 << QString() << false;
#else
        const auto signalRow = [&](const char *name, int number, const char *meaning) {
            QTest::newRow(name) << End::Signal << number
                                << QRegularExpression::escape(u"Signal %1 (%2, %3)"_qs.arg(number)
                                                                  .arg(QLatin1StringView(name))
                                                                  .arg(QLatin1StringView(meaning)) +
                                                              sent)
                                       .prepend(u'^')
                                       .append(u'$')
                                << true;
        };
        signalRow("SIGSEGV", SIGSEGV, "invalid memory reference");
        signalRow("SIGABRT", SIGABRT, "aborted");
        signalRow("SIGBUS", SIGBUS, "bus error");
        signalRow("SIGILL", SIGILL, "illegal instruction");
        signalRow("SIGFPE", SIGFPE, "arithmetic exception");
#ifdef __x86_64__
        QTest::newRow("fault on an unusable stack")
            << End::Fault << SIGSEGV
            << uR"(^Signal 11 \(SIGSEGV, invalid memory reference\) at address 0x[0-9a-f]+$)"_qs
            << false;
#endif
        QTest::newRow("SIGTERM") << End::Signal << SIGTERM << QString() << false;
        QTest::newRow("SIGKILL") << End::Signal << SIGKILL << QString() << false;
        // What the end of a session does to the programs left in it.
        QTest::newRow("SIGHUP") << End::Signal << SIGHUP << QString() << false;
        QTest::newRow("display gone") << End::DisplayGone << 0 << QString() << false;
#endif
    }
    void panelEnd()
    {
        QFETCH(End, end);
        QFETCH(int, signal);
        QFETCH(QString, trace);
        QFETCH(bool, frames);
        TempHome home;
        // Before the home goes: a validator that the panel's automatic start installed (under
        // Wine the update service is served) outlives the panel, as it does at a desk.
        const auto endValidators = qScopeGuard([] {
            endFromOutside(validator::executableName);
            QTRY_COMPARE(processesNamed(validator::executableName), 0);
        });
        QTemporaryDir runtime;
        const QString crashFolder = QDir(home.dataFolder()).filePath(validator::crashFolderName);
        // The session's X server, of the suite's own: a number no other suite's server has.
        const QString display = u":72"_qs;
        QProcess xServer;
        if (end == End::DisplayGone) {
            xServer.start(u"Xvfb"_qs,
                          {display, u"-nolock"_qs, u"-screen"_qs, u"0"_qs, u"640x480x24"_qs});
            QVERIFY2(xServer.waitForStarted(), "Xvfb is installed by scripts/install-deps.sh");
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(u"/tmp/.X11-unix/X72"_qs), scaledTimeout(10000));
        }
        qint64 pid = 0;
        {
            Panel panel(runtime.path(), end == End::Normal,
                        end == End::DisplayGone ? display : QString());
            QVERIFY2(panel.waitUntilTraced(), panel.standardError().constData());
            pid = panel.process().processId();
            QProcess &process = panel.process();
            switch (end) {
            case End::Normal:
                QVERIFY2(panel.exitedNormally(), panel.standardError().constData());
                break;
            case End::Fault:
                QVERIFY(faultFromOutside(pid));
                break;
            case End::Terminate:
                process.kill();
                break;
            case End::DisplayGone:
                xServer.kill();
                QVERIFY(waitForEnd(xServer, scaledTimeout(30000)));
                break;
            case End::Signal:
#ifdef Q_OS_UNIX
                QCOMPARE(::kill(pid_t(pid), signal), 0);
#endif
                break;
            }
            // Wine's minidump of the panel takes half a minute.
            QVERIFY(waitForEnd(process, scaledTimeout(end == End::Fault ? 120000 : 30000)));
#ifdef Q_OS_WIN
            Q_UNUSED(signal);
            if (end == End::Fault)
                QCOMPARE(quint32(process.exitCode()), quint32(EXCEPTION_ACCESS_VIOLATION));
#else
            if (end == End::DisplayGone) {
                QCOMPARE(process.exitStatus(), QProcess::NormalExit);
            } else if (end != End::Normal) {
                // The default action after the handler: the same status as without it.
                QCOMPARE(process.exitStatus(), QProcess::CrashExit);
                QCOMPARE(process.exitCode(), signal);
            }
#endif
        }

        const QStringList traces = QDir(crashFolder).entryList(QDir::Files);
        if (trace.isEmpty()) {
            QCOMPARE(traces, QStringList());
        } else {
            const QStringList texts = traces.filter(QRegularExpression(uR"(\.txt$)"_qs));
            QVERIFY2(texts.size() == 1 && texts.constFirst().endsWith(u"-%1.txt"_qs.arg(pid)),
                     qPrintable(traces.join(u' ')));
            const QString text = QDir(crashFolder).filePath(texts.constFirst());
            const QString line = firstLine(text);
            QVERIFY2(QRegularExpression(trace).match(line).hasMatch(), qPrintable(line));
            if (frames) {
                const QStringList lines = QString::fromUtf8(readAll(text)).split(u'\n');
                QCOMPARE(lines.value(1), u"Backtrace:"_qs);
                const QRegularExpression frame(uR"(\[0x[0-9a-f]+\]$)"_qs);
                QVERIFY2(lines.filter(frame).size() >= 3, qPrintable(lines.join(u'\n')));
            }
            QString shown = QDir::toNativeSeparators(text);
#ifdef Q_OS_WIN
            shown.replace(u".txt"_qs, u".dmp"_qs);
            QCOMPARE(traces.size(), 2);
            QVERIFY(readAll(shown).startsWith("MDMP"));
#endif
            // The next start tells of it.
            Panel next(runtime.path(), true);
            QVERIFY2(next.exitedNormally(), next.standardError().constData());
            QCOMPARE(abnormalEndRecords(home.logFile()),
                     QStringList{abnormalEnd + line + u" (%1)"_qs.arg(shown)});
        }

        // And a later one tells of nothing (more).
        Panel later(runtime.path(), true);
        QVERIFY2(later.exitedNormally(), later.standardError().constData());
        QCOMPARE(abnormalEndRecords(home.logFile()).size(), trace.isEmpty() ? 0 : 1);
    }
};

QTEST_MAIN(TestCrashTrace)
#include "test_crash_trace.moc"
