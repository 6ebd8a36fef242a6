// The web side's pure rules: which address names this machine, how a link text becomes
// the link that the system is given, and the pieces cut out of addresses and gym URLs.
// Then the two tests that guard every hand-over: the server must run, and the system
// must be able to open the link.

#include "utils/url.h"

#include "support/notices.h"

#include <QDir>
#include <QTest>

#include <stdexcept>

using namespace fixture;

namespace {

QList<QList<QHostAddress>> interfaces(const QList<QStringList> &texts)
{
    QList<QList<QHostAddress>> result;
    for (const QStringList &addresses : texts) {
        QList<QHostAddress> parsed;
        for (const QString &address : addresses)
            parsed.append(QHostAddress(address));
        result.append(parsed);
    }
    return result;
}

// Stands in for the system's link launcher and remembers what it was asked.
struct RecordingLauncher
{
    bool canOpen = true;
    bool throws = false;
    QStringList asked;
    QStringList opened;

    LinkLauncher launcher()
    {
        return {
            [this](const QUrl &link) {
                asked.append(link.toString(QUrl::FullyEncoded));
                if (throws)
                    throw std::runtime_error("no shell");
                return canOpen;
            },
            [this](const QUrl &link) -> Result<void> {
                opened.append(link.toString(QUrl::FullyEncoded));
                return {};
            },
        };
    }
};

} // namespace

class TestLinks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void serverBaseAddress_data()
    {
        QTest::addColumn<QList<QStringList>>("listed");
        QTest::addColumn<QString>("expected");
        const QString localhost = u"http://localhost:5001"_qs;
        QTest::newRow("nothing listed") << QList<QStringList>{} << localhost;
        QTest::newRow("only loopback and link-local")
            << QList<QStringList>{{u"127.0.0.1"_qs, u"::1"_qs},
                                  {u"169.254.10.20"_qs, u"fe80::1"_qs}}
            << localhost;
        QTest::newRow("all of 127/8 is loopback")
            << QList<QStringList>{{u"127.1.2.3"_qs}} << localhost;
        QTest::newRow("IPv6 listed before IPv4")
            << QList<QStringList>{{u"2001:db8::5"_qs, u"fe80::5"_qs, u"192.168.1.20"_qs}}
            << u"http://192.168.1.20:5001"_qs;
        QTest::newRow("first interface wins")
            << QList<QStringList>{{u"10.0.0.7"_qs}, {u"192.168.1.20"_qs}}
            << u"http://10.0.0.7:5001"_qs;
        QTest::newRow("a virtual adapter listed first wins too")
            << QList<QStringList>{{u"172.17.0.1"_qs}, {u"192.168.1.20"_qs}}
            << u"http://172.17.0.1:5001"_qs;
        QTest::newRow("by address, not by interface: loopback interface's own address")
            << QList<QStringList>{{u"127.0.0.1"_qs, u"192.0.2.10"_qs}, {u"192.168.1.20"_qs}}
            << u"http://192.0.2.10:5001"_qs;
        QTest::newRow("link-local skipped on an interface that has another")
            << QList<QStringList>{{u"169.254.3.4"_qs, u"192.168.1.20"_qs}}
            << u"http://192.168.1.20:5001"_qs;
        QTest::newRow("IPv4-mapped IPv6 is not IPv4")
            << QList<QStringList>{{u"::ffff:192.168.1.5"_qs}, {u"192.168.1.20"_qs}}
            << u"http://192.168.1.20:5001"_qs;
    }
    void serverBaseAddress()
    {
        QFETCH(QList<QStringList>, listed);
        QFETCH(QString, expected);
        QCOMPARE(serverBaseAddressFrom(interfaces(listed)), expected);
    }

    void thisMachinesAddress()
    {
        // The test sandbox gives the machine 192.0.2.10, on the loopback interface.
        if (!qEnvironmentVariableIsSet("ARDELO_IN_SANDBOX"))
            QSKIP("needs the test sandbox's network");
        QCOMPARE(QCoro::waitFor(getCurrentNetworkIP()), u"http://192.0.2.10:5001"_qs);
    }

    void parsedLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("link");
        QTest::newRow("web page") << u"http://192.0.2.10:5001/logs"_qs
                                  << u"http://192.0.2.10:5001/logs"_qs;
        QTest::newRow("query kept as given")
            << u"http://192.0.2.10:5001/admin?ip=192.0.2.10&gym=demo"_qs
            << u"http://192.0.2.10:5001/admin?ip=192.0.2.10&gym=demo"_qs;
        QTest::newRow("space in a query")
            << u"http://localhost:5001/clients?ip=localhost&gym=a b"_qs
            << u"http://localhost:5001/clients?ip=localhost&gym=a%20b"_qs;
        QTest::newRow("Linux path")
            << u"file:////home/op/Documents/ardelo/config dir/kestavo.json"_qs
            << u"file:///home/op/Documents/ardelo/config%20dir/kestavo.json"_qs;
        QTest::newRow("Linux path with # and %")
            << u"file:////srv/kestavo #2/50% off/config.json"_qs
            << u"file:///srv/kestavo%20%232/50%25%20off/config.json"_qs;
        QTest::newRow("Linux path with ? and an escape look-alike")
            << u"file:////srv/why?/a%20b.json"_qs << u"file:///srv/why%3F/a%2520b.json"_qs;
        QTest::newRow("Linux name with a backslash")
            << u"file:////srv/a\\b.json"_qs << u"file:///srv/a%5Cb.json"_qs;
        QTest::newRow("non-ASCII name") << u"file:////srv/Configuración/kestavo.json"_qs
                                        << u"file:///srv/Configuraci%C3%B3n/kestavo.json"_qs;
        QTest::newRow("Windows path") << u"file:///C:\\Kestavo\\config dir\\config.json"_qs
                                      << u"file:///C:/Kestavo/config%20dir/config.json"_qs;
        QTest::newRow("Windows path with # and %")
            << u"file:///D:\\Gym #1\\100%\\config.json"_qs
            << u"file:///D:/Gym%20%231/100%25/config.json"_qs;
        QTest::newRow("Windows path with forward slashes")
            << u"file:///C:/ProgramData/Kestavo/config.json"_qs
            << u"file:///C:/ProgramData/Kestavo/config.json"_qs;
        QTest::newRow("Windows share") << u"file:///\\\\fileserver\\gym data\\config.json"_qs
                                       << u"file://fileserver/gym%20data/config.json"_qs;
    }
    void parsedLinks()
    {
        QFETCH(QString, text);
        QFETCH(QString, link);
        const auto parsed = parseLink(text);
        QVERIFY(parsed);
        QCOMPARE(parsed->toString(QUrl::FullyEncoded), link);
    }

    void fileLinksNameTheSameFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("Linux") << u"/home/op/config dir/kestavo.json"_qs;
        QTest::newRow("# ? % and a backslash") << u"/srv/a #1/b?/50% off/c\\d.json"_qs;
        QTest::newRow("non-ASCII") << u"/srv/Configuración/kestavo.json"_qs;
        QTest::newRow("Windows drive") << u"C:/Kestavo/config dir/config.json"_qs;
    }
    void fileLinksNameTheSameFile()
    {
        // Read back as a file link, the link gives the path that went in.
        QFETCH(QString, path);
        const QString text =
            u"file:///"_qs + (path.startsWith(u'/') ? path : QString(path).replace(u'/', u'\\'));
        const auto parsed = parseLink(text);
        QVERIFY(parsed);
        const QUrl reread(parsed->toString(QUrl::FullyEncoded));
        QVERIFY(reread.isLocalFile());
        // Unix reads a drive's path as one below its root, "/C:/...".
        const bool onUnix = QDir::separator() == u'/';
        QCOMPARE(reread.toLocalFile(), onUnix && !path.startsWith(u'/') ? u'/' + path : path);
    }

    void unreadableLinks_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("broken IPv6 host") << u"http://[::1/logs"_qs;
        QTest::newRow("bad port") << u"http://localhost:50x1/logs"_qs;
    }
    void unreadableLinks()
    {
        QFETCH(QString, text);
        QVERIFY(!parseLink(text));
    }

    void hostOfBaseAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        QTest::newRow("localhost") << u"http://localhost:5001"_qs << u"localhost"_qs;
        QTest::newRow("IPv4") << u"http://192.168.1.20:5001"_qs << u"192.168.1.20"_qs;
    }
    void hostOfBaseAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, host);
        QCOMPARE(::hostOfBaseAddress(address), std::optional<QString>(host));
    }

    void gymIdentifier_data()
    {
        QTest::addColumn<QString>("gymUrl");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<std::optional<QString>>("gym");
        const QString suffix = u".gyms.ardelo.test"_qs;
        QTest::newRow("identifier before the suffix")
            << u"https://demo.gyms.ardelo.test"_qs << suffix << std::optional(u"demo"_qs);
        QTest::newRow("path after the suffix")
            << u"https://demo.gyms.ardelo.test/home"_qs << suffix << std::optional(u"demo"_qs);
        QTest::newRow("first occurrence of the suffix")
            << u"https://a.gyms.ardelo.test.gyms.ardelo.test"_qs << suffix
            << std::optional(u"a"_qs);
        QTest::newRow("no suffix: up to the end")
            << u"https://gym.example.com/x"_qs << suffix << std::optional(u"gym.example.com/x"_qs);
        QTest::newRow("no suffix: up to the next //")
            << u"https://gym.example.com//x"_qs << suffix << std::optional(u"gym.example.com"_qs);
        QTest::newRow("no //") << u"demo.gyms.ardelo.test"_qs << suffix << std::optional<QString>();
        QTest::newRow("empty") << QString() << suffix << std::optional<QString>();
    }
    void gymIdentifier()
    {
        QFETCH(QString, gymUrl);
        QFETCH(QString, suffix);
        QFETCH(std::optional<QString>, gym);
        QCOMPARE(gymIdentifierOf(gymUrl, suffix), gym);
    }

    void launching_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("canOpen");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QList<Notice>>("toasts");
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<QStringList>("opened");
        const QString logs = u"http://192.0.2.10:5001/logs"_qs;
        QTest::newRow("opened, nothing shown") << true << true << false << logs << QList<Notice>{}
                                               << QStringList{logs} << QStringList{logs};
        QTest::newRow("stopped: the launcher is not asked")
            << false << true << false << logs
            << QList<Notice>{error(u"El validador está detenido"_qs)} << QStringList{}
            << QStringList{};
        QTest::newRow("no program for the link")
            << true << false << false << logs << QList<Notice>{error(u"Error al abrir los logs"_qs)}
            << QStringList{logs} << QStringList{};
        QTest::newRow("launcher fails: nothing shown")
            << true << true << true << logs << QList<Notice>{} << QStringList{logs}
            << QStringList{};
        QTest::newRow("unreadable link: nothing at all")
            << false << true << false << u"http://[::1/logs"_qs << QList<Notice>{} << QStringList{}
            << QStringList{};
        QTest::newRow("encoded before it is handed over")
            << true << true << false << u"file:////srv/config dir/k.json"_qs << QList<Notice>{}
            << QStringList{u"file:///srv/config%20dir/k.json"_qs}
            << QStringList{u"file:///srv/config%20dir/k.json"_qs};
    }
    void launching()
    {
        QFETCH(bool, running);
        QFETCH(bool, canOpen);
        QFETCH(bool, throws);
        QFETCH(QString, url);
        QFETCH(QList<Notice>, toasts);
        QFETCH(QStringList, asked);
        QFETCH(QStringList, opened);
        NoticeRecorder recorder;
        RecordingLauncher launcher{canOpen, throws, {}, {}};
        QCoro::waitFor(_launchURL(&recorder, u"los logs"_qs, running, url, launcher.launcher()));
        QCOMPARE(recorder.notices, toasts);
        QCOMPARE(launcher.asked, asked);
        QCOMPARE(launcher.opened, opened);
    }
};

QTEST_GUILESS_MAIN(TestLinks)
#include "test_links.moc"
