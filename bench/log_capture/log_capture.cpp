// How fast the panel gets a flooding server's output into its log, whether any of it is
// lost, and how long the event loop is held up meanwhile; with `cat` into files and
// supervisord (a process supervisor that logs its programs' output to files) as peers,
// measured in the same run against the same double. Run it where ending every
// "Kestavo.exe" by name harms nobody (the sandbox):
//   bench_log_capture [STDOUT_MIB [STDERR_MIB]]   (200 and 20 by default)
// Prints figures and always exits 0 when it could measure.

#include "utils/server/server_files.h"
#include "utils/server/server_process.h"
#include "utils/server/start.h"
#include "utils/server/stop.h"
#include "utils/server/validator.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoroTask>
#include <QCoroTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct FloodStats
{
    qint64 stdoutBytes = 0;
    qint64 stderrBytes = 0;
    qint64 startMs = 0;
    qint64 endMs = 0;
};

FloodStats readStats(const QString &folder)
{
    QFile file(folder + u"/kestavo-double.stats"_qs);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject stats = QJsonDocument::fromJson(file.readAll()).object();
    return {stats[u"stdoutBytes"_qs].toInteger(), stats[u"stderrBytes"_qs].toInteger(),
            stats[u"floodStartMs"_qs].toInteger(), stats[u"floodEndMs"_qs].toInteger()};
}

bool installDouble(const QString &folder, qint64 stdoutBytes, qint64 stderrBytes,
                   bool exitAfterFlood)
{
    QDir().mkpath(folder);
    const QString executable = folder + u"/"_qs + validator::executableName;
    QFile::remove(executable);
    if (!QFile::copy(QStringLiteral(KESTAVO_DOUBLE_PATH), executable))
        return false;
    QFile conf(folder + u"/kestavo-double.conf"_qs);
    if (!conf.open(QIODevice::WriteOnly))
        return false;
    conf.write("mode=ok\nflood_bytes=" + QByteArray::number(stdoutBytes) +
               "\nflood_stderr_bytes=" + QByteArray::number(stderrBytes) + "\n");
    if (exitAfterFlood)
        conf.write("flood_exit=1\n");
    return true;
}

// Payload bytes per stream in a log of "\nLog: " and "\nError: " records.
struct Captured
{
    qint64 stdoutBytes = 0;
    qint64 stderrBytes = 0;
    qint64 records = 0;
};

Captured parseLog(const QString &path)
{
    Captured captured;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return captured;
    const auto size = file.size();
    const char *data = reinterpret_cast<const char *>(file.map(0, size));
    if (!data)
        return captured;
    static constexpr char logPrefix[] = "\nLog: ";
    static constexpr char errorPrefix[] = "\nError: ";
    // A record runs from its prefix to the next line feed that starts a prefix.
    qint64 *current = nullptr;
    qint64 runStart = 0;
    for (qint64 at = 0; at < size;) {
        const char *newline = static_cast<const char *>(std::memchr(data + at, '\n', size - at));
        if (!newline)
            break;
        const qint64 next = newline - data;
        qint64 prefix = 0;
        qint64 *stream = nullptr;
        if (size - next >= 6 && std::memcmp(data + next, logPrefix, 6) == 0)
            prefix = 6, stream = &captured.stdoutBytes;
        else if (size - next >= 8 && std::memcmp(data + next, errorPrefix, 8) == 0)
            prefix = 8, stream = &captured.stderrBytes;
        if (!stream) {
            at = next + 1;
            continue;
        }
        if (current)
            *current += next - runStart;
        current = stream;
        runStart = next + prefix;
        ++captured.records;
        at = runStart;
    }
    if (current)
        *current += size - runStart;
    return captured;
}

// Lateness of a 1 ms timer: how long the event loop was kept from it.
class StallMeter final : public QObject
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            samples.push_back(double(now - m_last) / 1e6 - 1.0);
            m_last = now;
        });
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double percentile(double p) const
    {
        if (samples.empty())
            return 0;
        std::vector<double> sorted = samples;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
    }
    double max() const
    {
        return samples.empty() ? 0 : *std::max_element(samples.begin(), samples.end());
    }
    std::vector<double> samples;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last;
};

double megabytesPerSecond(qint64 bytes, qint64 ms)
{
    return ms > 0 ? double(bytes) / 1e6 / (double(ms) / 1000.0) : 0.0;
}

// `cat` taking the double's output into a file: the yardstick. One cat takes both streams
// through one pipe, like the panel's one reader; two cats, one per stream, show what two
// readers on two cores reach.
double catBaseline(const QString &folder, qint64 stdoutBytes, qint64 stderrBytes, const char *name,
                   const QString &command)
{
    if (!installDouble(folder, stdoutBytes, stderrBytes, true))
        return 0;
    QProcess shell;
    shell.setWorkingDirectory(folder);
    shell.start(u"bash"_qs, {u"-c"_qs, command});
    if (!shell.waitForFinished(600000))
        return 0;
    const FloodStats stats = readStats(folder);
    const qint64 total =
        QFileInfo(folder + u"/out.txt"_qs).size() + QFileInfo(folder + u"/err.txt"_qs).size();
    const qint64 ms = stats.endMs - stats.startMs;
    std::printf("%-7s %lld bytes in %lld ms = %.0f MB/s\n", name, total, ms,
                megabytesPerSecond(total, ms));
    QFile::remove(folder + u"/out.txt"_qs);
    QFile::remove(folder + u"/err.txt"_qs);
    return megabytesPerSecond(total, ms);
}

// supervisord running the double as its one program, each stream logged to a file of its
// own without rotation, stopped by its process id once every byte is in the files.
QCoro::Task<double> supervisordPeer(const QString &folder, qint64 stdoutBytes, qint64 stderrBytes)
{
    if (!installDouble(folder, stdoutBytes, stderrBytes, true))
        co_return 0.0;
    const QString conf = folder + u"/supervisord.conf"_qs;
    QFile file(conf);
    if (!file.open(QIODevice::WriteOnly))
        co_return 0.0;
    file.write("[supervisord]\nnodaemon=true\nlogfile=%(here)s/supervisord.log\n"
               "pidfile=%(here)s/supervisord.pid\nchildlogdir=%(here)s\n"
               "[program:kestavo]\ncommand=%(here)s/Kestavo.exe\ndirectory=%(here)s\n"
               "autostart=true\nautorestart=false\nstartsecs=0\n"
               "stdout_logfile=%(here)s/out.txt\nstderr_logfile=%(here)s/err.txt\n"
               "stdout_logfile_maxbytes=0\nstderr_logfile_maxbytes=0\n"
               "stdout_logfile_backups=0\nstderr_logfile_backups=0\n");
    file.close();

    QProcess supervisor;
    supervisor.setWorkingDirectory(folder);
    supervisor.setStandardOutputFile(QProcess::nullDevice());
    supervisor.setStandardErrorFile(QProcess::nullDevice());
    supervisor.start(u"supervisord"_qs, {u"-n"_qs, u"-c"_qs, conf});
    if (!supervisor.waitForStarted()) {
        std::printf("supervisord: cannot start (%s)\n", qPrintable(supervisor.errorString()));
        co_return 0.0;
    }
    const auto captured = [&] {
        return QFileInfo(folder + u"/out.txt"_qs).size() +
               QFileInfo(folder + u"/err.txt"_qs).size();
    };
    for (int waited = 0; waited < 600 * 20 &&
                         (readStats(folder).endMs == 0 || captured() < stdoutBytes + stderrBytes);
         ++waited)
        co_await QCoro::sleepFor(50ms);
    supervisor.terminate();
    if (!supervisor.waitForFinished(10000))
        supervisor.kill();
    supervisor.waitForFinished();

    const FloodStats stats = readStats(folder);
    const qint64 total = captured();
    const qint64 ms = stats.endMs - stats.startMs;
    std::printf("%-7s %lld bytes in %lld ms = %.0f MB/s\n", "supervisord:", total, ms,
                megabytesPerSecond(total, ms));
    co_return total == stats.stdoutBytes + stats.stderrBytes ? megabytesPerSecond(total, ms) : 0.0;
}

QCoro::Task<int> run(qint64 stdoutBytes, qint64 stderrBytes)
{
    QTemporaryDir root;
    // The panel's data folder comes from the Documents folder under HOME.
    qputenv("HOME", QFile::encodeName(root.filePath(u"home"_qs)));
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DOCUMENTS_DIR");
    const QString dataFolder = *serverDataFolder();
    const QString logFile = dataFolder + u"/logs/Kestavo.log"_qs;

    const double catSpeed = catBaseline(root.filePath(u"cat"_qs), stdoutBytes, stderrBytes,
                                        "cat:", u"./Kestavo.exe 2>&1 | cat > out.txt"_qs);
    catBaseline(root.filePath(u"cat"_qs), stdoutBytes, stderrBytes, "2 cats:",
                u"{ ./Kestavo.exe 2>&1 1>&3 3>&- | cat > err.txt; } 3>&1 | cat > out.txt"_qs);
    const double supervisordSpeed =
        co_await supervisordPeer(root.filePath(u"supervisord"_qs), stdoutBytes, stderrBytes);

    if (!installDouble(dataFolder, stdoutBytes, stderrBytes, false)) {
        std::printf("cannot install the validator double\n");
        co_return 1;
    }
    ServerSettings settings = ServerSettings::fromBuild();
    settings.updateBaseUrl = QUrl(u"https://127.0.0.1:9"_qs); // nothing newer, at once

    StallMeter meter;
    const bool started = co_await startServer(nullptr, settings);
    while (readStats(dataFolder).endMs == 0)
        co_await QCoro::sleepFor(50ms);
    // What the last writes left in the pipes is read within a few event-loop turns.
    co_await QCoro::sleepFor(300ms);
    meter.stop();
    co_await stopServer();
    while (runningServerProcessCount() > 0)
        co_await QCoro::sleepFor(10ms);

    const FloodStats stats = readStats(dataFolder);
    const Captured captured = parseLog(logFile);
    const qint64 written = stats.stdoutBytes + stats.stderrBytes;
    const qint64 kept = captured.stdoutBytes + captured.stderrBytes;
    // A writer that outruns its reader is held up by the full pipe, so the time the double
    // needs to write the flood is the time its reader needs to take it, to within the
    // pipe's capacity; the same measure serves for cat.
    const qint64 ms = stats.endMs - stats.startMs;
    const double panelSpeed = megabytesPerSecond(kept, ms);
    std::printf("panel:  %lld bytes in %lld ms = %.0f MB/s (%.2fx cat, %.2fx supervisord), "
                "start %s\n",
                kept, ms, panelSpeed, catSpeed > 0 ? panelSpeed / catSpeed : 0.0,
                supervisordSpeed > 0 ? panelSpeed / supervisordSpeed : 0.0,
                started ? "answered" : "FAILED");
    std::printf("lost:   %lld bytes (stdout %lld of %lld kept, stderr %lld of %lld kept), "
                "%lld records, log %lld bytes\n",
                written - kept, captured.stdoutBytes, stats.stdoutBytes, captured.stderrBytes,
                stats.stderrBytes, captured.records, QFileInfo(logFile).size());
    std::printf("stall:  p50 %.2f ms, p99 %.2f ms, max %.2f ms over %zu ticks of 1 ms\n",
                meter.percentile(0.5), meter.percentile(0.99), meter.max(), meter.samples.size());
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 stdoutMib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const qint64 stderrMib = argc > 2 ? QByteArray(argv[2]).toLongLong() : 20;
    std::printf("flood:  %lld MiB on stdout and %lld MiB on stderr, in 64 KiB writes\n", stdoutMib,
                stderrMib);
    return QCoro::waitFor(run(stdoutMib << 20, stderrMib << 20));
}
