#include "server_fixture.h"

#include "utils/server/stop.h"

#include <QElapsedTimer>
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
        QVERIFY(!kestavoRunning());
        QElapsedTimer clock;
        clock.start();
        QCoro::waitFor(stopServer());
        QVERIFY2(clock.elapsed() < 5000, "a stop with nothing to end must not wait");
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
            auto server = std::make_unique<QProcess>();
            server->setWorkingDirectory(folder.path());
            // Not listening, so that the copies do not contend for the port.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(u"KESTAVO_DOUBLE_MODE"_qs, u"not-listening"_qs);
            server->setProcessEnvironment(environment);
            server->start(QStringLiteral(KESTAVO_DOUBLE_PATH), QStringList());
            QVERIFY(server->waitForStarted());
            servers.push_back(std::move(server));
        }
        QVERIFY(kestavoRunning());

        QCoro::waitFor(stopServer());
        for (const auto &server : servers) {
            QTRY_COMPARE(server->state(), QProcess::NotRunning);
            QCOMPARE(server->exitStatus(), QProcess::CrashExit);
        }
        QVERIFY(!kestavoRunning());
    }
};

QTEST_GUILESS_MAIN(TestStop)
#include "test_stop.moc"
