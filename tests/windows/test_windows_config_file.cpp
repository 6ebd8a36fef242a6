// The configuration file's rules with Windows' own paths and file system, as Wine runs
// them: which files the opener may hand to the shell, which it refuses, that a network
// path is refused before the file system is asked, and that the file the system really
// opens, links followed, keeps the rules too.

#include "platform/platform.h"
#include "web/config_file.h"

#include "support/files.h"
#include "support/host_programs.h"
#include "support/timeouts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

class TestWindowsConfigFile : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void filesOnThisSystem_data()
    {
        QTest::addColumn<QString>("name"); // in a folder of the test's own
        QTest::addColumn<bool>("accepted");
        QTest::newRow(".json") << u"kestavo.json"_qs << true;
        QTest::newRow(".INI, any case") << u"kestavo.INI"_qs << true;
        QTest::newRow(".exe") << u"Kestavo.exe"_qs << false;
        QTest::newRow(".bat") << u"run.bat"_qs << false;
        QTest::newRow(".lnk") << u"config.lnk"_qs << false;
        QTest::newRow(".url") << u"config.url"_qs << false;
        QTest::newRow("folder named .json") << u"folder.json"_qs << false;
        QTest::newRow("missing .json") << u"missing.json"_qs << false;
    }
    void filesOnThisSystem()
    {
        QFETCH(QString, name);
        QFETCH(bool, accepted);
        QCOMPARE(nativePathStyle(), PathStyle::Windows);
        QTemporaryDir folder;
        const QDir dir(folder.path());
        for (const QString &file : {u"kestavo.json"_qs, u"kestavo.INI"_qs, u"Kestavo.exe"_qs,
                                    u"run.bat"_qs, u"config.lnk"_qs, u"config.url"_qs})
            QVERIFY(fixture::writeFile(dir.filePath(file), "[x]\n"));
        QVERIFY(dir.mkdir(u"folder.json"_qs));
        const QString path = QDir::toNativeSeparators(dir.filePath(name));
        const auto fault = configFileFault(path);
        QVERIFY2(bool(fault) != accepted, qPrintable(fault.value_or(u"accepted"_qs)));
    }

    void networkPathsAreRefusedUnasked_data()
    {
        QTest::addColumn<QString>("path");
        // A host that does not exist: asking the file system would wait for it.
        QTest::newRow("UNC") << u"\\\\ardelo-nowhere.invalid\\share\\kestavo.json"_qs;
        QTest::newRow("UNC, forward slashes") << u"//ardelo-nowhere.invalid/share/kestavo.json"_qs;
        QTest::newRow("device path to a share")
            << u"\\\\?\\UNC\\ardelo-nowhere.invalid\\share\\kestavo.json"_qs;
        QTest::newRow("device path") << u"\\\\.\\C:\\kestavo.json"_qs;
    }
    void networkPathsAreRefusedUnasked()
    {
        QFETCH(QString, path);
        QElapsedTimer clock;
        clock.start();
        const auto fault = configFileFault(path);
        QVERIFY(fault);
        QVERIFY2(fault->contains(u"UNC"_qs) || fault->contains(u"device"_qs), qPrintable(*fault));
        // A guard against a lookup of the host, not a measure.
        QVERIFY(clock.elapsed() < 1000);
    }

    // The system's final name of a plain file, read as the rules read it, is the file's
    // own path: the raw prefix goes, and nothing of a plain file is refused for it.
    void finalNameOfAPlainFile()
    {
        QTemporaryDir folder;
        const QString path = QDir::toNativeSeparators(folder.filePath(u"kestavo.json"_qs));
        QVERIFY(fixture::writeFile(path, "{}\n"));
        const auto real = platform::finalPathOf(path);
        QVERIFY2(real, qPrintable(real.error()));
        QVERIFY2(real->startsWith(u"\\\\?\\"_qs), qPrintable(*real));
        QCOMPARE(ordinaryFinalPath(*real, PathStyle::Windows).toLower(), path.toLower());
        QVERIFY(!platform::networkVolumeFault(*real));
    }

    // A share is told from its final name alone, before its host is asked.
    void networkVolumes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("network");
        QTest::newRow("drive") << u"C:\\kestavo.json"_qs << false;
        QTest::newRow("raw drive") << u"\\\\?\\C:\\kestavo.json"_qs << false;
        QTest::newRow("raw share")
            << u"\\\\?\\UNC\\ardelo-nowhere.invalid\\share\\kestavo.json"_qs << true;
        QTest::newRow("share") << u"\\\\ardelo-nowhere.invalid\\share\\kestavo.json"_qs << true;
    }
    void networkVolumes()
    {
        QFETCH(QString, path);
        QFETCH(bool, network);
        QElapsedTimer clock;
        clock.start();
        const auto fault = platform::networkVolumeFault(path);
        QVERIFY2(bool(fault) == network, qPrintable(fault.value_or(u"local"_qs)));
        // A guard against a lookup of the host, not a measure.
        QVERIFY(clock.elapsed() < 1000);
    }

    // Links that the system follows on its own: under Wine a Linux symbolic link shows as
    // the plain file or folder it names (Wine 8 neither makes nor reports reparse points),
    // so only the final name tells where it leads. The links are made on Linux's side.
    void linksTheSystemFollows_data()
    {
        QTest::addColumn<QString>("link");   // the Linux link's name in the row's folder
        QTest::addColumn<QString>("target"); // what it names, in a second folder; {} for it
        QTest::addColumn<QString>("path");   // what is checked, in the row's folder
        QTest::addColumn<bool>("accepted");
        QTest::newRow("folder link to a plain file")
            << u"way"_qs << QString() << u"way\\kestavo.json"_qs << true;
        QTest::newRow("file link to a program")
            << u"kestavo.json"_qs << u"Kestavo.exe"_qs << u"kestavo.json"_qs << false;
        QTest::newRow("file link to a script")
            << u"kestavo.ini"_qs << u"run.bat"_qs << u"kestavo.ini"_qs << false;
    }
    void linksTheSystemFollows()
    {
        QFETCH(QString, link);
        QFETCH(QString, target);
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        if (!qEnvironmentVariableIsSet("ARDELO_TEST_HOST_PROGRAMS"))
            QSKIP("the links are Linux's, made by Wine's host-program runner");
        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        const QDir dir(folder.path());
        const QDir other(elsewhere.path());
        for (const QString &file : {u"kestavo.json"_qs, u"Kestavo.exe"_qs, u"run.bat"_qs})
            QVERIFY(fixture::writeFile(other.filePath(file), "[x]\n"));
        const QString named =
            QDir::toNativeSeparators(target.isEmpty() ? other.path() : other.filePath(target));
        const auto [status, output] = fixture::host::run(
            u"ln"_qs, {u"-s"_qs, named, QDir::toNativeSeparators(dir.filePath(link))}, {},
            fixture::scaledTimeout(30000));
        QVERIFY2(status == 0, output.constData());
        const QString checked = QDir::toNativeSeparators(dir.filePath(path));
        const auto fault = configFileFault(checked);
        QVERIFY2(bool(fault) != accepted, qPrintable(fault.value_or(u"accepted"_qs)));
    }
};

QTEST_GUILESS_MAIN(TestWindowsConfigFile)
#include "test_windows_config_file.moc"
