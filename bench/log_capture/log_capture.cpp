// How fast the panel gets a flooding server's output into its log, whether any of it is
// lost, and how long the event loop is held up meanwhile; with `cat` into files and
// supervisord (a process supervisor that logs its programs' output to files) as peers,
// measured in the same run against the same double. Run it where ending every
// "Kestavo.exe" by name harms nobody (the sandbox):
//   bench_log_capture [STDOUT_MIB [STDERR_MIB]]   (200 and 20 by default)
// With --paced it measures instead what a chatty server's lines cost: LINES lines of 64
// bytes at RATE a second, one write each, every tenth on standard error, taken in turn by
// the panel's capture (bench_capture), by the least that a capture keeping the log's rules
// can cost (bench_floor_capture: a wake-up, a read, an open, a write and a close a chunk),
// by the same capture of an older build (--baseline its bench_capture) and by supervisord,
// each ROUNDS times. The figure is the processor
// time of all the capturing process's threads from the lines' start until the last byte
// is in the file, and every byte is checked:
//   bench_log_capture --paced [LINES [RATE [ROUNDS]]] [--baseline BENCH_CAPTURE]
//                                                      (200000, 20000 and 3 by default)
// Prints figures and always exits 0 when it could measure.

#include "server/server_process.h"
#include "server/start.h"
#include "validator/server_files.h"
#include "validator/stop.h"
#include "validator/validator.h"

#include "log/log_file.h"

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
#include <QThread>
#include <QTimer>

#include <QCoroTask>
#include <QCoroTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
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

Captured parseLogFile(const QString &path)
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

// The live log and its backups, oldest first: records are never split across them.
Captured parseLog(const QString &path)
{
    Captured all;
    for (int number = 1000; number >= 0; --number) {
        const QString file = number > 0 ? path + u'.' + QString::number(number) : path;
        if (!QFileInfo::exists(file))
            continue;
        const Captured captured = parseLogFile(file);
        all.stdoutBytes += captured.stdoutBytes;
        all.stderrBytes += captured.stderrBytes;
        all.records += captured.records;
    }
    return all;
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
    StartSettings settings = StartSettings::fromBuild();
    settings.update.updateBaseUrl = QUrl(u"https://127.0.0.1:9"_qs); // nothing newer, at once
    // The product's rotation, with backups enough to keep every byte for the count.
    settings.logLimits.backups = 1000;

    StallMeter meter;
    LaunchedServerHandle launched;
    const auto keepHandle = [&launched](const LaunchedServerHandle &handle) { launched = handle; };
    const bool started = co_await startServer(Notifier(), settings, keepHandle);
    while (readStats(dataFolder).endMs == 0)
        co_await QCoro::sleepFor(50ms);
    // What the last writes left in the pipes is read within a few event-loop turns.
    co_await QCoro::sleepFor(300ms);
    meter.stop();
    co_await stopServer();
    // Its end is told once its last output is in the log.
    while (launched && !launched->hasEnded())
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

// ---- Paced lines --------------------------------------------------------------------

bool writeFile(const QString &path, const QByteArray &data = {});

QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the double's paced lines put on each stream (its pacedLine).
QByteArray pacedLine(qint64 number)
{
    QByteArray line = QByteArray::number(number).rightJustified(10, '0') + ' ';
    line +=
        QByteArray("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ").left(62 - line.size());
    return line + "\r\n";
}

// Processor time, in nanoseconds, that every live thread of `pid` has run: the scheduler's
// own account, read alike for every capturer.
qint64 cpuNanoseconds(qint64 pid)
{
    qint64 total = 0;
    const QString tasks = u"/proc/%1/task"_qs.arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + u'/' + task + u"/schedstat"_qs);
        if (file.open(QIODevice::ReadOnly))
            total += file.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

struct PacedRun
{
    double cpuMs = 0;
    bool complete = false;
    QString note;
};

// Payload of a log's "\nLog: " and "\nError: " records, each stream's joined. The paced
// lines never hold a line feed that begins like a record.
std::pair<QByteArray, QByteArray> logStreams(const QByteArray &log)
{
    std::pair<QByteArray, QByteArray> streams;
    QByteArray *current = nullptr;
    qsizetype from = 0;
    for (qsizetype at = log.indexOf('\n');; at = log.indexOf('\n', at + 1)) {
        const qsizetype end = at < 0 ? log.size() : at;
        const QByteArrayView rest = QByteArrayView(log).sliced(end);
        const bool out = rest.startsWith("\nLog: ");
        if (at >= 0 && !out && !rest.startsWith("\nError: "))
            continue;
        if (current)
            current->append(QByteArrayView(log).sliced(from, end - from));
        if (at < 0)
            break;
        current = out ? &streams.first : &streams.second;
        from = end + (out ? 6 : 8);
    }
    return streams;
}

bool waitUntil(const std::function<bool()> &done, int seconds)
{
    for (int waited = 0; waited < seconds * 100; ++waited) {
        if (done())
            return true;
        QThread::msleep(10);
    }
    return done();
}

// One capturer, already started, taking the lines of the double installed in `folder`;
// `captured` gives the size of its files so far, `streams` their payload per stream.
PacedRun pacedRun(const QString &folder, qint64 lines, int rate, QProcess &capturer,
                  const std::function<qint64()> &captured,
                  const std::function<std::pair<QByteArray, QByteArray>()> &streams)
{
    PacedRun run;
    if (!capturer.waitForStarted()) {
        run.note = capturer.errorString();
        return run;
    }
    // The double's own first lines are in before the measure begins.
    if (!waitUntil([&] { return readStats(folder).stdoutBytes > 0 && captured() > 0; }, 30)) {
        run.note = u"the double did not start"_qs;
        return run;
    }
    QThread::msleep(300);
    const FloodStats before = readStats(folder);
    const qint64 cpuBefore = cpuNanoseconds(capturer.processId());
    writeFile(folder + u"/go"_qs);
    // Once the double has written its last line, the files are looked at every 10 ms until
    // they stop growing: the measure takes in at most a few tens of milliseconds of idle.
    const auto start = std::chrono::steady_clock::now();
    qint64 lastSize = -1;
    int steady = 0;
    waitUntil(
        [&] {
            const qint64 size = captured();
            steady = size == lastSize ? steady + 1 : 0;
            lastSize = size;
            return readStats(folder).endMs != 0 && steady >= 3;
        },
        int(lines / std::max(1, rate)) + 60);
    const qint64 cpuAfter = cpuNanoseconds(capturer.processId());
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.cpuMs = double(cpuAfter - cpuBefore) / 1e6;

    const auto [out, err] = streams();
    QByteArray expectedOut, expectedErr;
    for (qint64 number = 0; number < lines; ++number)
        (number % 10 == 9 ? expectedErr : expectedOut) += pacedLine(number);
    run.complete = out.endsWith(expectedOut) && err.endsWith(expectedErr) &&
                   out.size() + err.size() == before.stdoutBytes + before.stderrBytes + lines * 64;
    run.note = u"%1 ms wall"_qs.arg(wallMs, 0, 'f', 0);
    return run;
}

bool installPacedDouble(const QString &folder, qint64 lines, int rate)
{
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString executable = folder + u"/"_qs + validator::executableName;
    return QFile::copy(QStringLiteral(KESTAVO_DOUBLE_PATH), executable) &&
           writeFile(folder + u"/kestavo-double.conf"_qs,
                     "mode=not-listening\nflood_exit=1\nburst_gate=go\nlines=" +
                         QByteArray::number(lines) +
                         "\nlines_per_second=" + QByteArray::number(rate) + "\n");
}

PacedRun pacedPanel(const QString &capture, const QString &folder, qint64 lines, int rate)
{
    if (!installPacedDouble(folder, lines, rate))
        return {0, false, u"cannot install the double"_qs};
    const QString log = folder + u"/Kestavo.log"_qs;
    QProcess capturer;
    capturer.setStandardOutputFile(QProcess::nullDevice());
    capturer.start(capture, {folder + u"/"_qs + validator::executableName, folder, log});
    PacedRun run = pacedRun(
        folder, lines, rate, capturer, [&] { return QFileInfo(log).size(); },
        [&] { return logStreams(readWhole(log)); });
    if (!capturer.waitForFinished(30000))
        capturer.kill();
    capturer.waitForFinished();
    return run;
}

PacedRun pacedSupervisord(const QString &folder, qint64 lines, int rate)
{
    if (!installPacedDouble(folder, lines, rate))
        return {0, false, u"cannot install the double"_qs};
    const QString conf = folder + u"/supervisord.conf"_qs;
    writeFile(conf, "[supervisord]\nnodaemon=true\nlogfile=%(here)s/supervisord.log\n"
                    "pidfile=%(here)s/supervisord.pid\nchildlogdir=%(here)s\n"
                    "[program:kestavo]\ncommand=%(here)s/Kestavo.exe\ndirectory=%(here)s\n"
                    "autostart=true\nautorestart=false\nstartsecs=0\n"
                    "stdout_logfile=%(here)s/out.txt\nstderr_logfile=%(here)s/err.txt\n"
                    "stdout_logfile_maxbytes=0\nstderr_logfile_maxbytes=0\n"
                    "stdout_logfile_backups=0\nstderr_logfile_backups=0\n");
    QProcess supervisor;
    supervisor.setWorkingDirectory(folder);
    supervisor.setStandardOutputFile(QProcess::nullDevice());
    supervisor.setStandardErrorFile(QProcess::nullDevice());
    supervisor.start(u"supervisord"_qs, {u"-n"_qs, u"-c"_qs, conf});
    const QString out = folder + u"/out.txt"_qs;
    const QString err = folder + u"/err.txt"_qs;
    PacedRun run = pacedRun(
        folder, lines, rate, supervisor,
        [&] { return QFileInfo(out).size() + QFileInfo(err).size(); },
        [&] {
            return std::pair{readWhole(out), readWhole(err)};
        });
    supervisor.terminate();
    if (!supervisor.waitForFinished(10000))
        supervisor.kill();
    supervisor.waitForFinished();
    return run;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int runPaced(qint64 lines, int rate, int rounds, const QString &baseline)
{
    QTemporaryDir root;
    std::printf("paced:  %lld lines of 64 bytes at %d a second, one write each, every tenth "
                "on stderr; %d rounds\n",
                lines, rate, rounds);
    struct Capturer
    {
        const char *name;
        std::function<PacedRun(const QString &)> run;
        std::vector<double> perLine;
    };
    std::vector<Capturer> capturers;
    capturers.push_back({"panel",
                         [&](const QString &folder) {
                             return pacedPanel(QStringLiteral(BENCH_CAPTURE_PATH), folder, lines,
                                               rate);
                         },
                         {}});
    capturers.push_back({"floor",
                         [&](const QString &folder) {
                             return pacedPanel(QStringLiteral(BENCH_FLOOR_CAPTURE_PATH), folder,
                                               lines, rate);
                         },
                         {}});
    if (!baseline.isEmpty())
        capturers.push_back(
            {"baseline",
             [&](const QString &folder) { return pacedPanel(baseline, folder, lines, rate); },
             {}});
    capturers.push_back(
        {"supervisord",
         [&](const QString &folder) { return pacedSupervisord(folder, lines, rate); },
         {}});
    // In turn, round after round, so that the machine's load meets all alike; the ratios
    // are taken round by round, each against supervisord's run of the same round.
    std::vector<std::vector<double>> ratios(capturers.size());
    for (int round = 1; round <= rounds; ++round) {
        std::vector<double> figures;
        for (Capturer &capturer : capturers) {
            const PacedRun run = capturer.run(root.filePath(QString::fromLatin1(capturer.name)));
            const double per100k = run.cpuMs / double(lines) * 100000.0;
            std::printf("round %d %-12s %8.1f ms CPU = %6.1f ms per 100,000 lines, %s, %s\n", round,
                        capturer.name, run.cpuMs, per100k,
                        run.complete ? "every byte in place" : "BYTES MISSING OR WRONG",
                        qPrintable(run.note));
            if (run.complete)
                capturer.perLine.push_back(per100k);
            figures.push_back(run.complete ? per100k : 0.0);
        }
        for (size_t at = 0; at < capturers.size(); ++at)
            if (figures[at] > 0 && figures.back() > 0)
                ratios[at].push_back(figures[at] / figures.back());
    }
    for (size_t at = 0; at < capturers.size(); ++at)
        std::printf("median %-12s %6.1f ms per 100,000 lines, %.2fx supervisord (median of the "
                    "rounds' ratios)\n",
                    capturers[at].name, median(capturers[at].perLine), median(ratios[at]));
    return 0;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && QByteArrayView(argv[1]) == "--paced") {
        QStringList arguments = app.arguments().mid(2);
        QString baseline;
        if (const qsizetype at = arguments.indexOf(u"--baseline"_qs); at >= 0) {
            baseline = arguments.value(at + 1);
            arguments.remove(at, std::min<qsizetype>(2, arguments.size() - at));
        }
        return runPaced(arguments.value(0, u"200000"_qs).toLongLong(),
                        arguments.value(1, u"20000"_qs).toInt(),
                        arguments.value(2, u"3"_qs).toInt(), baseline);
    }
    const qint64 stdoutMib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    const qint64 stderrMib = argc > 2 ? QByteArray(argv[2]).toLongLong() : 20;
    std::printf("flood:  %lld MiB on stdout and %lld MiB on stderr, in 64 KiB writes\n", stdoutMib,
                stderrMib);
    return QCoro::waitFor(run(stdoutMib << 20, stderrMib << 20));
}
