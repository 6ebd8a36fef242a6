#include "log/log_records.h"
#include "platform/platform.h"
#include "server/server_process.h"
#include "validator/server_files.h"

#include "support/await.h"
#include "support/config_status.h"
#include "support/files.h"
#include "support/planted.h"
#include "support/process_end.h"
#include "support/stand_in_server.h"
#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/validator_double.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroNetworkReply>
#include <QCoroTask>

using namespace fixture;

class TestServerFiles : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void logsFileIsCreatedOnceAndLeftAlone()
    {
        TempHome home;
        QVERIFY(!QFileInfo::exists(home.dataFolder()));
        const auto created = await(getLogsFile());
        QVERIFY2(bool(created), qPrintable(created.error()));
        QCOMPARE(QDir::fromNativeSeparators(*created), home.logFile());
        QCOMPARE(QFileInfo(home.logFile()).size(), 0);

        QVERIFY(writeFile(home.logFile(), "\nLog: earlier run"));
        const auto again = await(getLogsFile());
        QCOMPARE(*again, *created);
        QCOMPARE(readAll(home.logFile()), QByteArray("\nLog: earlier run"));
    }

    void logsFileFailsWhereItsFolderCannotBe()
    {
        TempHome home;
        QVERIFY(QDir().mkpath(home.dataFolder()));
        QVERIFY(writeFile(home.dataFolder() + u"/logs"_qs, "a file where the folder should be"));
        const auto result = await(getLogsFile());
        QVERIFY(!result);
        QVERIFY(!result.error().isEmpty());
    }

    // Something planted at the log's name takes no record: a link's target keeps its bytes,
    // a FIFO holds no record (and the event loop) waiting for a reader, a folder or a device
    // fails the record at once, saying what it found.
    void logRecordIsNotWrittenThrough_data()
    {
        QTest::addColumn<Planted>("kind");
        forEachPlanted([](const char *name, Planted kind) { QTest::newRow(name) << kind; });
    }
    void logRecordIsNotWrittenThrough()
    {
        QFETCH(Planted, kind);
        TempHome home;
        PlantedFile planted(kind, home.logFile());
        QString why;
        if (!planted.plant(why))
            QSKIP(qPrintable(why));

        const auto found = await(getLogsFile());
        const auto written = found
                                 ? appendLogRecord(*found, logUpdateErrorPrefix, u"a record"_qs, {})
                                 : Result<void>(Failure(found.error()));

        QVERIFY2(!planted.hadToUnblock(), "the record waited on the FIFO for a reader");
        QVERIFY(!written);
        QCOMPARE(written.error(), u"%1 is in the file's place: %2"_qs.arg(
                                      plantedWord(kind), QDir::toNativeSeparators(home.logFile())));
        QVERIFY(planted.outsideUntouched());
    }

    void executablePathCreatesNothing()
    {
        TempHome home;
        const auto path = await(getServerExecutablePath());
        QCOMPARE(QDir::fromNativeSeparators(*path), home.executable());
        QVERIFY(!QFileInfo::exists(home.firstFolderOfThePanels()));
    }

    // The panel keeps its files in the user's Documents whatever the environment says; the
    // service in the folder that systemd hands its unit (the first, when the unit names
    // several), else in the machine's own; on Windows in ProgramData. The executable and
    // the log lie directly in it.
    void dataFolderIsItsOwners_data()
    {
        QTest::addColumn<DataFolderOwner>("owner");
        QTest::addColumn<QByteArray>("stateDirectory"); // null: unset
        QTest::addColumn<QString>("expected");          // empty: the user's own
        QTest::newRow("the panel's, systemd's folder set")
            << DataFolderOwner::User << QByteArray("/srv/state") << QString();
#ifdef Q_OS_WIN
        QTest::newRow("the service's")
            << DataFolderOwner::Service << QByteArray()
            << qEnvironmentVariable("ProgramData") + u"\\Ardelo\\Validator"_qs;
#else
        QTest::newRow("the service's, systemd's folder")
            << DataFolderOwner::Service << QByteArray("/srv/state") << u"/srv/state"_qs;
        QTest::newRow("the service's, several folders")
            << DataFolderOwner::Service << QByteArray("/srv/state:/srv/other") << u"/srv/state"_qs;
        QTest::newRow("the service's, outside systemd")
            << DataFolderOwner::Service << QByteArray() << u"/var/lib/ardelo-validator"_qs;
        QTest::newRow("the service's, an empty folder named")
            << DataFolderOwner::Service << QByteArray("") << u"/var/lib/ardelo-validator"_qs;
#endif
    }
    void dataFolderIsItsOwners()
    {
        QFETCH(DataFolderOwner, owner);
        QFETCH(QByteArray, stateDirectory);
        QFETCH(QString, expected);
        TempHome home;
        const QByteArray saved = qgetenv("STATE_DIRECTORY");
        const bool wasSet = qEnvironmentVariableIsSet("STATE_DIRECTORY");
        if (stateDirectory.isNull())
            qunsetenv("STATE_DIRECTORY");
        else
            qputenv("STATE_DIRECTORY", stateDirectory);
        useDataFolderOf(owner);
        const auto folder = serverDataFolder();
        const auto executable = await(getServerExecutablePath());
        useDataFolderOf(DataFolderOwner::User);
        if (wasSet)
            qputenv("STATE_DIRECTORY", saved);
        else
            qunsetenv("STATE_DIRECTORY");

        if (expected.isEmpty())
            expected = home.dataFolder();
        QVERIFY2(bool(folder), qPrintable(folder.error()));
        QCOMPARE(QDir::fromNativeSeparators(*folder), QDir::fromNativeSeparators(expected));
        QCOMPARE(QDir::fromNativeSeparators(*executable),
                 QDir(QDir::fromNativeSeparators(expected)).filePath(u"Kestavo.exe"_qs));
    }

    // The routes of a launched server, against a real process whose chunks are known. The
    // chunks are read in the system's code page: the rows about UTF-8's own bytes run only
    // where that is UTF-8.
    void outputChunksBecomeRecords_data()
    {
        QTest::addColumn<QByteArray>("steps");
        QTest::addColumn<QByteArray>("appended");
        QTest::addColumn<bool>("utf8Only");
        QTest::newRow("stdout then stderr") << QByteArray("out a\nsleep 300\nerr b\\r\\n\n")
                                            << QByteArray("\nLog: a\nError: b\r\n") << false;
        QTest::newRow("two lines, one chunk") << QByteArray("out one\\r\\ntwo\\r\\n\n")
                                              << QByteArray("\nLog: one\r\ntwo\r\n") << false;
        const QByteArray nandu = "\xc3\xb1"
                                 "and\xc3\xba";
        QTest::newRow("non-ASCII text becomes UTF-8")
            << "err " + inCodePage(QString::fromUtf8(nandu)) + "\\r\\n\n"
            << "\nError: " + nandu + "\r\n"
            << false;
        QTest::newRow("invalid bytes become replacement characters")
            << QByteArray("out a\\xffb\n")
            << QByteArray("\nLog: a\xef\xbf\xbd"
                          "b")
            << true;
        QTest::newRow("a byte-order mark is kept")
            << QByteArray("out \\xef\\xbb\\xbfx\n") << QByteArray("\nLog: \xef\xbb\xbfx") << true;
    }
    void outputChunksBecomeRecords()
    {
        QFETCH(QByteArray, steps);
        QFETCH(QByteArray, appended);
        QFETCH(bool, utf8Only);
        if (utf8Only && !codePageIsUtf8())
            QSKIP("the system's code page is not UTF-8");
        QTemporaryDir dir;
        const QString log = dir.filePath(u"Kestavo.log"_qs);
        QVERIFY(writeFile(log, "\nLog: earlier"));
        const StandIn server(dir, steps);
        QVERIFY(!server.path().isEmpty());
        const auto launched = await(launchServerProcess(server.path(), dir.path(), log));
        QVERIFY2(bool(launched), qPrintable(launched.error()));
        QTRY_VERIFY((*launched)->hasEnded());
        QCOMPARE(readAll(log), "\nLog: earlier" + appended);
    }

    void deletedLogComesBackWithTheNextRecord()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(u"Kestavo.log"_qs);
        const StandIn server(dir, "out first\nwait go\nout second\n");
        QVERIFY(!server.path().isEmpty());
        const auto launched = await(launchServerProcess(server.path(), dir.path(), log));
        QVERIFY(bool(launched));
        QTRY_COMPARE(readAll(log), QByteArray("\nLog: first"));
        QVERIFY(QFile::remove(log));
        QVERIFY(writeFile(dir.filePath(u"go"_qs), {}));
        QTRY_VERIFY((*launched)->hasEnded());
        QCOMPARE(readAll(log), QByteArray("\nLog: second"));
    }

    void launchRunsInTheWorkingDirectoryWithNoArguments()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(u"with blanks/ardelo"_qs);
        QVERIFY(QDir().mkpath(folder));
        const QString log = dir.filePath(u"Kestavo.log"_qs);
        // Its standard input is looked at only once the launch has run its course: a read
        // would return at once on a closed input or the null device, and waits on an open pipe.
        const StandIn server(dir, "where\nwait go\ninput\n");
        QVERIFY(!server.path().isEmpty());
        const auto launched = await(launchServerProcess(server.path(), folder, log));
        QVERIFY(bool(launched));
        QTRY_COMPARE(readAll(log), "\nLog: " + folder.toUtf8() + "|0");
        QVERIFY(writeFile(folder + u"/go"_qs, {}));
        QTRY_VERIFY((*launched)->hasEnded());
        QCOMPARE(readAll(log), "\nLog: " + folder.toUtf8() + "|0\nLog:  input open");
    }

    void serverOutlivesThePanel()
    {
        QTemporaryDir dir;
        const QString marker = dir.filePath(u"alive"_qs);
        // It answers a sign given only once the panel has gone.
        const StandIn server(dir, "wait go\ntouch alive\n");
        QVERIFY(!server.path().isEmpty());
        QProcess panel;
        panel.start(QStringLiteral(LAUNCH_AND_EXIT_PATH),
                    {server.path(), dir.path(), dir.filePath(u"Kestavo.log"_qs)});
        QVERIFY(waitForEnd(panel, fixture::scaledTimeout(20000)));
        QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
        QCOMPARE(panel.exitCode(), 0);
        QVERIFY2(!panel.readAllStandardError().contains("LeakSanitizer"), "leak reported at exit");
        QVERIFY(writeFile(dir.filePath(u"go"_qs), {}));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(marker), fixture::scaledTimeout(10000));
    }

    // Once the panel has gone, a server that keeps printing writes into pipes that nobody
    // reads. The double is told to keep the signal disposition the panel gave it, so only
    // the panel's launch decides whether that write ends it.
    void printingServerOutlivesThePanel()
    {
        TempHome home;
        QVERIFY(installDouble(home, "tick_ms=50\nsigpipe=inherit\n"));
        QProcess panel;
        panel.start(QStringLiteral(LAUNCH_AND_EXIT_PATH),
                    {home.executable(), home.dataFolder(), home.logFile()});
        QVERIFY(waitForEnd(panel, fixture::scaledTimeout(20000)));
        QCOMPARE(panel.exitCode(), 0);

        // From the second tick after this on, each tick printed on both streams after the
        // panel had gone; a write that ended the server would have stopped the count.
        const qint64 ticksAtExit = doubleStats(home.dataFolder()).value(u"ticks"_qs).toInteger();
        QTRY_VERIFY_WITH_TIMEOUT(doubleStats(home.dataFolder()).value(u"ticks"_qs).toInteger() >=
                                         ticksAtExit + 3 ||
                                     !kestavoRunning(),
                                 fixture::scaledTimeout(30000));
        const bool running = kestavoRunning();
        const int status = configStatus();
        QCoro::waitFor(platform::killProcessesNamed(QStringLiteral("Kestavo.exe")));
        QVERIFY2(running, "the server ended after the panel had exited");
        QCOMPARE(status, 200);
    }
};

QTEST_GUILESS_MAIN(TestServerFiles)
#include "test_server_files.moc"
