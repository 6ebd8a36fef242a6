// The machine's service as Windows' own calls read it back, under Wine in the suite's own
// prefix: the registration the program makes (automatic, LocalService, the quoted program
// with --service), kept through a second install with the account a site gave it; the data
// folder made and left or taken on removal; and the machine's proxy as WinHTTP's default
// configuration gives it.

#include "platform/service_host.h"
#include "platform/system_service.h"

#include "support/files.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <vector>

#include <windows.h>

#include <winhttp.h>

namespace {

const wchar_t *serviceName()
{
    return reinterpret_cast<const wchar_t *>(platform::systemServiceName);
}

// The registration as the service control manager keeps it, or nothing when it has none.
struct Registration
{
    DWORD startType = 0;
    QString command;
    QString account;
    QString displayName;
};

std::optional<Registration> registration()
{
    std::optional<Registration> found;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return found;
    if (SC_HANDLE service = OpenServiceW(manager, serviceName(), SERVICE_QUERY_CONFIG)) {
        DWORD needed = 0;
        QueryServiceConfigW(service, nullptr, 0, &needed);
        std::vector<char> buffer(needed);
        auto *config = reinterpret_cast<QUERY_SERVICE_CONFIGW *>(buffer.data());
        if (QueryServiceConfigW(service, config, needed, &needed))
            found =
                Registration{config->dwStartType, QString::fromWCharArray(config->lpBinaryPathName),
                             QString::fromWCharArray(config->lpServiceStartName),
                             QString::fromWCharArray(config->lpDisplayName)};
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return found;
}

// Gives the registered service another account, as `sc config ... obj=` does.
bool setAccount(const wchar_t *account)
{
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return false;
    bool changed = false;
    if (SC_HANDLE service = OpenServiceW(manager, serviceName(), SERVICE_CHANGE_CONFIG)) {
        changed =
            ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                 nullptr, nullptr, nullptr, nullptr, account, nullptr, nullptr);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return changed;
}

QString dataFolder()
{
    return QDir::fromNativeSeparators(platform::serviceDataFolder().value_or(QString()));
}

} // namespace

class TestWindowsService : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init() { QVERIFY(platform::removeSystemService(true)); }
    void cleanup() { QVERIFY(platform::removeSystemService(true)); }

    void installRegistersTheService()
    {
        const QString program = u"C:\\Program Files\\Ardelo Validator\\ardelo-validator.exe"_qs;
        const auto installed = platform::installSystemService(program);
        QVERIFY2(installed, qPrintable(installed.error()));

        const auto made = registration();
        QVERIFY(made);
        QCOMPARE(made->startType, DWORD(SERVICE_AUTO_START));
        QCOMPARE(made->command, u'"' + program + u"\" --service"_qs);
        QCOMPARE(made->account, u"NT AUTHORITY\\LocalService"_qs);
        QCOMPARE(made->displayName, u"Ardelo Validator"_qs);
        QVERIFY(QFileInfo(dataFolder()).isDir());
    }

    // A reinstall (an upgrade) takes the new program and keeps the account an
    // administrator gave the service for the door's relay.
    void reinstallKeepsTheAccount()
    {
        QVERIFY(platform::installSystemService(u"C:\\Old\\ardelo-validator.exe"_qs));
        QVERIFY(setAccount(L"LocalSystem"));
        const QString program = u"C:\\New place\\ardelo-validator.exe"_qs;
        const auto again = platform::installSystemService(program);
        QVERIFY2(again, qPrintable(again.error()));

        const auto kept = registration();
        QVERIFY(kept);
        QCOMPARE(kept->command, u'"' + program + u"\" --service"_qs);
        QCOMPARE(kept->account, u"LocalSystem"_qs);
        QCOMPARE(kept->startType, DWORD(SERVICE_AUTO_START));
    }

    void removalLeavesTheDataUnlessAsked_data()
    {
        QTest::addColumn<bool>("withData");
        QTest::newRow("the data folder left") << false;
        QTest::newRow("the data folder taken too") << true;
    }
    void removalLeavesTheDataUnlessAsked()
    {
        QFETCH(bool, withData);
        QVERIFY(platform::installSystemService(u"C:\\Ardelo\\ardelo-validator.exe"_qs));
        const QString log = dataFolder() + u"/logs/Kestavo.log"_qs;
        QVERIFY(QDir().mkpath(QFileInfo(log).path()));
        QVERIFY(fixture::writeFile(log, "\nLog: the door opened\n"));

        const auto removed = platform::removeSystemService(withData);
        QVERIFY2(removed, qPrintable(removed.error()));

        QVERIFY(!registration());
        QCOMPARE(QFileInfo::exists(log), !withData);
        QCOMPARE(QFileInfo::exists(dataFolder()), !withData);
        // Nothing registered is no failure: the uninstaller of a per-user install asks too.
        QVERIFY(platform::removeSystemService(withData));
    }

    void machineProxyIsWinHttpsDefault_data()
    {
        QTest::addColumn<bool>("named");
        QTest::addColumn<QString>("proxies");
        QTest::addColumn<QString>("bypass");
        QTest::newRow("one proxy, local names bypassed")
            << true << u"proxy.example.com:3128"_qs << u"<local>"_qs;
        QTest::newRow("one per scheme")
            << true << u"http=p.example.com:80;https=p.example.com:443"_qs
            << u"*.example.com;10.*"_qs;
        QTest::newRow("direct") << false << QString() << QString();
    }
    void machineProxyIsWinHttpsDefault()
    {
        QFETCH(bool, named);
        QFETCH(QString, proxies);
        QFETCH(QString, bypass);
        std::wstring proxyText = proxies.toStdWString();
        std::wstring bypassText = bypass.toStdWString();
        WINHTTP_PROXY_INFO info{};
        info.dwAccessType = named ? WINHTTP_ACCESS_TYPE_NAMED_PROXY : WINHTTP_ACCESS_TYPE_NO_PROXY;
        info.lpszProxy = named ? proxyText.data() : nullptr;
        info.lpszProxyBypass = named && !bypass.isEmpty() ? bypassText.data() : nullptr;
        QVERIFY(WinHttpSetDefaultProxyConfiguration(&info));

        const auto proxy = platform::machineProxy();

        QCOMPARE(bool(proxy), named);
        if (named) {
            QCOMPARE(proxy->proxies, proxies);
            QCOMPARE(proxy->bypass, bypass);
        }
    }
};

QTEST_GUILESS_MAIN(TestWindowsService)
#include "test_windows_service.moc"
