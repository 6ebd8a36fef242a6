#include "platform/crash_handler.h"

#include "platform/crash_line.h"
#include "platform/platform_debug.h"

#include <atomic>
#include <string>

// windows.h first: dbghelp.h builds on its types.
#include <windows.h>

#include <dbghelp.h>

// The filter runs on the thread that faulted, whose stack may be all but used up and whose
// heap may be broken: it formats into a buffer of its own and writes with the system's
// file calls. The minidump, which needs a good deal of stack, is written by a thread made
// for it while installing, which the filter wakes and waits for: the way crash reporters
// do it, since making a thread at the moment of the fault could wait forever for a loader
// lock that the faulting thread holds.

namespace platform {

namespace {

using WriteDump = BOOL(WINAPI *)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                 PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
                                 PMINIDUMP_CALLBACK_INFORMATION);

// What the filter needs, made while installing.
std::wstring textPath;
std::wstring dumpPath;
WriteDump writeDump = nullptr;
HANDLE dumpRequested = nullptr;
HANDLE dumpWritten = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER previousFilter = nullptr;
// The fault that the dump is of, handed from the filter to the dump's thread.
EXCEPTION_POINTERS *fault = nullptr;
DWORD faultingThread = 0;
// Set by the first thread whose fault reaches the filter: another one waits for the first
// to end the process instead of writing the same files at the same time.
std::atomic<bool> tracing{false};

// Stacks of every thread and the modules: enough for a debugger's backtrace with symbols,
// a dump of a few hundred kilobytes.
constexpr auto dumpType =
    MINIDUMP_TYPE(MiniDumpNormal | MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules);
// How long the filter waits for the dump before it lets the fault go on without it.
constexpr DWORD dumpWaitMs = 60000;

const char *exceptionName(DWORD code)
{
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
        return "stack overflow";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
        return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
        return "privileged instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
        return "integer division by zero";
    case EXCEPTION_INT_OVERFLOW:
        return "integer overflow";
    case EXCEPTION_IN_PAGE_ERROR:
        return "in-page error";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return "misaligned data";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
        return "array bounds exceeded";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
        return "floating-point exception";
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
        return "noncontinuable exception";
    case 0xC0000374: // STATUS_HEAP_CORRUPTION
        return "heap corruption";
    case 0xE06D7363: // a C++ exception that nothing caught (MSVC's runtime)
        return "C++ exception";
    default:
        return "exception";
    }
}

// The text file's one line: the code, its name, what an access violation touched, where.
void writeDescription(const EXCEPTION_RECORD &record)
{
    CrashLine line;
    line.text("Exception ").hex(record.ExceptionCode, 8).text(" (");
    line.text(exceptionName(record.ExceptionCode)).text(")");
    if ((record.ExceptionCode == EXCEPTION_ACCESS_VIOLATION ||
         record.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
        record.NumberParameters >= 2) {
        const ULONG_PTR access = record.ExceptionInformation[0];
        line.text(access == 0 ? " reading" : access == 1 ? " writing" : " executing");
        line.text(" address ").hex(record.ExceptionInformation[1]);
    }
    line.text(" at ").hex(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
    line.text(" in thread ").decimal(GetCurrentThreadId()).text("\r\n");
    const HANDLE file = CreateFileW(textPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line.data(), DWORD(line.size()), &written, nullptr);
    CloseHandle(file);
}

DWORD WINAPI writeDumpWhenAsked(void *)
{
    WaitForSingleObject(dumpRequested, INFINITE);
    // CREATE_NEW: whatever is found at the name, a link among them, is left alone.
    const HANDLE file = CreateFileW(dumpPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        MINIDUMP_EXCEPTION_INFORMATION exception{faultingThread, fault, FALSE};
        writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, dumpType, &exception, nullptr,
                  nullptr);
        CloseHandle(file);
    }
    SetEvent(dumpWritten);
    return 0;
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS *exception)
{
    if (tracing.exchange(true)) {
        // Another thread is writing the trace and lets the process end once it has.
        for (;;)
            Sleep(INFINITE);
    }
    writeDescription(*exception->ExceptionRecord);
    fault = exception;
    faultingThread = GetCurrentThreadId();
    SetEvent(dumpRequested);
    WaitForSingleObject(dumpWritten, dumpWaitMs);
    // Then what would have happened without the filter: the runtime's filter that this one
    // replaced, or the system's error report, which ends the process with the code.
    return previousFilter ? previousFilter(exception) : EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

Result<void> installCrashHandler(const CrashTraceFiles &files)
{
    textPath = files.text.toStdWString();
    dumpPath = files.dump.toStdWString();
    // From the system's folder only: a dbghelp.dll planted beside the program or in its
    // working folder is not loaded.
    const HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dbghelp)
        return Result<void>::failure(
            QStringLiteral("dbghelp.dll could not be loaded (error %1)").arg(GetLastError()));
    writeDump = reinterpret_cast<WriteDump>(
        reinterpret_cast<void *>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
    if (!writeDump)
        return Result<void>::failure(QStringLiteral("dbghelp.dll has no MiniDumpWriteDump"));
    dumpRequested = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    dumpWritten = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!dumpRequested || !dumpWritten)
        return Result<void>::failure(
            QStringLiteral("the crash handler's events could not be made (error %1)")
                .arg(GetLastError()));
    const HANDLE writer = CreateThread(nullptr, 256 * 1024, writeDumpWhenAsked, nullptr,
                                       STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!writer)
        return Result<void>::failure(
            QStringLiteral("the crash handler's thread could not be started (error %1)")
                .arg(GetLastError()));
    CloseHandle(writer);
    // Room left on the main thread's stack when it overflows, for the filter to run in.
    ULONG guarantee = 32 * 1024;
    if (!SetThreadStackGuarantee(&guarantee))
        qCWarning(lcPlatform) << "no stack kept for the crash handler after an overflow, error"
                              << GetLastError();
    previousFilter = SetUnhandledExceptionFilter(onUnhandledException);
    return {};
}

} // namespace platform
