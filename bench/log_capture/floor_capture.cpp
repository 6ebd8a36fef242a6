// What a capture that keeps the log's rules costs at the least: one wake-up per chunk, one
// read, and the record appended with an open, one write and a close, since the file is
// not held between records; no event loop, no decoding, no rotation. It writes the
// panel's records, so that the same check counts its bytes. Its figure beside the panel's
// says how much of the panel's cost is its own rather than the rules':
//   bench_floor_capture PROGRAM WORKDIR LOG
// Linux only, as the benchmark is.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char **environ;

namespace {

bool appendRecord(const char *log, const char *head, size_t headSize, const char *text, size_t size)
{
    const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    iovec pieces[2] = {{const_cast<char *>(head), headSize}, {const_cast<char *>(text), size}};
    const bool written = ::writev(fd, pieces, 2) == ssize_t(headSize + size);
    ::close(fd);
    return written;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_floor_capture PROGRAM WORKDIR LOG\n");
        return 2;
    }
    int input[2], output[2], error[2];
    if (::pipe2(input, O_CLOEXEC) || ::pipe2(output, O_CLOEXEC) || ::pipe2(error, O_CLOEXEC))
        return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, argv[2]);
    char *arguments[] = {argv[1], nullptr};
    pid_t child;
    if (const int failed = posix_spawn(&child, argv[1], &actions, nullptr, arguments, environ)) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[1], std::strerror(failed));
        return 1;
    }
    ::close(input[0]);
    ::close(output[1]);
    ::close(error[1]);

    static char buffer[65536];
    static constexpr char logHead[] = "\nLog: ";
    static constexpr char errorHead[] = "\nError: ";
    pollfd streams[2] = {{output[0], POLLIN, 0}, {error[0], POLLIN, 0}};
    int openStreams = 2;
    while (openStreams > 0) {
        if (::poll(streams, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        for (pollfd &stream : streams) {
            if (stream.fd < 0 || !stream.revents)
                continue;
            const ssize_t got = ::read(stream.fd, buffer, sizeof buffer);
            if (got > 0) {
                const bool isOutput = &stream == &streams[0];
                appendRecord(argv[3], isOutput ? logHead : errorHead,
                             isOutput ? sizeof logHead - 1 : sizeof errorHead - 1, buffer,
                             size_t(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(stream.fd);
                stream.fd = -1;
                --openStreams;
            }
        }
    }
    int status;
    ::waitpid(child, &status, 0);
    return 0;
}
