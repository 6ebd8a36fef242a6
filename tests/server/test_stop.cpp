#include "validator/stop.h"

#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/validator_double.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <memory>
#include <vector>

using namespace fixture;

class TestStop : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void nothingRunningIsNoFailure()
    {
        TempHome home;
        QVERIFY(!kestavoRunning());
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(stopServer());
        // A guard against a stop that waits for a time-out, not a measure of one.
        QVERIFY2(clock.elapsed() < 5000, "a stop with nothing to end must not wait");
        // The tool's failure is no record: the stop leaves the data folder, log and all, alone.
        QVERIFY(!QFileInfo::exists(home.dataFolder()));
    }

    void endsEveryCopyStartedOutside_data()
    {
        QTest::addColumn<int>("copies");
        // Each copy turns down every request to end that it may turn down: the console's
        // close, Ctrl+C, WM_CLOSE, SIGTERM.
        QTest::addColumn<bool>("refusesToClose");
        QTest::newRow("one copy") << 1 << false;
        QTest::newRow("two copies") << 2 << false;
        QTest::newRow("one that refuses to close") << 1 << true;
    }
    void endsEveryCopyStartedOutside()
    {
        QFETCH(int, copies);
        QFETCH(bool, refusesToClose);
        QTemporaryDir folder;
        if (refusesToClose)
            QVERIFY(writeFile(folder.filePath(u"kestavo-double.conf"_qs), "close=refuse\n"));
        std::vector<std::unique_ptr<QProcess>> servers;
        for (int i = 0; i < copies; ++i) {
            // Not listening, so that the copies do not contend for the port.
            servers.push_back(startDouble(folder.path(), u"not-listening"_qs));
            QVERIFY(servers.back()->waitForStarted());
        }
        QVERIFY(kestavoRunning());
        if (refusesToClose) {
            // Asked to end without force, it stays: a stop that only asked would leave it.
            QTRY_VERIFY(doubleStats(folder.path()).value(u"refusesClose"_qs).toBool());
            askToEnd(servers.front()->processId());
            QTRY_COMPARE_WITH_TIMEOUT(doubleStats(folder.path()).value(u"closeRequests"_qs).toInt(),
                                      1, fixture::scaledTimeout(10000));
            QCOMPARE(servers.front()->state(), QProcess::Running);
        }

        QCoro::waitFor(stopServer());
        for (const auto &server : servers) {
            QTRY_COMPARE(server->state(), QProcess::NotRunning);
            QVERIFY(endedByForce(*server));
        }
        QVERIFY(!kestavoRunning());
    }

    void leavesAnotherUsersCopyRunning()
    {
#ifdef Q_OS_WIN
        QSKIP("its second user is a Unix uid of the test sandbox's");
#endif
        // On a machine shared by two signed-in users, each panel ends only its own
        // user's validator.
        bool isUid = false;
        const int otherUid = qEnvironmentVariableIntValue("ARDELO_SANDBOX_OTHER_UID", &isUid);
        if (!isUid)
            QSKIP("needs a second user: the test sandbox maps one only when started as root");
        QTemporaryDir folder;
        // The other user's copy writes its statistics there too.
        QVERIFY(QFile::setPermissions(folder.path(), QFileDevice::Permissions(0x7777)));
        const auto own = startDouble(folder.path(), u"not-listening"_qs);
        QVERIFY(own->waitForStarted());
        QProcess other;
        other.setWorkingDirectory(folder.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"KESTAVO_DOUBLE_MODE"_qs, u"not-listening"_qs);
        other.setProcessEnvironment(environment);
        const QString uid = QString::number(otherUid);
        // setpriv runs the double in its own place, so the process is the double itself.
        other.start(u"setpriv"_qs, {u"--reuid="_qs + uid, u"--regid="_qs + uid,
                                    u"--clear-groups"_qs, QStringLiteral(KESTAVO_DOUBLE_PATH)});
        QVERIFY(other.waitForStarted());
        const QStringList otherCopy{u"-u"_qs, uid, u"-x"_qs, u"Kestavo.exe"_qs};
        QTRY_VERIFY(await(platform::runTool(u"pgrep"_qs, otherCopy)));

        QCoro::waitFor(stopServer());
        QTRY_COMPARE(own->state(), QProcess::NotRunning);
        QCOMPARE(own->exitStatus(), QProcess::CrashExit);
        // The tool has sent its signals by the time it exits: a second's grace is plenty.
        QVERIFY(!other.waitForFinished(1000));
        other.kill();
        QVERIFY(other.waitForFinished());
    }
};

QTEST_GUILESS_MAIN(TestStop)
#include "test_stop.moc"
