#include "log/crash_trace.h"

#include "log/events.h"
#include "log/log_records.h"
#include "platform/platform.h"
#include "validator/server_debug.h"
#include "validator/server_files.h"
#include "validator/validator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString abnormalEnd = QStringLiteral("The previous panel ended abnormally: ");
const QString textSuffix = QStringLiteral(".txt");
const QString dumpSuffix = QStringLiteral(".dmp");
const QString toldSuffix = QStringLiteral(".reported");

// How much of a trace's first line goes into its record: what ended the panel fits well
// within it; a longer line is not a trace the handler wrote.
constexpr qsizetype maxDescriptionChars = 300;
constexpr qint64 maxDescriptionBytes = 4096;

// The name of one run's trace, without its suffix.
const QRegularExpression &traceName()
{
    static const QRegularExpression name(
        QStringLiteral(R"(^(panel-\d{8}T\d{6}Z-\d+)(\.txt|\.dmp|\.reported)$)"));
    return name;
}

// What the trace's text file says first, on one line of printable text: a record is a line
// of its own, so nothing read from the file may begin another.
QString description(const QString &textFile)
{
    QFile file(textFile);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("no description was written");
    QByteArray head = file.read(maxDescriptionBytes);
    head.truncate(head.indexOf('\n') < 0 ? head.size() : head.indexOf('\n'));
    QString line = QString::fromUtf8(head).trimmed();
    for (QChar &character : line)
        if (character.category() == QChar::Other_Control)
            character = u' ';
    if (line.isEmpty())
        return QStringLiteral("no description was written");
    if (line.size() > maxDescriptionChars)
        line = line.left(maxDescriptionChars) + QStringLiteral("...");
    return line;
}

// The one place that tells of an earlier crash: every report of one goes through here.
Result<void> recordAbnormalEnd(const QString &logFile, const QString &what, const QString &path,
                               const LogLimits &limits)
{
    auto recorded = appendLogRecord(logFile, logErrorPrefix,
                                    abnormalEnd + what + QStringLiteral(" (%1)").arg(path), limits);
    // Told with its record: a trace whose record failed is told, both ways, at a later start.
    if (recorded)
        raiseEvent({EventKind::PanelEndedAbnormally, {what, path}});
    return recorded;
}

// The name of this run's own trace, once the handler that writes it is installed.
QString &runningTraceName()
{
    static QString name;
    return name;
}

// Each trace in `crashFolder` by its name, with the suffixes of its files; this run's own,
// `runningTrace`, left out.
QMap<QString, QStringList> tracesIn(const QString &crashFolder, const QString &runningTrace)
{
    QMap<QString, QStringList> traces;
    for (const QString &entry : QDir(crashFolder).entryList(QDir::Files)) {
        const auto match = traceName().match(entry);
        if (match.hasMatch() && match.captured(1) != runningTrace)
            traces[match.captured(1)].append(match.captured(2));
    }
    return traces;
}

void markTold(const QString &stemPath)
{
    QFile mark(stemPath + toldSuffix);
    const auto opened =
        platform::openWithoutFollowing(mark, QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened)
        qCWarning(lcServer).noquote()
            << "a crash trace told of could not be marked so; the next start tells of it again:"
            << opened.error();
}

// Whether every trace found has been told of already.
bool allTold(const QMap<QString, QStringList> &traces)
{
    return std::all_of(traces.cbegin(), traces.cend(),
                       [](const QStringList &suffixes) { return suffixes.contains(toldSuffix); });
}

} // namespace

platform::CrashTraceFiles crashTraceFiles(const QString &folder, const QDateTime &start, qint64 pid)
{
    const QString stem = QDir(folder).filePath(
        QStringLiteral("panel-%1-%2")
            .arg(start.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")))
            .arg(pid));
    return {QDir::toNativeSeparators(stem + textSuffix),
            QDir::toNativeSeparators(stem + dumpSuffix)};
}

void traceFatalFaults()
{
    const auto dataFolder = serverDataFolder();
    if (!dataFolder) {
        qCWarning(lcServer).noquote() << "no trace of a crash can be kept:" << dataFolder.error();
        return;
    }
    const QString folder = QDir(*dataFolder).filePath(validator::crashFolderName);
    if (!QDir().mkpath(folder)) {
        qCWarning(lcServer).noquote()
            << "no trace of a crash can be kept: cannot create" << QDir::toNativeSeparators(folder);
        return;
    }
    const auto files = crashTraceFiles(folder, QDateTime::currentDateTimeUtc(),
                                       QCoreApplication::applicationPid());
    if (const auto installed = platform::installCrashHandler(files); !installed) {
        qCWarning(lcServer).noquote() << "no trace of a crash can be kept:" << installed.error();
        return;
    }
    runningTraceName() = QFileInfo(files.text).completeBaseName();
    qCInfo(lcServer).noquote() << "a crash leaves its trace in" << files.text;
}

void recordCrashTraces(const QString &crashFolder, const QString &logFile,
                       const QString &runningTrace, const LogLimits &limits)
{
    const QMap<QString, QStringList> traces = tracesIn(crashFolder, runningTrace);
    const QDir folder(crashFolder);
    // Oldest first: QMap sorts by name, and the names by start.
    for (auto trace = traces.cbegin(); trace != traces.cend(); ++trace) {
        if (trace->contains(toldSuffix))
            continue;
        const QString stem = folder.filePath(trace.key());
        const QString shown = QDir::toNativeSeparators(
            stem + (trace->contains(dumpSuffix) ? dumpSuffix : textSuffix));
        const auto recorded =
            recordAbnormalEnd(logFile, description(stem + textSuffix), shown, limits);
        if (!recorded) {
            qCWarning(lcServer).noquote()
                << "a crash could not be recorded in the log:" << recorded.error() << "-" << shown;
            continue;
        }
        markTold(stem);
    }

    // The marks just made count as the traces' files too.
    const QStringList names = traces.keys();
    for (qsizetype old = 0; old + keptCrashTraces < names.size(); ++old)
        for (const QString &suffix : {textSuffix, dumpSuffix, toldSuffix}) {
            const QString path = folder.filePath(names[old] + suffix);
            if (QFileInfo::exists(path) && !QFile::remove(path))
                qCWarning(lcServer).noquote()
                    << "an old crash trace could not be deleted:" << QDir::toNativeSeparators(path);
        }
}

QCoro::Task<void> recordEarlierCrashes()
{
    const auto dataFolder = serverDataFolder();
    if (!dataFolder)
        co_return; // nor could a trace have been written
    const QString crashFolder = QDir(*dataFolder).filePath(validator::crashFolderName);
    // Without a trace to tell of the log is left as it is, not even made. Traces only
    // come by crashes, so no record also means nothing more to delete.
    if (allTold(tracesIn(crashFolder, runningTraceName())))
        co_return;
    const auto logFile = co_await getLogsFile();
    if (!logFile) {
        qCWarning(lcServer).noquote() << "earlier crashes cannot be recorded:" << logFile.error();
        co_return;
    }
    recordCrashTraces(crashFolder, *logFile, runningTraceName());
}
