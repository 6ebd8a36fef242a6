// The panel as the operator meets it: launched with nothing installed it fetches, verifies
// and starts the validator by itself; the power button and "Actualizar" in the real window
// then stop, start and update it. The validator and the update service are the doubles.

#include "ardelo_config.h"
#include "my_app.h"
#include "ui/pointer.h"
#include "update/update_fixture.h"
#include "utils/server/signature.h"

#include <QDirIterator>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <QCoroNetworkReply>

#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

using namespace fixture;

namespace {

// The update service at the address the build was configured with.
const QUrl buildUpdateService(QStringLiteral(ARDELO_UPDATE_BASE_URL));

// Ids of the running processes named Kestavo.exe whose working directory is `folder`, so
// the test sees and ends only the servers that its own panel started.
QList<pid_t> validatorsIn(const QString &folder)
{
    QList<pid_t> pids;
    const QString wanted = QFileInfo(folder).canonicalFilePath();
    QDirIterator proc(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (proc.hasNext()) {
        const QString entry = proc.next();
        bool isPid = false;
        const pid_t pid = proc.fileName().toInt(&isPid);
        if (!isPid || readAll(entry + QStringLiteral("/comm")).trimmed() != "Kestavo.exe")
            continue;
        // An ended server whose parent has not reaped it yet no longer runs.
        const QByteArray stat = readAll(entry + QStringLiteral("/stat"));
        if (stat.mid(stat.lastIndexOf(')') + 2, 1) == "Z")
            continue;
        if (QFileInfo(entry + QStringLiteral("/cwd")).symLinkTarget() == wanted)
            pids << pid;
    }
    return pids;
}

void endValidatorsIn(const QString &folder)
{
    for (const pid_t pid : validatorsIn(folder))
        ::kill(pid, SIGKILL);
    QTRY_VERIFY(validatorsIn(folder).isEmpty());
}

// The status of GET http://localhost:5001/config, 0 when nothing answers.
int configStatus()
{
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(
        network.get(QNetworkRequest(QUrl(QStringLiteral("http://localhost:5001/config")))));
    QCoro::waitFor(qCoro(reply.get()).waitForFinished());
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

struct Services
{
    IsolatedHome home;
    QTemporaryDir published;
    std::unique_ptr<ServiceDouble> updateService;

    Services()
    {
        QVERIFY(buildUpdateService.host() == u"localhost"_qs);
        QVERIFY(publish(published.path(), readAll(QStringLiteral(VALIDATOR_DOUBLE))));
        updateService = std::make_unique<ServiceDouble>(
            published.path(),
            QStringList{u"--port"_qs, QString::number(buildUpdateService.port())});
        QVERIFY(updateService->isListening());
    }
    ~Services() { endValidatorsIn(home.dataFolder()); }
    Q_DISABLE_COPY_MOVE(Services)

    QByteArray publishedHash() const
    {
        return sha256Of(QDir(published.path()).filePath(u"KestavoWindows"_qs));
    }
    int requestsFor(const QByteArray &path) const
    {
        const auto requests = updateService->requests();
        return int(std::count_if(requests.begin(), requests.end(), [&](const QByteArray &line) {
            return line.split(' ').value(1) == path;
        }));
    }
    // Each automatic start asks once whether there is a newer version.
    int starts() const { return requestsFor("/validator/lastUpdate.txt"); }
    int downloads() const
    {
        const auto requests = updateService->requests();
        return int(std::count_if(requests.begin(), requests.end(), [](const QByteArray &line) {
            return line.split(' ').value(1) == "/validator/KestavoWindows";
        }));
    }
};

// The panel binary on the offscreen platform, with the session's runtime folder `runtime`
// (where its lock and socket live) and its instance log on standard error.
class LaunchedPanel final
{
    Q_DISABLE_COPY_MOVE(LaunchedPanel)
public:
    explicit LaunchedPanel(const QString &runtime)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        environment.insert(u"XDG_RUNTIME_DIR"_qs, runtime);
        environment.remove(u"XDG_SESSION_ID"_qs);
        environment.insert(u"QT_LOGGING_RULES"_qs, u"ardelo.instance.info=true"_qs);
        m_process.setProcessEnvironment(environment);
        m_process.start(QStringLiteral(PANEL_BINARY), {});
        m_process.waitForStarted();
    }
    ~LaunchedPanel()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    QProcess &process() { return m_process; }
    QByteArray standardError()
    {
        m_error += m_process.readAllStandardError();
        return m_error;
    }
    bool ranAndExited(int ms)
    {
        return m_process.waitForFinished(ms) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
    QByteArray m_error;
};

QString instanceFile(const QTemporaryDir &runtime, const char *suffix)
{
    return runtime.filePath(u"ardelo-validator-%1%2"_qs.arg(::getuid()).arg(QLatin1String(suffix)));
}

const QByteArray broughtForward = "window brought to the front for another launch";

} // namespace

class TestPanelEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(initCrypto()); }

    void launchedBinaryInstallsAndStartsTheValidator()
    {
        Services services;
        QProcess panel;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        panel.setProcessEnvironment(environment);
        panel.setProcessChannelMode(QProcess::ForwardedChannels);
        panel.start(QStringLiteral(PANEL_BINARY), {});
        QVERIFY(panel.waitForStarted());

        QTRY_VERIFY_WITH_TIMEOUT(validatorsIn(services.home.dataFolder()).size() == 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(configStatus(), 200, 10000);
        QCOMPARE(sha256Of(services.home.executable()), services.publishedHash());
        QCOMPARE(services.downloads(), 1);
        QVERIFY(QFileInfo(services.home.executable()).isExecutable());
        QTRY_VERIFY(readAll(services.home.logFile()).contains("\nLog: "));
        QVERIFY(!readAll(services.home.logFile()).contains("\nError updating: "));

        // Closing the panel leaves the server running: it is the operator's to stop.
        panel.kill();
        panel.waitForFinished();
        QTest::qWait(300);
        QCOMPARE(validatorsIn(services.home.dataFolder()).size(), 1);
    }

    // A second launch by the same user in the same session shows the first panel's window
    // and leaves, before an automatic start of its own could end the first one's server.
    void secondLaunchBringsTheFirstForward()
    {
        Services services;
        QTemporaryDir runtime;
        LaunchedPanel first(runtime.path());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(instanceFile(runtime, ".socket")), 10000);

        LaunchedPanel second(runtime.path());
        QVERIFY(second.ranAndExited(20000));
        QTRY_VERIFY(first.standardError().contains(broughtForward));

        const QString folder = services.home.dataFolder();
        QTRY_VERIFY_WITH_TIMEOUT(validatorsIn(folder).size() == 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(configStatus(), 200, 10000);
        const QList<pid_t> server = validatorsIn(folder);
        // Long enough for a second panel's start to have ended the server and asked again.
        QTest::qWait(3000);
        QCOMPARE(validatorsIn(folder), server);
        QCOMPARE(services.starts(), 1);
        QCOMPARE(services.downloads(), 1);
        QCOMPARE(first.process().state(), QProcess::Running);
    }

    // A killed panel leaves its lock and socket files behind; they do not hold up the next
    // launch, which becomes the panel of the session and starts the validator itself.
    void launchAfterAKilledPanelStartsNormally()
    {
        Services services;
        QTemporaryDir runtime;
        const QString folder = services.home.dataFolder();
        auto first = std::make_unique<LaunchedPanel>(runtime.path());
        QTRY_VERIFY_WITH_TIMEOUT(validatorsIn(folder).size() == 1, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(configStatus(), 200, 10000);
        const QList<pid_t> firstServer = validatorsIn(folder);
        ::kill(pid_t(first->process().processId()), SIGKILL);
        QVERIFY(first->process().waitForFinished());
        QCOMPARE(first->process().exitStatus(), QProcess::CrashExit);
        first.reset();
        QVERIFY(QFileInfo::exists(instanceFile(runtime, ".lock")));
        QVERIFY(QFileInfo::exists(instanceFile(runtime, ".socket")));

        LaunchedPanel next(runtime.path());
        QTRY_COMPARE_WITH_TIMEOUT(services.starts(), 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            validatorsIn(folder).size() == 1 && validatorsIn(folder) != firstServer, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(configStatus(), 200, 10000);
        QCOMPARE(next.process().state(), QProcess::Running);

        // And it is the one that later launches now bring forward.
        LaunchedPanel later(runtime.path());
        QVERIFY(later.ranAndExited(20000));
        QTRY_VERIFY(next.standardError().contains(broughtForward));
        QCOMPARE(services.starts(), 2);
    }

    void windowButtonsStopStartAndUpdate()
    {
        Services services;
        MyApp root;
        HomeScreen *screen = root.homeScreen();
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));
        auto press = [&](const char *name) {
            auto *control = screen->findChild<QWidget *>(QString::fromLatin1(name));
            QVERIFY(control);
            pointer::click(&root, pointer::centreOf(control));
        };
        const QString folder = services.home.dataFolder();

        // The automatic start installs the validator and runs it.
        QTRY_VERIFY(screen->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!screen->busy(), 30000);
        QVERIFY(screen->running());
        QCOMPARE(validatorsIn(folder).size(), 1);

        press("powerButton");
        QTRY_VERIFY_WITH_TIMEOUT(!screen->running(), 10000);
        QTRY_VERIFY(validatorsIn(folder).isEmpty());
        QCOMPARE(configStatus(), 0);

        press("powerButton");
        QTRY_VERIFY(screen->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!screen->busy(), 30000);
        QVERIFY(screen->running());
        QCOMPARE(configStatus(), 200);
        QCOMPARE(services.downloads(), 1);

        // "Actualizar" ends the server, replaces the executable and does not start it again.
        QVERIFY(publish(services.published.path(), readAll(QStringLiteral(VALIDATOR_DOUBLE)) +
                                                       QByteArray("\n# a newer build\n")));
        press("updateButton");
        QVERIFY(screen->busy());
        QVERIFY(!screen->running());
        QTRY_VERIFY_WITH_TIMEOUT(!screen->busy(), 30000);
        QVERIFY(!screen->running());
        QCOMPARE(services.downloads(), 2);
        QCOMPARE(sha256Of(services.home.executable()), services.publishedHash());
        QTest::qWait(500);
        QVERIFY(validatorsIn(folder).isEmpty());

        const QByteArray log = readAll(services.home.logFile());
        QVERIFY(log.startsWith("\n"));
        QVERIFY(log.contains("\nLog: "));
        QVERIFY(!log.contains("\nError updating: "));
        QVERIFY(!log.contains("Exception: "));
    }
};

QTEST_MAIN(TestPanelEndToEnd)
#include "test_panel_end_to_end.moc"
