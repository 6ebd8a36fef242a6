// The configuration file's rules with Windows' own paths and file system, as Wine runs
// them: which files the opener may hand to the shell, which it refuses, and that a network
// path is refused before the file system is asked.

#include "web/config_file.h"

#include "support/files.h"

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
};

QTEST_GUILESS_MAIN(TestWindowsConfigFile)
#include "test_windows_config_file.moc"
