// Server control on Windows, as Wine runs it: the data folder in the known Documents folder,
// the stop through taskkill, the start with its icacls step, and updates that move the
// download over the executable with MoveFileEx, whole or killed half-way. The update
// service is the double that scripts/windows.sh serves on the build's address, publishing
// the Windows validator double from the folder ARDELO_TEST_SERVED.

#include "install/background_fetch.h"
#include "install/signature.h"
#include "install/update.h"
#include "log/log_file.h"
#include "log/log_records.h"
#include "platform/platform.h"
#include "platform/process_runner.h"
#include "server/start.h"
#include "validator/server_files.h"
#include "validator/stop.h"

#include "support/await.h"
#include "support/config_status.h"
#include "support/files.h"
#include "support/log_records.h"
#include "support/notices.h"
#include "support/planted.h"
#include "support/process_end.h"
#include "support/timeouts.h"
#include "support/validator_double.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QCoroNetworkReply>
#include <QCoroTask>

#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <windows.h>

using namespace fixture;

namespace {

QString documents()
{
    return QDir::fromNativeSeparators(qEnvironmentVariable("USERPROFILE")) + u"/Documents"_qs;
}
QString dataFolder()
{
    return documents() + u"/ardelo"_qs;
}
QString executable()
{
    return dataFolder() + u"/Kestavo.exe"_qs;
}
QString servedFolder()
{
    return QDir::fromNativeSeparators(qEnvironmentVariable("ARDELO_TEST_SERVED"));
}
QString served(const QString &name)
{
    return servedFolder() + u'/' + name;
}

// What an update leaves in the data folder over a build without a signature.
QStringList installedPair()
{
    return {u"Kestavo.exe"_qs, u"Kestavo.exe.minisig"_qs};
}

// The texts of the notices that `work` gives the recorder it is handed.
QStringList toastsWhile(const std::function<void(Notifier notifier)> &work)
{
    fixture::NoticeRecorder recorder;
    work(recorder.notifier());
    QStringList texts;
    for (const fixture::Notice &notice : recorder.notices)
        texts << notice.text;
    return texts;
}

} // namespace

class TestWindowsServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(initCrypto());
        QVERIFY2(QFileInfo::exists(served(u"KestavoWindows"_qs)), "ARDELO_TEST_SERVED is not set");
    }
    void init()
    {
        QCoro::waitFor(stopServer());
        QDir(dataFolder()).removeRecursively();
        writeFile(served(u"faults.txt"_qs), {});
    }
    void cleanup() { init(); }

    void dataFolderIsInTheKnownDocumentsFolder()
    {
        const auto folder = platform::documentsFolder();
        QVERIFY(folder);
        QCOMPARE(QDir::fromNativeSeparators(*folder), documents());
        const auto path = await(getServerExecutablePath());
        QVERIFY(path);
        QCOMPARE(QFileInfo(*path), QFileInfo(executable()));

        const auto log = await(getLogsFile());
        QVERIFY(log);
        QCOMPARE(QFileInfo(*log), QFileInfo(dataFolder() + u"/logs/Kestavo.log"_qs));
        QVERIFY(appendLogRecord(*log, logOutputPrefix, u"Configuración ñ"_qs));
        QCOMPARE(readAll(*log), QByteArray("\nLog: Configuraci\xc3\xb3n \xc3\xb1"));
    }

    void stopEndsEveryKestavoAndNothingElse()
    {
        QTemporaryDir folder;
        const QString other = folder.filePath(u"Other.exe"_qs);
        QVERIFY(QFile::copy(QStringLiteral(KESTAVO_DOUBLE_PATH), other));
        std::vector<std::unique_ptr<QProcess>> servers;
        // Not listening, so that the copies do not contend for the port.
        servers.push_back(startDouble(folder.path(), u"not-listening"_qs));
        servers.push_back(startDouble(folder.path(), u"not-listening"_qs));
        // The one that answers on the port: its answer after the stop shows it was spared.
        const auto bystander = startDouble(folder.path(), u"ok"_qs, other);
        for (const auto &process : servers)
            QVERIFY(process->waitForStarted(fixture::scaledTimeout(30000)));
        QVERIFY(bystander->waitForStarted(fixture::scaledTimeout(30000)));
        QTRY_COMPARE_WITH_TIMEOUT(configStatus(), 200, fixture::scaledTimeout(30000));

        QCoro::waitFor(stopServer());
        for (const auto &process : servers)
            QTRY_COMPARE_WITH_TIMEOUT(process->state(), QProcess::NotRunning,
                                      fixture::scaledTimeout(30000));
        QCOMPARE(configStatus(), 200);
        QCOMPARE(bystander->state(), QProcess::Running);
        bystander->kill();
        QVERIFY(waitForEnd(*bystander, fixture::scaledTimeout(30000)));
        // Nothing left to end: taskkill fails, and a stop still completes.
        QVERIFY(!fixture::await(
            platform::runTool(u"taskkill"_qs, {u"/IM"_qs, u"Kestavo.exe"_qs, u"/F"_qs})));
        QCoro::waitFor(stopServer());
    }

    void replaceMovesOverTheOldFile()
    {
        QVERIFY(writeFile(executable(), "old build"));
        const QString download = executable() + u".download"_qs;
        QVERIFY(writeFile(download, "new build"));
        const auto moved = QCoro::waitFor(platform::replaceFileDurably(download, executable()));
        QVERIFY2(moved, qPrintable(moved.error()));
        QCOMPARE(readAll(executable()), QByteArray("new build"));
        QVERIFY(!QFileInfo::exists(download));
        const auto again = QCoro::waitFor(platform::replaceFileDurably(download, executable()));
        QVERIFY(!again);
        QVERIFY(!again.error().isEmpty());
    }

    void replaceWaitsForALockedExecutable_data()
    {
        QTest::addColumn<int>("heldMs"); // how long the executable stays open, -1 for ever
        QTest::addColumn<bool>("replaced");
        QTest::newRow("let go after 700 ms") << 700 << true;
        QTest::newRow("never let go") << -1 << false;
    }
    void replaceWaitsForALockedExecutable()
    {
        // Held open without sharing, as a server that taskkill has just ended holds it.
        QFETCH(int, heldMs);
        QFETCH(bool, replaced);
        QVERIFY(writeFile(executable(), "old build"));
        const QString download = executable() + u".download"_qs;
        QVERIFY(writeFile(download, "new build"));
        const std::wstring path = QDir::toNativeSeparators(executable()).toStdWString();
        HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
        if (heldMs >= 0)
            QTimer::singleShot(heldMs, [&held] {
                CloseHandle(held);
                held = INVALID_HANDLE_VALUE;
            });
        const auto result = QCoro::waitFor(platform::replaceFileDurably(download, executable()));
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
        QCOMPARE(bool(result), replaced);
        QCOMPARE(readAll(executable()),
                 replaced ? QByteArray("new build") : QByteArray("old build"));
        QVERIFY(replaced || !result.error().isEmpty());
        QFile::remove(download);
    }

    void startRunsTheValidatorInTheDataFolder()
    {
        // Installed already and as new as the published build: the start needs no update.
        QVERIFY(QDir().mkpath(dataFolder()));
        QVERIFY(QFile::copy(served(u"KestavoWindows"_qs), executable()));
        QFile file(executable());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTimeUtc().addDays(1),
                                 QFileDevice::FileModificationTime));
        file.close();
        bool started = false;
        const QStringList toasts = toastsWhile(
            [&](Notifier notifier) { started = QCoro::waitFor(startServer(notifier)); });
        QVERIFY2(started, qPrintable(toasts.join(u" | ")));
        QCOMPARE(toasts, (QStringList{u"Iniciano validador..."_qs, u"Validador iniciado"_qs}));
        QCOMPARE(configStatus(), 200);
        QTRY_VERIFY_WITH_TIMEOUT(
            readAll(dataFolder() + u"/logs/Kestavo.log"_qs)
                .contains((u"\nLog: Kestavo double started in "_qs + dataFolder()).toUtf8()),
            fixture::scaledTimeout(10000));
        QVERIFY(readAll(dataFolder() + u"/logs/Kestavo.log"_qs).contains("\nError: [stderr] "));

        // The rights step: icacls runs on the executable and the start goes on whatever it
        // did (Wine's icacls accepts the arguments and changes nothing).
        const auto rights =
            fixture::await(platform::runTool(u"icacls"_qs, {QDir::toNativeSeparators(executable()),
                                                            u"/grant:r"_qs, u"*S-1-1-0:(RX)"_qs}));
        qInfo("icacls: %s", rights ? "exit status 0" : qPrintable(rights.error()));

        QCoro::waitFor(stopServer());
        QTRY_COMPARE_WITH_TIMEOUT(configStatus(), 0, fixture::scaledTimeout(30000));
    }

    void updateReplacesTheOldExecutable_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::newRow("over an old build") << true;
        QTest::newRow("first install") << false;
    }
    void updateReplacesTheOldExecutable()
    {
        QFETCH(bool, installed);
        if (installed)
            QVERIFY(writeFile(executable(), "old build"));
        bool updated = false;
        const QStringList toasts =
            toastsWhile([&](Notifier notifier) { updated = QCoro::waitFor(updateApp(notifier)); });
        QVERIFY2(updated, qPrintable(toasts.join(u" | ")));
        QCOMPARE(sha256Of(executable()), sha256Of(served(u"KestavoWindows"_qs)));
        // The accepted signature beside it; a build without one is not kept as the previous.
        QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), installedPair());
        QCOMPARE(readAll(executable() + u".minisig"_qs),
                 readAll(served(u"KestavoWindows.minisig"_qs)));

        // Over a build that verifies, the update keeps it to go back to, with its signature.
        const QByteArray signature = readAll(executable() + u".minisig"_qs);
        const QStringList again =
            toastsWhile([&](Notifier notifier) { updated = QCoro::waitFor(updateApp(notifier)); });
        QVERIFY2(updated, qPrintable(again.join(u" | ")));
        const QStringList kept{u"Kestavo.exe.previous"_qs, u"Kestavo.exe.previous.minisig"_qs,
                               u"Kestavo.exe.untried"_qs};
        QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), installedPair() + kept);
        QCOMPARE(sha256Of(executable() + u".previous"_qs), sha256Of(served(u"KestavoWindows"_qs)));
        QCOMPARE(readAll(executable() + u".previous.minisig"_qs), signature);
    }

    void killedUpdateKeepsTheOldExecutable()
    {
        QVERIFY(writeFile(executable(), "old build"));
        // The download stops half-way, so the update is caught with its download open.
        const qint64 size = QFileInfo(served(u"KestavoWindows"_qs)).size();
        QVERIFY(writeFile(served(u"faults.txt"_qs),
                          "KestavoWindows stall " + QByteArray::number(size / 2) + '\n'));
        const QStringList arguments{
            UpdateSettings::fromBuild().updateBaseUrl.toString(),
            QString::fromLatin1(UpdateSettings::fromBuild().updatePublicKey)};
        QProcess runner;
        runner.setProcessChannelMode(QProcess::ForwardedChannels);
        runner.start(QStringLiteral(UPDATE_RUNNER), arguments);
        QVERIFY(runner.waitForStarted(fixture::scaledTimeout(30000)));
        QTRY_VERIFY_WITH_TIMEOUT(QDir(dataFolder()).entryList(QDir::Files).size() == 2,
                                 fixture::scaledTimeout(60000));
        runner.kill();
        QVERIFY(waitForEnd(runner, fixture::scaledTimeout(30000)));
        QCOMPARE(readAll(executable()), QByteArray("old build"));

        // What the killed update left behind does not keep the next one from succeeding.
        QVERIFY(writeFile(served(u"faults.txt"_qs), {}));
        QProcess again;
        again.setProcessChannelMode(QProcess::ForwardedChannels);
        again.start(QStringLiteral(UPDATE_RUNNER), arguments);
        QVERIFY(waitForEnd(again, fixture::scaledTimeout(120000)));
        QCOMPARE(again.exitCode(), 0);
        QCOMPARE(sha256Of(executable()), sha256Of(served(u"KestavoWindows"_qs)));
        QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), installedPair());
    }

    // Something planted at a name that the update writes fails the update at once, saying
    // what it found, and is never written through: a folder, which Wine can have, and a
    // symbolic link where the system lets this user make one. The previous pair's names
    // are planted once the update has deleted them, just before it writes them.
    void plantedFileFailsTheUpdate_data()
    {
        QTest::addColumn<QString>("suffix"); // after the executable's path
        QTest::addColumn<Planted>("kind");
        QTest::addColumn<QString>("step"); // planted after it; before the update when empty
        for (const auto &[name, kind] :
             {std::pair{"folder", Planted::Folder}, std::pair{"link", Planted::Link}})
            for (const auto &[what, suffix, step] :
                 {std::tuple{"download", u".download"_qs, QString()},
                  std::tuple{"signature download", u".minisig.download"_qs, QString()},
                  std::tuple{"untried mark", u".untried"_qs, QString()},
                  std::tuple{"previous", u".previous"_qs, u"previous deleted"_qs},
                  std::tuple{"previous signature", u".previous.minisig"_qs,
                             u"previous deleted"_qs}})
                QTest::addRow("%s, %s", what, name) << suffix << kind << step;
    }
    void plantedFileFailsTheUpdate()
    {
        QFETCH(QString, suffix);
        QFETCH(Planted, kind);
        QFETCH(QString, step);
        // A build installed with its signature: the update keeps it and marks the new one.
        bool updated = false;
        toastsWhile([&](Notifier notifier) { updated = QCoro::waitFor(updateApp(notifier)); });
        QVERIFY(updated);
        const QByteArray installed = sha256Of(executable());
        PlantedFile planted(kind, executable() + suffix);
        QString why;
        bool plantedIt = false;
        UpdateSettings settings = UpdateSettings::fromBuild();
        if (step.isEmpty()) {
            plantedIt = planted.plant(why);
            if (!plantedIt)
                QSKIP(qPrintable(why));
        } else {
            settings.afterInstallStep = [&](QStringView done) {
                if (done == step)
                    plantedIt = planted.plant(why);
            };
        }

        const QStringList toasts = toastsWhile(
            [&](Notifier notifier) { updated = QCoro::waitFor(updateApp(notifier, settings)); });
        if (!plantedIt)
            QSKIP(qPrintable(why));
        QVERIFY2(!updated, qPrintable(toasts.join(u" | ")));
        QCOMPARE(sha256Of(executable()), installed);
        QVERIFY(planted.outsideUntouched());
        const QStringList log =
            recordTexts(dataFolder() + u"/logs/Kestavo.log"_qs, u"Error updating: "_qs);
        QCOMPARE(log.size(), 1);
        const QString found = u"%1 is in the file's place: %2"_qs.arg(
            plantedWord(kind), QDir::toNativeSeparators(executable() + suffix));
        QVERIFY2(log[0].contains(found), qPrintable(log[0]));
    }

    // The log's own name: a folder there fails the record at once, saying so.
    void plantedFolderFailsTheLogRecord()
    {
        const QString log = dataFolder() + u"/logs/Kestavo.log"_qs;
        PlantedFile planted(Planted::Folder, log);
        QString why;
        QVERIFY2(planted.plant(why), qPrintable(why));
        const auto written = appendLogRecord(log, logOutputPrefix, u"a record"_qs);
        QVERIFY(!written);
        QCOMPARE(written.error(),
                 u"A folder is in the file's place: "_qs + QDir::toNativeSeparators(log));
    }

    // A folder at the fetched build's name is removed with a record, and the fetch goes on.
    void fetchRemovesAFolderFromThePairsPlace_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::newRow("build") << u".background"_qs;
        QTest::newRow("signature") << u".minisig.background"_qs;
    }
    void fetchRemovesAFolderFromThePairsPlace()
    {
        QFETCH(QString, suffix);
        const QString name = executable() + suffix;
        PlantedFile planted(Planted::Folder, name);
        QString why;
        QVERIFY2(planted.plant(why), qPrintable(why));
        const auto published = parseUpdateDateTime(u"2030-01-01T00:00:00Z");
        QVERIFY(published);
        QVERIFY(QCoro::waitFor(fetchInBackground(UpdateSettings::fromBuild(), *published)));
        QCOMPARE(sha256Of(executable() + u".background"_qs),
                 sha256Of(served(u"KestavoWindows"_qs)));
        QCOMPARE(readAll(executable() + u".minisig.background"_qs),
                 readAll(served(u"KestavoWindows.minisig"_qs)));
        QCOMPARE(
            recordTexts(dataFolder() + u"/logs/Kestavo.log"_qs, u"Error updating: "_qs),
            QStringList{u"A folder was in the place of the fetched build and was removed: "_qs +
                        QDir::toNativeSeparators(name)});
    }

    // Another program (an editor, a log viewer) holds the log open: one that shares deleting
    // lets the log be renamed under it, one that does not keeps the rotation off until it
    // lets go, the records going on into the log meanwhile. No record is lost either way.
    void logRotatesAroundAProgramHoldingItOpen_data()
    {
        QTest::addColumn<bool>("sharesDeleting");
        QTest::newRow("with FILE_SHARE_DELETE") << true;
        QTest::newRow("without FILE_SHARE_DELETE") << false;
    }
    void logRotatesAroundAProgramHoldingItOpen()
    {
        QFETCH(bool, sharesDeleting);
        QTemporaryDir dir;
        const QString log = dir.filePath(u"Kestavo.log"_qs);
        const LogLimits limits{20, 3};
        QVERIFY(appendLogRecord(log, logOutputPrefix, u"0123456789"_qs, limits));
        const DWORD share =
            FILE_SHARE_READ | FILE_SHARE_WRITE | (sharesDeleting ? FILE_SHARE_DELETE : 0);
        const HANDLE holder =
            CreateFileW(QDir::toNativeSeparators(log).toStdWString().c_str(), GENERIC_READ, share,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(holder != INVALID_HANDLE_VALUE);
        auto closeHolder = qScopeGuard([holder] { CloseHandle(holder); });

        // Past the limit: rotated, or kept on where the holder forbids the rename.
        QVERIFY(appendLogRecord(log, logOutputPrefix, u"second"_qs, limits));
        if (sharesDeleting) {
            QCOMPARE(readAll(log + u".1"_qs), QByteArray("\nLog: 0123456789"));
            QCOMPARE(readAll(log), QByteArray("\nLog: second"));
        } else {
            QVERIFY(!QFileInfo::exists(log + u".1"_qs));
            QCOMPARE(readAll(log), QByteArray("\nLog: 0123456789\nLog: second"));
        }
        closeHolder.dismiss();
        CloseHandle(holder);

        // Let go: the next record past the limit rotates.
        QVERIFY(appendLogRecord(log, logOutputPrefix, u"third"_qs, limits));
        QCOMPARE(readAll(log), QByteArray("\nLog: third"));
        QByteArray all;
        for (int number = limits.backups; number >= 1; --number)
            all += readAll(log + u'.' + QString::number(number));
        QCOMPARE(all + readAll(log), QByteArray("\nLog: 0123456789\nLog: second\nLog: third"));
    }

    // --autostart's switch writes the user's own Run value, the one the installer offers.
    void startAtLoginIsTheUsersRunValue()
    {
        const QString runKey =
            u"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"_qs;
        const QString program = u"C:/Program Files/Ardelo Validator/ardelo-validator.exe"_qs;
        QVERIFY(bool(platform::setStartAtLogin(true, program)));
        QCOMPARE(QSettings(runKey, QSettings::NativeFormat).value(u"Ardelo Validator"_qs),
                 QVariant(u"\"C:\\Program Files\\Ardelo Validator\\ardelo-validator.exe\""_qs));
        QVERIFY(bool(platform::setStartAtLogin(false, program)));
        QVERIFY(!QSettings(runKey, QSettings::NativeFormat).contains(u"Ardelo Validator"_qs));
    }
};

QTEST_MAIN(TestWindowsServer)
#include "test_windows_server.moc"
