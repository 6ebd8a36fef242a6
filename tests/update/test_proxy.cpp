// Which requests go through a web proxy: the update service's, as the system's proxy
// settings say (here https_proxy), and never the validator's, whatever the settings. The
// proxy is a double that records each request it is asked to carry.

#include "install/background_fetch.h"
#include "install/update.h"
#include "install/update_date_time.h"
#include "net/http_get.h"
#include "server/answer_check.h"
#include "web/web.h"

#include "support/files.h"
#include "support/log_records.h"
#include "support/notices.h"
#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/update_service.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

using namespace fixture;

namespace {

// The proxy double on a loopback port of its own, in `mode` (relay, auth, refuse).
class ProxyDouble final
{
    Q_DISABLE_COPY_MOVE(ProxyDouble)
public:
    explicit ProxyDouble(const QString &mode)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(PROXY_DOUBLE),
                        {u"--record"_qs, m_folder.filePath(u"requests"_qs), u"--mode"_qs, mode});
        if (m_process.waitForStarted() && m_process.waitForReadyRead(scaledTimeout(10000)))
            m_port = m_process.readLine().trimmed().toUShort();
    }
    ~ProxyDouble()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    QByteArray address() const { return "http://127.0.0.1:" + QByteArray::number(m_port); }
    QList<QByteArray> requests() const
    {
        QList<QByteArray> lines = readAll(m_folder.filePath(u"requests"_qs)).split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
    quint16 m_port = 0;
};

// Every variable by which a program may be told of a proxy, set to `address` while it
// lives; nothing is exempted.
class ProxyEnvironment final
{
    Q_DISABLE_COPY_MOVE(ProxyEnvironment)
public:
    explicit ProxyEnvironment(const QByteArray &address)
    {
        for (const char *name : names)
            qputenv(name, address);
        qunsetenv("no_proxy");
        qunsetenv("NO_PROXY");
    }
    ~ProxyEnvironment()
    {
        for (const char *name : names)
            qunsetenv(name);
    }

private:
    static constexpr const char *names[] = {"https_proxy", "http_proxy", "all_proxy",
                                            "HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY"};
};

} // namespace

class TestProxy : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void updateGoesThroughTheProxy_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("key"); // the key that signs the published build
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("failure"); // a piece of the Error updating record

        QTest::newRow("relayed") << u"relay"_qs << testSecretKey << true << QString();
        QTest::newRow("relayed, signed by another key")
            << u"relay"_qs << QStringLiteral(ARDELO_FIXTURES_DIR "/other-key/minisign.key") << false
            << u"signature"_qs;
        QTest::newRow("proxy asks for credentials")
            << u"auth"_qs << testSecretKey << false << u"ProxyAuthenticationRequired"_qs;
        QTest::newRow("proxy refuses the tunnel")
            << u"refuse"_qs << testSecretKey << false << u"Connection error: GET"_qs;
    }
    void updateGoesThroughTheProxy()
    {
        QFETCH(QString, mode);
        QFETCH(QString, key);
        QFETCH(bool, installed);
        QFETCH(QString, failure);

        TempHome home;
        QTemporaryDir served;
        const QByteArray build = "a build fetched through the front desk's proxy";
        QVERIFY(writeFile(served.filePath(u"KestavoWindows"_qs), build));
        QVERIFY(sign(served.path(), u"KestavoWindows"_qs, {}, key));
        QVERIFY(writeFile(served.filePath(u"lastUpdate.txt"_qs), "2020-01-01T00:00:00Z"));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        ProxyDouble proxy(mode);
        const ProxyEnvironment environment(proxy.address());

        NoticeRecorder toasts;
        const bool updated =
            QCoro::waitFor(updateApp(toasts.notifier(), settingsFor(service.baseUrl())));

        QCOMPARE(updated, installed);
        QCOMPARE(QFileInfo::exists(home.executable()), installed);
        const QByteArray tunnel = "CONNECT localhost:" + QByteArray::number(service.port());
        QVERIFY(!proxy.requests().isEmpty());
        for (const QByteArray &request : proxy.requests())
            QCOMPARE(request, tunnel);
        // Through a proxy that lets nothing pass, the service never hears of the panel.
        QCOMPARE(service.requests().isEmpty(), mode != u"relay");
        if (installed) {
            QCOMPARE(readAll(home.executable()), build);
        } else {
            QCOMPARE(toasts.errors(), QStringList{u"Error al actualizar el validador"_qs});
            const QStringList log = recordTexts(home.logFile(), u"Error updating: "_qs);
            QCOMPARE(log.size(), 1);
            QVERIFY2(log.first().contains(failure), qPrintable(log.first()));
        }
    }

    // The fetch beside a running validator is a request to the update service like any
    // other: it too goes by the system's proxy.
    void backgroundFetchGoesThroughTheProxy()
    {
        TempHome home;
        QTemporaryDir served;
        const QByteArray build = "a build fetched in the background through the proxy";
        QVERIFY(publish(served.path(), build));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        ProxyDouble proxy(u"relay"_qs);
        const ProxyEnvironment environment(proxy.address());
        const auto published = parseUpdateDateTime(u"2020-01-01T00:00:00Z");
        QVERIFY(published);

        QVERIFY(QCoro::waitFor(fetchInBackground(settingsFor(service.baseUrl()), *published)));

        QCOMPARE(readAll(home.executable() + u".background"_qs), build);
        const QByteArray tunnel = "CONNECT localhost:" + QByteArray::number(service.port());
        QVERIFY(!proxy.requests().isEmpty());
        for (const QByteArray &request : proxy.requests())
            QCOMPARE(request, tunnel);
    }

    // The machine's service has no user's settings: the machine's proxy setting (WinHTTP's
    // form) is the application's, and it, not the system's per-request answer, routes the
    // update. The system's answer here is a proxy that nobody runs, so a request that went
    // by it would fail. PROXY stands for the proxy double's address.
    void machineProxyRoutesTheUpdate_data()
    {
        QTest::addColumn<QString>("proxies");
        QTest::addColumn<QString>("bypass");
        QTest::addColumn<bool>("throughProxy");

        QTest::newRow("one proxy for every scheme") << u"PROXY"_qs << QString() << true;
        QTest::newRow("the https entry")
            << u"http=127.0.0.1:9;https=PROXY"_qs << u"*.example.com"_qs << true;
        QTest::newRow("with its scheme, spaces between")
            << u"https=http://PROXY ftp=127.0.0.1:9"_qs << QString() << true;
        QTest::newRow("<local>: a name without a dot goes direct")
            << u"PROXY"_qs << u"<local>"_qs << false;
        QTest::newRow("a wildcard of the bypass list")
            << u"PROXY"_qs << u"*.example.com;LOCAL*"_qs << false;
        QTest::newRow("no entry for https goes direct") << u"http=PROXY"_qs << QString() << false;
    }
    void machineProxyRoutesTheUpdate()
    {
        QFETCH(QString, proxies);
        QFETCH(QString, bypass);
        QFETCH(bool, throughProxy);

        TempHome home;
        QTemporaryDir served;
        const QByteArray build = "a build fetched by the machine's service";
        QVERIFY(publish(served.path(), build));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        ProxyDouble proxy(u"relay"_qs);
        const ProxyEnvironment nobodysProxy("http://127.0.0.1:9");
        const QString address = QString::fromLatin1(proxy.address()).mid(7); // after http://
        useMachineProxy(proxies.replace(u"PROXY"_qs, address), bypass);
        const auto systemsAgain = qScopeGuard([] { useMachineProxy({}, {}); });

        NoticeRecorder toasts;
        QVERIFY(QCoro::waitFor(updateApp(toasts.notifier(), settingsFor(service.baseUrl()))));

        QCOMPARE(readAll(home.executable()), build);
        QCOMPARE(toasts.errors(), QStringList());
        const QByteArray tunnel = "CONNECT localhost:" + QByteArray::number(service.port());
        QCOMPARE(proxy.requests().isEmpty(), !throughProxy);
        for (const QByteArray &request : proxy.requests())
            QCOMPARE(request, tunnel);
    }

    void validatorIsNeverReachedThroughTheProxy()
    {
        if (!qEnvironmentVariableIsSet("ARDELO_IN_SANDBOX"))
            QSKIP("needs the test sandbox's network: 192.0.2.10 as the machine's address");
        QTemporaryDir folder;
        QProcess validator;
        validator.setWorkingDirectory(folder.path());
        validator.start(QStringLiteral(KESTAVO_DOUBLE_PATH), QStringList());
        QVERIFY(validator.waitForStarted());
        QTRY_VERIFY(QFile::exists(folder.filePath(u"kestavo-double.stats"_qs)));
        ProxyDouble proxy(u"relay"_qs);
        const ProxyEnvironment environment(proxy.address());

        // The answer check and the health check on localhost, the openers on the LAN
        // address: each gets its answer, and the proxy carries none of them.
        QVERIFY(QCoro::waitFor(checkServerAnswer(std::chrono::milliseconds(scaledTimeout(5000)))));
        QStringList opened;
        const LinkLauncher launcher{[](const QUrl &) { return true; },
                                    [&opened](const QUrl &link) -> Result<void> {
                                        opened.append(link.toString());
                                        return {};
                                    }};
        NoticeRecorder toasts;
        QCoro::waitFor(
            launchAdminURL(toasts.notifier(), true, {u".gyms.ardelo.test"_qs, launcher}));
        QCoro::waitFor(
            launchConfigURL(toasts.notifier(), true, {u".gyms.ardelo.test"_qs, launcher}));
        QCOMPARE(toasts.errors(), QStringList());
        QCOMPARE(opened.size(), 2);
        QCOMPARE(proxy.requests(), QList<QByteArray>());

        validator.kill();
        QVERIFY(validator.waitForFinished());
    }
};

QTEST_GUILESS_MAIN(TestProxy)
#include "test_proxy.moc"
