#include "utils/server/stop.h"

#include "support/temp_home.h"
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
        QTest::newRow("one copy") << 1;
        QTest::newRow("two copies") << 2;
    }
    void endsEveryCopyStartedOutside()
    {
        QFETCH(int, copies);
        QTemporaryDir folder;
        std::vector<std::unique_ptr<QProcess>> servers;
        for (int i = 0; i < copies; ++i) {
            // Not listening, so that the copies do not contend for the port.
            servers.push_back(startDouble(folder.path(), u"not-listening"_qs));
            QVERIFY(servers.back()->waitForStarted());
        }
        QVERIFY(kestavoRunning());

        QCoro::waitFor(stopServer());
        for (const auto &server : servers) {
            QTRY_COMPARE(server->state(), QProcess::NotRunning);
            QVERIFY(endedByForce(*server));
        }
        QVERIFY(!kestavoRunning());
    }
};

QTEST_GUILESS_MAIN(TestStop)
#include "test_stop.moc"
