#include "server/server_process.h"

#include "log/log_file.h"
#include "log/log_records.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "validator/server_files.h"

#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QStringDecoder>

#include <set>

namespace {

// QProcess's destructor kills its process, but the panel must leave the server running
// when it exits. So every launched process's QProcess stays reachable from this registry,
// which is never destroyed, until its process has ended; only then is it deleted.
std::set<QProcess *> &liveProcesses()
{
    static auto *live = new std::set<QProcess *>;
    return *live;
}

// Where the active code page is UTF-8 (always on Linux, on Windows when set so), output
// that is valid UTF-8 already is the log's encoding: decoding it and encoding it again
// would give back the same bytes, at a cost that shows when a server floods its output.
bool systemCodePageIsUtf8()
{
    static const bool isUtf8 = [] {
        QStringDecoder decoder(QStringDecoder::System);
        return QString(decoder(QByteArrayView("\xc3\xb1\xe2\x82\xac\xf0\x9d\x84\x9e"))) ==
               QStringView(u"\u00f1\u20ac\U0001d11e");
    }();
    return isUtf8;
}

// Where one stream's records go: what does not depend on the chunk (the writer, the
// encoded prefix) is found once per launch, not once per record.
struct OutputRoute
{
    LogWriter *writer;
    QByteArray head;
    LogLimits limits;
};

// Each chunk is decoded on its own, as it came: a character split across two chunks is
// not joined, a small loss against holding back output that may never be completed. A
// record that cannot be written is lost, counted by the writer and told in the log by the
// next record that can be; the next chunk tries afresh.
void appendChunk(const OutputRoute &route, const QByteArray &chunk)
{
    if (chunk.isEmpty())
        return;
    if (systemCodePageIsUtf8() && QByteArrayView(chunk).isValidUtf8()) {
        (void)route.writer->append(route.head, chunk, LogRecordSource::ServerOutput, route.limits);
        return;
    }
    // A byte-order mark is text the server wrote, not a hint for this decoder: kept.
    QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::ConvertInitialBom);
    (void)route.writer->append(route.head, QString(decoder(chunk)).toUtf8(),
                               LogRecordSource::ServerOutput, route.limits);
}

void attachOutputRoutes(QProcess *process, const QString &logFile, const LogLimits &limits,
                        const QPointer<LaunchedServer> &launched)
{
    LogWriter *writer = &LogWriter::forPath(logFile);
    const OutputRoute output{writer, (u'\n' + logOutputPrefix).toUtf8(), limits};
    const OutputRoute error{writer, (u'\n' + logErrorPrefix).toUtf8(), limits};
    QObject::connect(process, &QProcess::readyReadStandardOutput, process,
                     [process, output] { appendChunk(output, process->readAllStandardOutput()); });
    QObject::connect(process, &QProcess::readyReadStandardError, process,
                     [process, error] { appendChunk(error, process->readAllStandardError()); });
    QObject::connect(process, &QProcess::finished, process,
                     [process, output, error, launched](int exitCode, QProcess::ExitStatus status) {
                         // Whatever the last reads left behind still belongs to the log,
                         // before anyone hears of the end.
                         appendChunk(output, process->readAllStandardOutput());
                         appendChunk(error, process->readAllStandardError());
                         liveProcesses().erase(process);
                         process->deleteLater();
                         if (launched)
                             launched->setEnded(platform::describeProcessEnd(exitCode, status));
                     });
}

} // namespace

void LaunchedServer::setEnded(const QString &howItEnded)
{
    if (hasEnded())
        return;
    m_howItEnded = howItEnded;
    Q_EMIT ended(m_howItEnded);
}

QCoro::Task<Result<LaunchedServerHandle>>
launchServerProcess(QString program, QString workingDirectory, QString logFile, LogLimits limits)
{
    auto *process = new QProcess;
    LaunchedServerHandle launched(new LaunchedServer,
                                  [](LaunchedServer *handle) { handle->deleteLater(); });
    process->setProgram(program);
    process->setArguments({});
    process->setWorkingDirectory(workingDirectory);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    platform::prepareServerProcess(*process);
    attachOutputRoutes(process, logFile, limits, QPointer<LaunchedServer>(launched.get()));
    liveProcesses().insert(process);

    // Read-write keeps the standard input pipe open: it is never written to, and a closed
    // one would tell the server that its console has gone.
    const auto started = co_await platform::startProcess(process, QIODevice::ReadWrite);
    if (!started) {
        const QString error = QStringLiteral("Cannot start %1: %2")
                                  .arg(QDir::toNativeSeparators(program), started.error());
        liveProcesses().erase(process);
        process->deleteLater();
        co_return Result<LaunchedServerHandle>::failure(error);
    }
    launched->setProcessId(process->processId());
    // A server that has already ended again was still launched; its finished handler
    // takes care of it, and of telling the handle.
    co_return launched;
}
