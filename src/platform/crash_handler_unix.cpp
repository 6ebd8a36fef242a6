#include "platform/crash_handler.h"

#include "platform/crash_line.h"

#include <QFile>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

// Everything the handler does is async-signal-safe: it runs in the middle of whatever the
// faulting thread was doing, perhaps inside malloc with its lock held, so it formats into a
// buffer of its own and writes with open, write and close. backtrace is the exception the
// system makes for this use: it allocates only on its first call, which loads the unwinder,
// and that call is made while installing.

namespace platform {

namespace {

constexpr std::array fatalSignals{SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// What the handler needs, made while installing: the handler itself may not allocate.
std::array<char, 4096> tracePath{};
// Big enough for backtrace's unwinding and the formatting beside it; the system's
// SIGSTKSZ is a minimum for a handler that does almost nothing.
constexpr std::size_t handlerStackSize = 64 * 1024;
alignas(16) std::array<char, handlerStackSize> handlerStack{};
// Set by the first thread that faults: a second one waits for the first to end the process
// instead of writing the same file at the same time.
std::atomic<bool> tracing{false};

void writeAll(int fd, const CrashLine &line)
{
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t result = ::write(fd, line.data() + written, line.size() - written);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            return;
        written += std::size_t(result);
    }
}

const char *signalName(int number)
{
    switch (number) {
    case SIGSEGV:
        return "SIGSEGV, invalid memory reference";
    case SIGBUS:
        return "SIGBUS, bus error";
    case SIGILL:
        return "SIGILL, illegal instruction";
    case SIGFPE:
        return "SIGFPE, arithmetic exception";
    case SIGABRT:
        return "SIGABRT, aborted";
    default:
        return "unexpected";
    }
}

// The first line: which signal, and where it came from. A signal sent with kill, raise or
// abort carries its sender; a fault carries the address it concerns.
void describe(int fd, int number, const siginfo_t *info)
{
    CrashLine line;
    line.text("Signal ").decimal(unsigned(number)).text(" (").text(signalName(number)).text(")");
    if (info && info->si_code <= 0) {
        if (info->si_pid == ::getpid())
            line.text(", raised by the panel itself");
        else
            line.text(", sent by process ").decimal(std::uintmax_t(info->si_pid));
    } else if (info && number != SIGABRT) {
        line.text(" at address ").hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
    }
    line.text("\n");
    writeAll(fd, line);
}

void onFatalSignal(int number, siginfo_t *info, void *)
{
    if (tracing.exchange(true)) {
        // Another thread is writing the trace and ends the process once it has.
        for (;;)
            ::pause();
    }
    const int fd =
        ::open(tracePath.data(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // The line first: should the backtrace fault on a broken stack, the file still
        // says what happened.
        describe(fd, number, info);
        std::array<void *, 64> frames{};
        const int count = ::backtrace(frames.data(), int(frames.size()));
        writeAll(fd, CrashLine().text("Backtrace:\n"));
        ::backtrace_symbols_fd(frames.data(), count, fd);
        ::close(fd);
    }
    // The default action, as if the handler had not been there: the signal, blocked while
    // the handler runs, is delivered again as the handler returns, so the exit status and
    // any core dump are the fault's own. A fault's instruction would fault again anyway; a
    // sent signal would not come back by itself.
    struct sigaction fallback
    {
    };
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(number, &fallback, nullptr);
    ::raise(number);
}

} // namespace

Result<void> installCrashHandler(const CrashTraceFiles &files)
{
    const QByteArray path = QFile::encodeName(files.text);
    if (path.isEmpty() || std::size_t(path.size()) >= tracePath.size())
        return Result<void>::failure(
            QStringLiteral("the crash trace's path is too long: %1").arg(files.text));
    std::memcpy(tracePath.data(), path.constData(), std::size_t(path.size()) + 1);

    // Loads the unwinder now, while allocating is safe.
    std::array<void *, 2> warmUp{};
    ::backtrace(warmUp.data(), int(warmUp.size()));

    stack_t stack{};
    stack.ss_sp = handlerStack.data();
    stack.ss_size = handlerStack.size();
    if (::sigaltstack(&stack, nullptr) != 0)
        return Result<void>::failure(QStringLiteral("no stack of its own for the crash handler: %1")
                                         .arg(QString::fromLocal8Bit(std::strerror(errno))));

    struct sigaction action
    {
    };
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A second fatal signal while the handler runs (the backtrace faulting on a broken
    // stack) ends the process with the default action rather than entering it again.
    ::sigemptyset(&action.sa_mask);
    for (const int number : fatalSignals)
        ::sigaddset(&action.sa_mask, number);
    for (const int number : fatalSignals)
        if (::sigaction(number, &action, nullptr) != 0)
            return Result<void>::failure(
                QStringLiteral("the crash handler could not be installed for signal %1: %2")
                    .arg(number)
                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
    return {};
}

} // namespace platform
