#pragma once

// The trace that a fatal fault of the panel leaves behind: the system's side. What the
// handler writes is named before any fault, since by then nothing may be allocated.

#include "base/result.h"

#include <QString>

namespace platform {

// Where the handler writes what it knows of a fault. Neither file exists before one.
struct CrashTraceFiles
{
    // One line saying what ended the process (the signal or the exception, and where), then
    // what the system can tell of the way there: on Unix a backtrace of the thread that
    // faulted.
    QString text;
    // Windows' minidump of the process, for a debugger. Other systems write none: the core
    // dump that the default action leaves, where the system keeps one, is theirs.
    QString dump;
};

// Installs, for the rest of the process, the handler of the faults that end it: on Windows
// an unhandled exception filter, on Unix a handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT that runs on a stack of its own, so that the main thread's overflowed stack is
// caught too. It writes `files`, then lets the fault take its course: the process ends as
// it would have without the handler, with the same status and the same core dump or error
// report. A process ended by a request (SIGTERM, SIGKILL, TerminateProcess) writes
// nothing. Call it once, from the main thread.
Result<void> installCrashHandler(const CrashTraceFiles &files);

} // namespace platform
