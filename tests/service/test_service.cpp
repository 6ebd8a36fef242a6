// The program as the system's validator service, `ardelo-validator --service`, as systemd
// runs it: no display, no window system, its data folder the one systemd hands it. It
// installs and starts the validator by itself, supervises it, and leaves it running when
// it is ended; a later start ends the copy left running and starts its own; a panel's
// client reaches it over its control channel. The validator and the update service are the
// doubles.

#include "control/service_client.h"

#include "support/build_update_service.h"
#include "support/config_status.h"
#include "support/files.h"
#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/validators_in.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/types.h>
#include <utility>

using namespace fixture;

namespace {

// What the service works with: the published validator double on the update-service
// double, the service's data folder and runtime folder, and a home of the test's own whose
// Documents the service must leave alone.
struct Machine : PublishedAtBuildAddress
{
    TempHome home;
    QTemporaryDir state;
    QTemporaryDir runtime;

    Machine() = default;
    ~Machine() { endValidatorsIn(dataFolder()); }
    Q_DISABLE_COPY_MOVE(Machine)

    QString dataFolder() const { return state.path(); }
    QString channel() const { return runtime.filePath(u"control"_qs); }
    QString executable() const { return state.filePath(u"Kestavo.exe"_qs); }
    QString logFile() const { return state.filePath(u"logs/Kestavo.log"_qs); }
    // The one validator that runs in the data folder, 0 while there is none (or several).
    pid_t validator() const
    {
        const QList<pid_t> running = validatorsIn(dataFolder());
        return running.size() == 1 ? running.first() : 0;
    }
};

// `ardelo-validator --service` as systemd starts it for the unit: the data folder in
// STATE_DIRECTORY, the control channel in the runtime folder, and no display of any kind.
class ServiceProcess final
{
    Q_DISABLE_COPY_MOVE(ServiceProcess)
public:
    explicit ServiceProcess(const Machine &machine)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &name : {u"DISPLAY"_qs, u"WAYLAND_DISPLAY"_qs, u"QT_QPA_PLATFORM"_qs})
            environment.remove(name);
        environment.insert(u"STATE_DIRECTORY"_qs, machine.dataFolder());
        environment.insert(u"ARDELO_SERVICE_CHANNEL"_qs, machine.channel());
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_process,
                         [this] { m_error += m_process.readAllStandardError(); });
        m_process.start(QStringLiteral(PANEL_BINARY), {u"--service"_qs});
        QVERIFY(m_process.waitForStarted());
    }
    ~ServiceProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    QProcess &process() { return m_process; }
    // What it wrote to standard error so far, for a failure's message.
    const char *standardError() const { return m_error.constData(); }

private:
    QProcess m_process;
    QByteArray m_error;
};

// Waits until the service has installed and started a validator that answers, and its
// own start has ended (the validator answers the test a moment before the start's check
// asks): its supervision watches it, as a panel on the channel sees. The validator's id.
pid_t answeringValidator(const Machine &machine, ServiceProcess &service)
{
    ServiceClient client(machine.channel());
    [&] {
        QTRY_VERIFY2_WITH_TIMEOUT(client.running() &&
                                      client.supervision() == ServerSupervisor::State::Watching,
                                  service.standardError(), fixture::scaledTimeout(60000));
        QCOMPARE(configStatus(), 200);
    }();
    return machine.validator();
}

// A monitor's `ardelo-validator --status`, pointed at the machine's channel: its exit status
// and the object it printed.
std::pair<int, QJsonObject> statusOf(const Machine &machine)
{
    QProcess status;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"ARDELO_SERVICE_CHANNEL"_qs, machine.channel());
    status.setProcessEnvironment(environment);
    status.start(QStringLiteral(PANEL_BINARY), {u"--status"_qs});
    if (!status.waitForFinished(fixture::scaledTimeout(20000)))
        return {-1, {}};
    return {status.exitCode(), QJsonDocument::fromJson(status.readAllStandardOutput()).object()};
}

} // namespace

class TestService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // With nothing installed and no display, the service fetches, verifies and starts the
    // validator in its own data folder, and writes its log there.
    void installsAndStartsTheValidatorWithNoDisplay()
    {
        Machine machine;
        ServiceProcess service(machine);
        QVERIFY(answeringValidator(machine, service) != 0);
        QCOMPARE(sha256Of(machine.executable()), machine.publishedHash());
        QVERIFY(QFileInfo::exists(machine.executable() + u".minisig"_qs));
        QCOMPARE(machine.downloads(), 1);
        QTRY_VERIFY(readAll(machine.logFile()).contains("\nLog: "));
        QVERIFY(!readAll(machine.logFile()).contains("\nError updating: "));
        // Its crash traces go to the same folder; the user's Documents stay untouched.
        QVERIFY(QFileInfo(machine.state.filePath(u"crash"_qs)).isDir());
        QVERIFY(!QFileInfo::exists(machine.home.documents()));
        QCOMPARE(service.process().state(), QProcess::Running);
    }

    // Asked to end by the system (systemd's SIGTERM at a stop) or from a terminal, the
    // service ends as it would on its own, and the validator keeps answering.
    void endRequestLeavesTheValidatorAnswering_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
    }
    void endRequestLeavesTheValidatorAnswering()
    {
        QFETCH(int, signal);
        Machine machine;
        ServiceProcess service(machine);
        const pid_t validator = answeringValidator(machine, service);
        QVERIFY(validator != 0);

        QCOMPARE(::kill(pid_t(service.process().processId()), signal), 0);
        QVERIFY(service.process().waitForFinished(fixture::scaledTimeout(20000)));
        QVERIFY2(service.process().exitStatus() == QProcess::NormalExit, service.standardError());
        QCOMPARE(service.process().exitCode(), 0);
        // Reaped, whatever its end did to the validator is done.
        QCOMPARE(configStatus(), 200);
        QCOMPARE(machine.validator(), validator);
    }

    // The next start of the service (after a reboot, or systemctl start) ends the validator
    // that the last one left running and starts its own, from the build already installed.
    void secondStartEndsTheCopyLeftRunning()
    {
        Machine machine;
        pid_t left = 0;
        {
            ServiceProcess first(machine);
            left = answeringValidator(machine, first);
            QVERIFY(left != 0);
            QCOMPARE(::kill(pid_t(first.process().processId()), SIGTERM), 0);
            QVERIFY(first.process().waitForFinished(fixture::scaledTimeout(20000)));
        }
        QCOMPARE(machine.validator(), left);

        ServiceProcess second(machine);
        const pid_t own = answeringValidator(machine, second);
        QVERIFY(own != 0);
        QVERIFY(own != left);
        QVERIFY(!validatorsIn(machine.dataFolder()).contains(left));
        QCOMPARE(machine.downloads(), 1);
        QCOMPARE(second.process().state(), QProcess::Running);
    }

    // A validator that dies under the service is started again by its supervision, with
    // the record of its end in the service's log.
    void killedValidatorIsStartedAgain()
    {
        Machine machine;
        ServiceProcess service(machine);
        const pid_t killed = answeringValidator(machine, service);
        QVERIFY(killed != 0);
        QCOMPARE(::kill(killed, SIGKILL), 0);

        QTRY_VERIFY2_WITH_TIMEOUT(machine.validator() != 0 && machine.validator() != killed,
                                  service.standardError(), fixture::scaledTimeout(30000));
        QTRY_COMPARE_WITH_TIMEOUT(configStatus(), 200, fixture::scaledTimeout(30000));
        QVERIFY(readAll(machine.logFile()).contains("\nError: "));
        QCOMPARE(service.process().state(), QProcess::Running);
    }

    // A panel's client on the service's channel sees the validator running, and its power
    // button reaches the service's controller: the validator stops and stays stopped. The
    // service's end leaves the client unreachable, the validator as it was.
    void panelsClientSeesAndPressesOverTheChannel()
    {
        Machine machine;
        ServiceProcess service(machine);
        QVERIFY(answeringValidator(machine, service) != 0);
        ServiceClient client(machine.channel());
        QTRY_VERIFY2_WITH_TIMEOUT(client.reachable(), service.standardError(),
                                  fixture::scaledTimeout(10000));
        QTRY_VERIFY(client.running());
        QCOMPARE(client.busy(), false);
        QCOMPARE(client.supervision(), ServerSupervisor::State::Watching);
        // A monitor reads the same from the service: its validator, running and answering.
        const auto [watchedStatus, watched] = statusOf(machine);
        QCOMPARE(watchedStatus, 0);
        QCOMPARE(watched.value(u"source").toString(), u"service"_qs);
        QCOMPARE(watched.value(u"pid").toInteger(), qint64(machine.validator()));

        client.pressPower();
        QTRY_VERIFY_WITH_TIMEOUT(!client.running(), fixture::scaledTimeout(20000));
        QTRY_VERIFY_WITH_TIMEOUT(machine.validator() == 0, fixture::scaledTimeout(20000));
        QCOMPARE(configStatus(), 0);
        QVERIFY(client.reachable());
        const auto [stoppedStatus, stopped] = statusOf(machine);
        QCOMPARE(stoppedStatus, 1);
        QCOMPARE(stopped.value(u"running").toBool(true), false);

        QCOMPARE(::kill(pid_t(service.process().processId()), SIGTERM), 0);
        QVERIFY(service.process().waitForFinished(fixture::scaledTimeout(20000)));
        QTRY_VERIFY_WITH_TIMEOUT(!client.reachable(), fixture::scaledTimeout(10000));
        QCOMPARE(machine.validator(), 0);
        QCOMPARE(statusOf(machine).first, 2);
    }
};

QTEST_GUILESS_MAIN(TestService)
#include "test_service.moc"
