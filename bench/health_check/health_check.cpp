// Whether asking a running validator whether it answers, as the supervision does every
// 10 s, costs memory that stays: the validator double is started in a folder of its own,
// asked N times in a row (10,000 by default), and the panel's resident memory printed
// every tenth of the way, with the time per check. The supervision's checks share one
// network client; --client-per-check measures a client made and ended for each, as a
// start's single check is made. Run it inside the sandbox, where port 5001 is the
// double's alone:
//   bench_health_check [N] [--client-per-check]
// Prints figures and exits 0 when it could measure.

#include "server/answer_check.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <QCoroTask>

#include <cstdio>

using namespace std::chrono_literals;

namespace {

// Resident memory of this process in KiB, from the kernel's own count.
long residentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

QCoro::Task<int> measure(int count, bool clientPerCheck)
{
    ServerAnswerChecks checks;
    const auto check = [&](std::chrono::milliseconds timeout) {
        return clientPerCheck ? checkServerAnswer(timeout) : checks.check(timeout);
    };
    // Until the double listens.
    for (int tries = 0; tries < 100; ++tries) {
        if (co_await checkServerAnswer(1000ms))
            break;
        QThread::msleep(50);
    }
    std::printf("%s\n", clientPerCheck
                            ? "a network client per check"
                            : "one network client for every check, as the supervision's");
    std::printf("checks  resident KiB  ms per check (since the last line)\n");
    const long first = residentKib();
    std::printf("%6d  %12ld\n", 0, first);
    QElapsedTimer clock;
    clock.start();
    int failed = 0;
    const int step = qMax(1, count / 10);
    for (int done = 1; done <= count; ++done) {
        if (!co_await check(5000ms))
            ++failed;
        if (done % step == 0) {
            std::printf("%6d  %12ld  %.3f\n", done, residentKib(), double(clock.elapsed()) / step);
            clock.restart();
        }
    }
    std::printf("resident memory after %d checks: %+ld KiB over the first; %d failed\n", count,
                residentKib() - first, failed);
    co_return failed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const bool clientPerCheck = arguments.contains(QStringLiteral("--client-per-check"));
    int count = 10000;
    for (const QString &argument : arguments)
        if (!argument.startsWith(u'-'))
            count = argument.toInt();
    QTemporaryDir folder;
    QProcess validator;
    validator.setWorkingDirectory(folder.path());
    validator.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    validator.setStandardOutputFile(QProcess::nullDevice());
    validator.start(QStringLiteral(KESTAVO_DOUBLE_PATH), {});
    if (!validator.waitForStarted()) {
        std::fprintf(stderr, "the validator double did not start\n");
        return 2;
    }
    const int status = QCoro::waitFor(measure(count, clientPerCheck));
    validator.kill();
    validator.waitForFinished();
    return status;
}
