#include "platform/service_host.h"

#include "platform/platform_debug.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>
#include <vector>

namespace platform {

std::optional<QString> serviceDataFolder()
{
    // systemd names every folder of StateDirectory= there, separated by colons; the unit
    // asks for one.
    const QString given = qEnvironmentVariable("STATE_DIRECTORY").section(u':', 0, 0);
    if (!given.isEmpty())
        return given;
    return QStringLiteral("/var/lib/ardelo-validator");
}

QString serviceChannelGroup(const QString &fallback)
{
    std::vector<char> buffer(4096);
    group entry{};
    group *found = nullptr;
    while (::getgrgid_r(::getegid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found) {
        qCWarning(lcPlatform).noquote()
            << "the service's group" << ::getegid() << "has no name; the channel's is" << fallback;
        return fallback;
    }
    return QString::fromLocal8Bit(found->gr_name);
}

namespace {

// The write end of the pipe that the handler tells the event loop through. A signal
// handler may do little more than write(): the loop does the rest.
int terminationPipe[2] = {-1, -1};

void onTerminationSignal(int signal)
{
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    // A full pipe already holds a request to end; one more would say nothing new.
    [[maybe_unused]] const auto written = ::write(terminationPipe[1], &number, 1);
    errno = saved;
}

} // namespace

void quitOnTerminationRequest()
{
    if (terminationPipe[0] != -1)
        return;
    if (::pipe2(terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcPlatform).noquote()
            << "a request to end cannot be heard, the signals keep their default action:"
            << ::strerror(errno);
        return;
    }
    auto *notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read,
                                         QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        unsigned char number = 0;
        while (::read(terminationPipe[0], &number, 1) == 1)
            qCInfo(lcPlatform).noquote() << "ending on" << ::strsignal(number);
        QCoreApplication::quit();
    });

    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : std::array{SIGTERM, SIGINT})
        if (::sigaction(signal, &action, nullptr) != 0)
            qCWarning(lcPlatform).noquote() << "the signal" << ::strsignal(signal)
                                            << "keeps its default action:" << ::strerror(errno);
}

} // namespace platform
