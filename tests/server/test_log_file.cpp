#include "log/log_file.h"
#include "log/log_records.h"
#include "server/server_process.h"
#include "validator/server_files.h"

#include "support/files.h"
#include "support/log_records.h"
#include "support/process_end.h"
#include "support/stand_in_server.h"
#include "support/timeouts.h"
#include "support/validator_double.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace fixture;

namespace {

// The log's files from the oldest backup to the live file: read in this order they hold
// every record.
QStringList filesInOrder(const QString &log, int backups)
{
    QStringList files;
    for (int number = backups; number >= 1; --number)
        if (QFileInfo::exists(log + u'.' + QString::number(number)))
            files.append(log + u'.' + QString::number(number));
    files.append(log);
    return files;
}

QByteArray reassembled(const QString &log, int backups)
{
    QByteArray all;
    for (const QString &file : filesInOrder(log, backups))
        all += readAll(file);
    return all;
}

// The texts of a log's "Log: " and "Error: " records, each stream's joined, and how many
// records there were. Good for output in which no line begins like a record.
struct Streams
{
    QByteArray out;
    QByteArray err;
    int records = 0;
};
Streams streamsOf(const QByteArray &log)
{
    Streams streams;
    QByteArray *current = nullptr;
    qsizetype from = 0;
    for (qsizetype at = 0; at <= log.size(); at = log.indexOf('\n', at + 1)) {
        if (at < 0)
            at = log.size();
        const QByteArrayView rest = QByteArrayView(log).sliced(at);
        const bool out = rest.startsWith("\nLog: ");
        if (!out && !rest.startsWith("\nError: ") && at < log.size())
            continue;
        if (current)
            current->append(QByteArrayView(log).sliced(from, at - from));
        if (at == log.size())
            break;
        ++streams.records;
        current = out ? &streams.out : &streams.err;
        from = at + (out ? 6 : 8);
    }
    return streams;
}

// A system tool run to its end; its failure as text, or nothing.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!fixture::waitForEnd(tool, fixture::scaledTimeout(30000)))
        return program + QStringLiteral(" did not finish");
    if (tool.error() == QProcess::FailedToStart)
        return program + QStringLiteral(": ") + tool.errorString();
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return program + QStringLiteral(": ") + QString::fromLocal8Bit(tool.readAll()).trimmed();
    return {};
}

// The messages of the "ardelo.server" category that match a pattern, counted while it lives.
class ServerMessages final
{
public:
    explicit ServerMessages(QString pattern)
    {
        s_pattern = QRegularExpression(std::move(pattern));
        s_count = 0;
        m_previous = qInstallMessageHandler(&ServerMessages::handle);
        s_previous = m_previous;
    }
    ~ServerMessages() { qInstallMessageHandler(m_previous); }
    int count() const { return s_count; }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (context.category && QByteArrayView(context.category) == "ardelo.server" &&
            s_pattern.match(text).hasMatch())
            ++s_count;
        s_previous(type, context, text);
    }
    static inline QRegularExpression s_pattern;
    static inline int s_count = 0;
    static inline QtMessageHandler s_previous = nullptr;
    QtMessageHandler m_previous;
};

} // namespace

class TestLogFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Records of the panel's own against a log of 40 bytes with two backups; each row is
    // what the files hold, the oldest first, after the records.
    void rotatesBeforeARecordWouldPassTheLimit_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QList<QByteArray>>("files");
        const QByteArray old = "\nLog: " + QByteArray(20, 'o'); // 26 bytes
        QTest::newRow("a record that exactly fits")
            << old << QStringList{u"123456"_qs} << QList<QByteArray>{old + "\nError: 123456"};
        QTest::newRow("one byte past the limit")
            << old << QStringList{u"1234567"_qs} << QList<QByteArray>{old, "\nError: 1234567"};
        QTest::newRow("larger than the limit, in a file of its own")
            << old << QStringList{QString(50, u'x'), u"next"_qs}
            << QList<QByteArray>{old, "\nError: " + QByteArray(50, 'x'), "\nError: next"};
        QTest::newRow("larger than the limit, into an empty log")
            << QByteArray() << QStringList{QString(50, u'x')}
            << QList<QByteArray>{"\nError: " + QByteArray(50, 'x')};
        QTest::newRow("the oldest goes")
            << old << QStringList{QString(30, u'a'), QString(30, u'b'), QString(30, u'c')}
            << QList<QByteArray>{"\nError: " + QByteArray(30, 'a'),
                                 "\nError: " + QByteArray(30, 'b'),
                                 "\nError: " + QByteArray(30, 'c')};
    }
    void rotatesBeforeARecordWouldPassTheLimit()
    {
        QFETCH(QByteArray, before);
        QFETCH(QStringList, texts);
        QFETCH(QList<QByteArray>, files);
        QTemporaryDir dir;
        const QString log = dir.filePath(u"Kestavo.log"_qs);
        QVERIFY(writeFile(log, before));
        const LogLimits limits{40, 2};
        for (const QString &text : texts)
            QVERIFY(appendLogRecord(log, u"Error: "_qs, text, limits));
        const QStringList names = filesInOrder(log, limits.backups);
        QCOMPARE(names.size(), files.size());
        for (qsizetype at = 0; at < names.size(); ++at)
            QCOMPARE(readAll(names[at]), files[at]);
    }

    // Five rotations in a row with five backups keep every record; a sixth loses the oldest.
    void fiveRotationsInARow()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(u"Kestavo.log"_qs);
        const LogLimits limits{20, 5};
        QByteArray expected;
        for (int number = 0; number <= 5; ++number) {
            const QString text = u"record %1 ....."_qs.arg(number); // 15 bytes + 6 of head
            QVERIFY(appendLogRecord(log, u"Log: "_qs, text, limits));
            expected += "\nLog: " + text.toUtf8();
        }
        QCOMPARE(filesInOrder(log, limits.backups).size(), 6);
        QCOMPARE(reassembled(log, limits.backups), expected);
        QCOMPARE(readAll(log + u".5"_qs), QByteArray("\nLog: record 0 ....."));

        QVERIFY(appendLogRecord(log, u"Log: "_qs, u"record 6 ....."_qs, limits));
        QCOMPARE(readAll(log + u".5"_qs), QByteArray("\nLog: record 1 ....."));
        QCOMPARE(readAll(log), QByteArray("\nLog: record 6 ....."));
    }

    // A directory where the oldest backup goes cannot be deleted: the log is not rotated,
    // the records go on into it, the failure is told once, and the next record after the
    // way is clear rotates it.
    void aRotationThatFailsIsTriedAgain()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(u"Kestavo.log"_qs);
        const LogLimits limits{20, 2};
        QVERIFY(writeFile(log + u".1"_qs, "\nLog: backup"));
        QVERIFY(writeFile(log + u".2/in the way"_qs, "a folder that is not empty"));
        QVERIFY(writeFile(log, "\nLog: 0123456789"));

        ServerMessages told(u"cannot be rotated"_qs);
        QVERIFY(appendLogRecord(log, u"Log: "_qs, u"first"_qs, limits));
        QVERIFY(appendLogRecord(log, u"Log: "_qs, u"second"_qs, limits));
        QCOMPARE(told.count(), 1);
        QCOMPARE(readAll(log), QByteArray("\nLog: 0123456789\nLog: first\nLog: second"));
        QCOMPARE(readAll(log + u".1"_qs), QByteArray("\nLog: backup"));

        QVERIFY(QDir(log + u".2"_qs).removeRecursively());
        QVERIFY(appendLogRecord(log, u"Log: "_qs, u"third"_qs, limits));
        QCOMPARE(readAll(log + u".2"_qs), QByteArray("\nLog: backup"));
        QCOMPARE(readAll(log + u".1"_qs), QByteArray("\nLog: 0123456789\nLog: first\nLog: second"));
        QCOMPARE(readAll(log), QByteArray("\nLog: third"));
    }

    // A flood on both streams through a log of 256 KiB: every file begins with a record and
    // stays within the limit, and read in order they give every byte the double wrote.
    void floodReassemblesAcrossTheFiles()
    {
        QTemporaryDir dir;
        const qint64 stdoutBytes = 6 << 20;
        const qint64 stderrBytes = 2 << 20;
        QVERIFY(writeFile(dir.filePath(u"kestavo-double.conf"_qs),
                          "flood_bytes=" + QByteArray::number(stdoutBytes) +
                              "\nflood_stderr_bytes=" + QByteArray::number(stderrBytes) +
                              "\nflood_exit=1\nmode=not-listening\n"));
        const QString log = dir.filePath(u"Kestavo.log"_qs);
        const LogLimits limits{256 * 1024, 1000};
        const auto launched = await(
            launchServerProcess(QStringLiteral(KESTAVO_DOUBLE_PATH), dir.path(), log, limits));
        QVERIFY(bool(launched));
        QTRY_VERIFY_WITH_TIMEOUT((*launched)->hasEnded(), fixture::scaledTimeout(120000));

        const QStringList files = filesInOrder(log, limits.backups);
        QStringList sizes;
        for (const QString &file : files)
            sizes << QString::number(QFileInfo(file).size());
        // A read takes at most a pipe's 1 MiB on Linux, so the 8 MiB come in more than 8
        // records; Windows' pipe reader may hand over a stream's whole flood at once, one
        // record (in a file of its own) for each stream.
        QVERIFY2(files.size() > (fixture::pipeReadsAreBounded() ? 8 : 1),
                 qPrintable(u"file sizes: "_qs + sizes.join(u", "_qs)));
        for (const QString &file : files) {
            const QByteArray bytes = readAll(file);
            QVERIFY2(bytes.startsWith("\nLog: ") || bytes.startsWith("\nError: "),
                     qPrintable(file));
            // Only a single record may pass the limit, in a file of its own.
            if (bytes.size() > limits.maxBytes)
                QCOMPARE(streamsOf(bytes).records, 1);
        }
        const Streams streams = streamsOf(reassembled(log, limits.backups));
        const QByteArray &out = streams.out;
        const QByteArray &err = streams.err;
        const QJsonObject stats = doubleStats(dir.path());
        QCOMPARE(out.size(), stats.value(u"stdoutBytes"_qs).toInteger());
        QCOMPARE(err.size(), stats.value(u"stderrBytes"_qs).toInteger());
        const QByteArray line =
            "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n";
        const auto isFlood = [&line](const QByteArray &stream, qint64 floodBytes) {
            const QByteArrayView flood = QByteArrayView(stream).last(floodBytes);
            for (qsizetype at = 0; at < flood.size(); at += line.size())
                if (flood.sliced(at, std::min(line.size(), flood.size() - at)) !=
                    QByteArrayView(line).first(std::min(line.size(), flood.size() - at)))
                    return false;
            return true;
        };
        QVERIFY(isFlood(out, stdoutBytes));
        QVERIFY(isFlood(err, stderrBytes));
        QVERIFY(out.startsWith("Kestavo double started"));
        QVERIFY(err.startsWith("[stderr] diagnostics on standard error"));
    }

    // A record that the disk fills up in the middle of is cut back out of the file: the
    // log's last page has room for a part of it, and the disk none for the rest.
    void aRecordCutShortLeavesNoPieceOfIt()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"logs"_qs);
        QVERIFY(QDir().mkpath(folder));
        if (const QString failed = run(u"mount"_qs, {u"-t"_qs, u"tmpfs"_qs, u"-o"_qs,
                                                     u"size=64k"_qs, u"tmpfs"_qs, folder});
            !failed.isEmpty())
            QSKIP(qPrintable(u"a tmpfs cannot be mounted here: "_qs + failed));
        const auto unmount = qScopeGuard([&] { run(u"umount"_qs, {folder}); });
        const QString log = folder + u"/Kestavo.log"_qs;
        QVERIFY(writeFile(log, "\nLog: before"));
        QFile filler(folder + u"/filler"_qs);
        QVERIFY(filler.open(QIODevice::WriteOnly));
        while (filler.write(QByteArray(4096, 'f')) == 4096 && filler.flush()) {
        }
        filler.close();

        const auto lost = appendLogRecord(log, u"Log: "_qs, QString(8192, u'x'), LogLimits{});
        QVERIFY(!lost);
        QVERIFY2(lost.error().startsWith(u"No space left on device: "_qs),
                 qPrintable(lost.error()));
        QCOMPARE(readAll(log), QByteArray("\nLog: before"));
    }

    // Output that cannot be written is counted while the server goes on printing (more
    // than a pipe holds, so a panel that stopped reading would stall it), and the first
    // record written again is preceded by one that tells how much was lost and why.
    void lostOutputIsToldByTheNextRecord_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("disk full") << u"full"_qs << u"No space left on device"_qs;
        QTest::newRow("read-only folder") << u"read-only"_qs << u"Read-only file system"_qs;
        QTest::newRow("folder gone") << u"gone"_qs << missingFolderReason();
    }
    void lostOutputIsToldByTheNextRecord()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"logs"_qs);
        const QString log = folder + u"/Kestavo.log"_qs;
        QVERIFY(QDir().mkpath(folder));
        // Made before the mounts, so that it empties the folder only once they are gone.
        const StandIn server(dir, "out first\n"
                                  "wait broken\n"
                                  "fill out 262144 o 4096\n"
                                  "fill err 102400 e 4096\n"
                                  "touch printed\n"
                                  "wait mended\n"
                                  "err after\n");
        QVERIFY(!server.path().isEmpty());
        std::function<QString()> mend;
        if (kind == u"full"_qs) {
            if (const QString failed = run(u"mount"_qs, {u"-t"_qs, u"tmpfs"_qs, u"-o"_qs,
                                                         u"size=256k"_qs, u"tmpfs"_qs, folder});
                !failed.isEmpty())
                QSKIP(qPrintable(u"a tmpfs cannot be mounted here: "_qs + failed));
        } else if (kind == u"read-only"_qs) {
            if (const QString failed = run(u"mount"_qs, {u"--bind"_qs, folder, folder});
                !failed.isEmpty())
                QSKIP(qPrintable(u"a folder cannot be mounted here: "_qs + failed));
        }
        const auto unmount = qScopeGuard([&] {
            if (kind != u"gone"_qs)
                run(u"umount"_qs, {folder});
        });
        // The log fills its first page exactly, so that on the full disk no record finds
        // room in a page the file already has.
        const QByteArray earlier = "\nLog: " + QByteArray(4096 - 6 - 11, 'p');
        QVERIFY(writeFile(log, earlier));

        const qint64 lost = 256 * 1024 + 100 * 1024;
        const auto launched =
            await(launchServerProcess(server.path(), dir.path(), log, LogLimits{}));
        QVERIFY(bool(launched));
        QTRY_COMPARE(readAll(log), earlier + "\nLog: first");

        if (kind == u"full"_qs) {
            // Every page taken: the next record finds no room, or room for a part of it.
            QFile filler(folder + u"/filler"_qs);
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'f');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
            filler.close();
            mend = [&] { return QFile::remove(folder + u"/filler"_qs) ? QString() : u"filler"_qs; };
        } else if (kind == u"read-only"_qs) {
            QCOMPARE(run(u"mount"_qs, {u"-o"_qs, u"remount,bind,ro"_qs, folder}), QString());
            mend = [&] { return run(u"umount"_qs, {folder}); };
        } else {
            QVERIFY(QDir(folder).removeRecursively());
            mend = [&] { return QDir().mkpath(folder) ? QString() : u"mkpath"_qs; };
        }
        QVERIFY(writeFile(dir.filePath(u"broken"_qs), {}));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(dir.filePath(u"printed"_qs)),
                                 fixture::scaledTimeout(30000));
        QTRY_COMPARE(LogWriter::forPath(log).lostBytes(), lost);
        QVERIFY(!(*launched)->hasEnded());

        QCOMPARE(mend(), QString());
        QVERIFY(writeFile(dir.filePath(u"mended"_qs), {}));
        QTRY_VERIFY((*launched)->hasEnded());
        const QByteArray before = kind == u"gone"_qs ? QByteArray() : earlier + "\nLog: first";
        const QString path = QDir::toNativeSeparators(log);
        QCOMPARE(readAll(log),
                 before + "\nError: " + QByteArray::number(lost) +
                     " bytes of the validator's output could not be written to the log: " +
                     reason.toUtf8() + ": " + path.toUtf8() + "\nError: after");
        QCOMPARE(LogWriter::forPath(log).lostBytes(), 0);
    }
};

QTEST_GUILESS_MAIN(TestLogFile)
#include "test_log_file.moc"
