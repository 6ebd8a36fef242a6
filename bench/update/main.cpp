// Measures an update of a large executable over loopback HTTPS, its signature checked while
// it streams, against curl fetching the same file from the same double, and how much the
// panel's peak resident memory grows meanwhile. Prints figures; never fails on them.
//
//   bench_update [SIZE_MIB [ROUNDS]]     (default 1024 and 5; run inside the sandbox)

#include "install/update.h"

#include "process_figures.h"
#include "support/files.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool run(const QString &program, const QStringList &arguments, const QString &folder = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(program, arguments);
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// CPU time of every thread of this process so far, in ms.
qint64 cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

// CPU time of the children waited for so far (curl, minisign), in ms.
qint64 childCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

double mibPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? bytes / 1048576.0 / (ms / 1000.0) : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 sizeMiB = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 size = sizeMiB * 1024 * 1024;
    const int rounds = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 5;

    QTemporaryDir work(QDir::temp().filePath(QStringLiteral("bench-update-XXXXXX")));
    const QStorageInfo disk(work.path());
    if (disk.bytesAvailable() < 4 * size) {
        std::printf("not enough disk in %s: %lld MiB free, %lld needed\n", qPrintable(work.path()),
                    disk.bytesAvailable() / 1048576, 4 * sizeMiB);
        return 0;
    }
    const QString served = work.filePath(QStringLiteral("served"));
    const QString home = work.filePath(QStringLiteral("home"));
    QDir().mkpath(served);
    QDir().mkpath(home);
    qputenv("HOME", home.toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DOCUMENTS_DIR");

    std::printf("executable: %lld MiB\n", sizeMiB);
    QElapsedTimer clock;
    clock.start();
    if (!fixture::writeRandomFile(QDir(served).filePath(QStringLiteral("KestavoWindows")), size))
        return 1;
    if (!run(QStringLiteral("minisign"),
             {QStringLiteral("-S"), QStringLiteral("-s"),
              QStringLiteral(ARDELO_TEST_KEY_DIR "/minisign.key"), QStringLiteral("-m"),
              QStringLiteral("KestavoWindows"), QStringLiteral("-x"),
              QStringLiteral("KestavoWindows.minisig")},
             served))
        return 1;
    std::printf("generated and signed in %lld ms\n", clock.elapsed());

    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(QStringLiteral(UPDATE_SERVICE_DOUBLE), {QStringLiteral("--folder"), served});
    if (!service.waitForReadyRead(10000))
        return 1;
    const QString base =
        QStringLiteral("https://localhost:") + QString::fromLatin1(service.readLine().trimmed());

    QFile keyFile(QStringLiteral(ARDELO_TEST_KEY_DIR "/minisign.pub"));
    keyFile.open(QIODevice::ReadOnly);
    UpdateSettings settings;
    settings.updateBaseUrl = QUrl(base);
    settings.updatePublicKey = keyFile.readAll().split('\n').value(1).trimmed();

    // The first request loads the TLS library and the trust store; that one-time cost is
    // shown on its own so the rounds show what the transfer itself takes.
    resetPeakRss();
    const qint64 rssCold = statusKiB("VmRSS:");
    QCoro::waitFor(isThereNewVersion(settings));
    std::printf("first request (TLS set-up): peak RSS growth %.1f MiB\n",
                (statusKiB("VmHWM:") - rssCold) / 1024.0);

    const QString curlOut = work.filePath(QStringLiteral("curl.out"));
    const QString executable = QDir(home).filePath(QStringLiteral("Documents/ardelo/Kestavo.exe"));
    const QString url = base + QStringLiteral("/validator/KestavoWindows");
    QList<double> curlRates;
    QList<double> curlSyncedRates;
    QList<double> panelRates;
    QList<double> ratios;
    QList<double> syncedRatios;
    QList<double> curlCpu;
    QList<double> panelCpu;
    qint64 worstGrowth = 0;

    // curl writes its file as the panel does, then the same fsync is timed on its own, so
    // the panel (which always syncs) is compared with curl both with and without that cost.
    const auto runCurl = [&] {
        const qint64 cpuBefore = childCpuMs();
        clock.restart();
        const bool ok =
            run(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--cacert"),
                                         QStringLiteral(ARDELO_TEST_PKI_DIR "/ca.pem"),
                                         QStringLiteral("-o"), curlOut, url});
        const qint64 ms = clock.elapsed();
        curlCpu.append(double(childCpuMs() - cpuBefore));
        QFile written(curlOut);
        clock.restart();
        const bool synced = written.open(QIODevice::ReadWrite) && ::fsync(written.handle()) == 0;
        const qint64 syncMs = clock.elapsed();
        written.close();
        const bool complete = ok && synced && QFileInfo(curlOut).size() == size;
        QFile::remove(curlOut);
        curlRates.append(complete ? mibPerSecond(size, ms) : 0);
        curlSyncedRates.append(complete ? mibPerSecond(size, ms + syncMs) : 0);
        std::printf("  curl %.0f MiB/s (%lld ms, CPU %.0f ms), with fsync %.0f MiB/s (+%lld ms)\n",
                    curlRates.last(), ms, curlCpu.last(), curlSyncedRates.last(), syncMs);
    };
    // The download's figures go out for every piece, as they do to the screen's overlay.
    int progressReports = 0;
    const UpdateProgressCallbacks toCount{
        {}, [&progressReports](const DownloadProgress &) { ++progressReports; }};
    const auto runPanel = [&] {
        progressReports = 0;
        resetPeakRss();
        const qint64 rssBefore = statusKiB("VmRSS:");
        const qint64 cpuBefore = cpuMs();
        clock.restart();
        const bool updated = QCoro::waitFor(updateApp(Notifier(), settings, toCount));
        const qint64 ms = clock.elapsed();
        panelCpu.append(double(cpuMs() - cpuBefore));
        const qint64 peak = statusKiB("VmHWM:");
        panelRates.append(updated && QFileInfo(executable).size() == size ? mibPerSecond(size, ms)
                                                                          : 0);
        const qint64 growth = peak - rssBefore;
        worstGrowth = qMax(worstGrowth, growth);
        std::printf("  panel %.0f MiB/s (%lld ms, synced, CPU %.0f ms), peak RSS growth %.1f MiB "
                    "(VmRSS before %lld KiB, VmHWM %lld KiB), %d progress reports\n",
                    panelRates.last(), ms, panelCpu.last(), growth / 1024.0, rssBefore, peak,
                    progressReports);
        QFile::remove(executable);
    };
    // Alternating order, so that neither side always gets the warmer caches or the quieter
    // moment; each round's ratio compares neighbours in time.
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d:\n", round);
        if (round % 2) {
            runCurl();
            runPanel();
        } else {
            runPanel();
            runCurl();
        }
        ratios.append(curlRates.last() > 0 ? panelRates.last() / curlRates.last() : 0);
        syncedRatios.append(curlSyncedRates.last() > 0 ? panelRates.last() / curlSyncedRates.last()
                                                       : 0);
        std::fflush(stdout);
    }
    const auto summary = [](const char *name, QList<double> values, const char *unit) {
        std::sort(values.begin(), values.end());
        std::printf("%-22s median %7.2f  range %.2f-%.2f %s\n", name, values[values.size() / 2],
                    values.first(), values.last(), unit);
    };
    std::printf("medians over %d rounds:\n", rounds);
    summary("curl", curlRates, "MiB/s");
    summary("curl + fsync", curlSyncedRates, "MiB/s");
    summary("panel (fsync)", panelRates, "MiB/s");
    summary("ratio vs curl", ratios, "(target >= 0.80)");
    summary("ratio vs curl+fsync", syncedRatios, "");
    summary("curl CPU", curlCpu, "ms");
    summary("panel CPU", panelCpu, "ms");
    std::printf("worst peak RSS growth %.1f MiB (target <= 16)\n", worstGrowth / 1024.0);

    service.kill();
    service.waitForFinished();
    return 0;
}
