// The web side's pure rules: which address names this machine, how a link text becomes
// the link that the system is given, and the pieces cut out of addresses and gym URLs.
// Then the two tests that guard every hand-over: the server must run, and the system
// must be able to open the link.

#include "platform/platform.h"
#include "web/web.h"

#include "support/notices.h"
#include "support/timeouts.h"

#include <QDir>
#include <QProcess>
#include <QTest>

#include <stdexcept>

using namespace fixture;

namespace {

// Turns rows of address texts into one list of addresses for each interface, in the order written.
// That order matters at both levels, since the rows of serverBaseAddress check which listed
// address wins. A text that does not parse is not dropped: it goes in as a null QHostAddress.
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
    // The order of these four members is part of their use: launching fills them by position, as
    // {canOpen, throws, {}, {}}.
    bool canOpen = true;
    // Makes the question whether a link can be opened end in an exception in place of an answer.
    bool throws = false;
    // Kept apart from the opened links so that a row can tell a link that was only asked about
    // from one that was also handed over.
    QStringList asked;
    QStringList opened;

    // Gives two callbacks: the first answers whether a link can be opened, the second opens it.
    // Both hold a pointer to this object, so it must outlive the returned launcher and must not be
    // moved meanwhile.
    LinkLauncher launcher()
    {
        return {
            [this](const QUrl &link) {
                // Recorded before the throw, so a launcher that fails still shows that it was
                // asked. The fully encoded form is compared because the default text of a QUrl
                // would show a space as a space and hide whether it had become %20.
                asked.append(link.toString(QUrl::FullyEncoded));
                if (throws)
                    throw std::runtime_error("no shell");
                return canOpen;
            },
            [this](const QUrl &link) -> Result<void> {
                opened.append(link.toString(QUrl::FullyEncoded));
                // Opening succeeds whenever it is reached, so the failures in launching come from
                // the first callback alone.
                return {};
            },
        };
    }
};

// Compares the rule that a path broke with the piece of its text that a row expects, {}
// when the path is accepted.
void compareFault(const std::optional<QString> &found, const QString &fault)
{
    // A failed QVERIFY2 returns from this helper only, not from the test function that called it.
    // Callers therefore make this their last step. The message shows the rule that was found, or
    // "accepted" when a fault was expected and none came.
    if (fault.isEmpty())
        QVERIFY2(!found, qPrintable(found.value_or(QString())));
    else
        QVERIFY2(found && found->contains(fault), qPrintable(found.value_or(u"accepted"_qs)));
}

} // namespace

// Qt Test runs each slot once for every row of the slot with the same name plus "_data", and
// QFETCH reads a column by its name and exact type. The class has no fields, so no test depends on
// another or on their order. Most tests feed made-up input to a rule;
// onlyInterfacesThatCarryTraffic and thisMachinesAddress ask the real network and skip themselves
// outside the sandbox.
class TestLinks : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Together the rows fix one rule: the first IPv4 address in list order that is neither
    // loopback nor link-local gives the base address, and localhost stands in when there is none.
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
        // Even the global address 2001:db8::5, listed first, is passed over for the IPv4 address
        // in third place.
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
        // The address holds an IPv4 one inside, and a rule that converted it would answer
        // 192.168.1.5. It counts as IPv6, so the second interface is used.
        QTest::newRow("IPv4-mapped IPv6 is not IPv4")
            << QList<QStringList>{{u"::ffff:192.168.1.5"_qs}, {u"192.168.1.20"_qs}}
            << u"http://192.168.1.20:5001"_qs;
    }
    // Hands the made-up list straight to the rule, so the result does not depend on the interfaces
    // of the machine that runs the suite.
    void serverBaseAddress()
    {
        QFETCH(QList<QStringList>, listed);
        QFETCH(QString, expected);
        QCOMPARE(serverBaseAddressFrom(interfaces(listed)), expected);
    }

    // The configuration path's text rules for both systems' spellings, so that the Windows
    // rules are checked wherever the suite runs. An empty fault means it may be opened.
    void configPathText_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("fault"); // a piece of the rule's text; {} when accepted

        // Shared by the rows whose path is well formed but whose last name has a type that is not
        // accepted, or none at all.
        const QString type = u"not a configuration file type"_qs;
        QTest::newRow("POSIX .json") << u"/home/front/kestavo/config.json"_qs << false << QString();
        QTest::newRow("POSIX each type") << u"/etc/k/a.yml"_qs << false << QString();
        QTest::newRow("POSIX upper-case type") << u"/etc/k/A.TOML"_qs << false << QString();
        QTest::newRow("POSIX relative") << u"kestavo/config.json"_qs << false << u"absolute"_qs;
        // On POSIX a backslash is an ordinary character in a name, so this is a relative path and
        // not a share.
        QTest::newRow("POSIX backslashes are a name")
            << u"\\\\host\\share\\x.json"_qs << false << u"absolute"_qs;
        QTest::newRow("POSIX .desktop") << u"/tmp/x.desktop"_qs << false << type;
        QTest::newRow("POSIX no type") << u"/usr/bin/xterm"_qs << false << type;
        // The type is read from the last name, "run"; the ".json" of the folder before it must not
        // count.
        QTest::newRow("POSIX type only in a folder") << u"/tmp/a.json/run"_qs << false << type;
        // This text does not start with a slash either, so it breaks two rules. Expecting "URL"
        // fixes which one is reported.
        QTest::newRow("POSIX URL") << u"file:///etc/x.json"_qs << false << u"URL"_qs;
        QTest::newRow("POSIX smb URL") << u"smb://host/share/x.json"_qs << false << u"URL"_qs;
        // Absolute and ending in .json, so the line feed is the only thing that can refuse it.
        QTest::newRow("POSIX line feed") << u"/tmp/x\n.json"_qs << false << u"control"_qs;
        QTest::newRow("POSIX empty") << QString() << false << u"empty"_qs;
        // After a folder link the system and a desktop's opener read ".." differently.
        QTest::newRow("POSIX ..") << u"/srv/link/../config.json"_qs << false << u".."_qs;
        // A single dot falls under the same rule as "..", which is why the expected piece of text
        // is the same.
        QTest::newRow("POSIX .") << u"/srv/./config.json"_qs << false << u".."_qs;
        // Only names that are exactly "." or ".." are refused; "..k" and ".config.json" merely
        // begin with dots.
        QTest::newRow("POSIX dots in a name") << u"/srv/..k/.config.json"_qs << false << QString();

        QTest::newRow("Windows drive")
            << u"C:\\ProgramData\\Kestavo\\config.json"_qs << true << QString();
        QTest::newRow("Windows forward slashes") << u"d:/kestavo/app.ini"_qs << true << QString();
        QTest::newRow("Windows .properties") << u"C:\\k\\app.Properties"_qs << true << QString();
        QTest::newRow("Windows UNC") << u"\\\\host\\share\\x.json"_qs << true << u"UNC"_qs;
        QTest::newRow("Windows UNC, forward slashes")
            << u"//host/share/x.json"_qs << true << u"UNC"_qs;
        // Windows takes either slash as a separator, so a mixed pair at the start names a share
        // just as two equal ones do.
        QTest::newRow("Windows UNC, mixed") << u"\\/host/share/x.json"_qs << true << u"UNC"_qs;
        // This also starts with two backslashes, as a share does, yet it must be reported as a
        // device path.
        QTest::newRow("Windows device path, question mark")
            << u"\\\\?\\C:\\x.json"_qs << true << u"device"_qs;
        QTest::newRow("Windows device path to a share")
            << u"\\\\?\\UNC\\host\\s\\x.json"_qs << true << u"device"_qs;
        QTest::newRow("Windows device path, dot")
            << u"\\\\.\\pipe\\x.json"_qs << true << u"device"_qs;
        QTest::newRow("Windows NT path") << u"\\??\\C:\\x.json"_qs << true << u"device"_qs;
        // Windows reserves such names whatever extension follows, so the accepted type .json does
        // not help.
        QTest::newRow("Windows device name") << u"C:\\k\\CON.json"_qs << true << u"device"_qs;
        QTest::newRow("Windows device name, digits")
            << u"C:\\k\\com1.txt"_qs << true << u"device"_qs;
        // Without a slash after the colon the path depends on the current folder of drive C, so a
        // drive letter alone does not make it absolute.
        QTest::newRow("Windows drive-relative") << u"C:config.json"_qs << true << u"drive"_qs;
        QTest::newRow("Windows root-relative") << u"\\k\\config.json"_qs << true << u"drive"_qs;
        QTest::newRow("Windows relative") << u"k\\config.json"_qs << true << u"drive"_qs;
        QTest::newRow("Windows POSIX path") << u"/etc/x.json"_qs << true << u"drive"_qs;
        // The text ends in .json, but what follows the second colon names a stream of x.exe.
        // Looking at the ending alone would accept it.
        QTest::newRow("Windows stream") << u"C:\\k\\x.exe:a.json"_qs << true << u"colon"_qs;
        QTest::newRow("Windows URL") << u"file:///C:/x.json"_qs << true << u"URL"_qs;
        QTest::newRow("Windows .url shortcut") << u"C:\\k\\x.url"_qs << true << type;
        // Windows drops dots and blanks at the end of a name, so this would open x.json.exe. The
        // type must be read after the same trimming, here .exe.
        QTest::newRow("Windows trailing dot") << u"C:\\k\\x.json.exe."_qs << true << type;
        QTest::newRow("Windows trailing blank") << u"C:\\k\\x.json.bat "_qs << true << type;
        // The counterpart: with the last dot trimmed, the name is x.exe.json and its type is
        // .json, so it is accepted.
        QTest::newRow("Windows trailing dot kept type")
            << u"C:\\k\\x.exe.json."_qs << true << QString();
        QTest::newRow("Windows ..") << u"C:\\k\\link\\..\\x.json"_qs << true << u".."_qs;
        QTest::newRow("Windows .., forward slash") << u"C:/k/../x.json"_qs << true << u".."_qs;
        // All of these must fail with the same rule as a name without a type, which shows that
        // types are accepted by a list and not refused by one.
        for (const char *program : {"exe", "bat", "cmd", "com", "scr", "pif", "lnk", "url", "ps1",
                                    "vbs", "js", "jse", "wsf", "hta", "msi", "msc", "cpl", "jar"})
            QTest::addRow("Windows .%s", program)
                << u"C:\\k\\config."_qs + QString::fromLatin1(program) << true << type;
    }
    void configPathText()
    {
        QFETCH(QString, path);
        QFETCH(bool, windows);
        QFETCH(QString, fault);
        // The style is passed in and not taken from the system, which lets the Windows rows run on
        // Linux and the POSIX rows on Windows.
        const auto found =
            configPathTextFault(path, windows ? PathStyle::Windows : PathStyle::Posix);
        compareFault(found, fault);
    }

    // The system's final names as the text rules read them: the raw prefix of a drive or a
    // share path drops, so that a share is refused as a share, and the drive's rules hold.
    void finalPathsAsRead_data()
    {
        QTest::addColumn<QString>("finalPath");
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("fault"); // a piece of the rule's text; {} when accepted

        // Read as it stands, this would be refused as a device path, as in configPathText. With
        // the prefix dropped it is C:\k\config.json and passes.
        QTest::newRow("drive") << u"\\\\?\\C:\\k\\config.json"_qs << true << QString();
        QTest::newRow("share") << u"\\\\?\\UNC\\host\\s\\config.json"_qs << true << u"UNC"_qs;
        QTest::newRow("share, lower case")
            << u"\\\\?\\unc\\host\\s\\config.json"_qs << true << u"UNC"_qs;
        // There is no drive letter or share to fall back on, so dropping the prefix cannot give an
        // ordinary path and the device rule still applies.
        QTest::newRow("volume without a drive")
            << u"\\\\?\\Volume{0b1e4c2a-5d6f-4e70-9a8b-1c2d3e4f5a6b}\\config.json"_qs << true
            << u"device"_qs;
        // Dropping the prefix must not end the check: the type rule still sees .exe.
        QTest::newRow("drive, then a program")
            << u"\\\\?\\C:\\k\\CONFIG~1.exe"_qs << true << u"type"_qs;
        QTest::newRow("POSIX is read as it is") << u"/srv/k/config.json"_qs << false << QString();
    }
    void finalPathsAsRead()
    {
        QFETCH(QString, finalPath);
        QFETCH(bool, windows);
        QFETCH(QString, fault);
        const PathStyle style = windows ? PathStyle::Windows : PathStyle::Posix;
        // The order counts: the name is first brought to its ordinary form, then judged by the
        // same text rules that a typed path goes through.
        const auto found = configPathTextFault(ordinaryFinalPath(finalPath, style), style);
        compareFault(found, fault);
    }

    // The file system types that Linux reports for the network file systems that a test
    // cannot mount here, beside local ones; FUSE is mounted for real in test_openers.
    void networkFileSystemTypes_data()
    {
        QTest::addColumn<quint64>("type");
        QTest::addColumn<QString>("network"); // {} for a local one
        // The quint64 around each number is needed, because a plain literal would be an int or
        // unsigned int, and Qt Test stops on a value whose type differs from its column.
        QTest::newRow("NFS") << quint64(0x6969) << u"NFS"_qs;
        QTest::newRow("SMB") << quint64(0x517B) << u"SMB"_qs;
        QTest::newRow("CIFS") << quint64(0xFF534D42) << u"CIFS"_qs;
        QTest::newRow("SMB2") << quint64(0xFE534D42) << u"SMB2"_qs;
        QTest::newRow("FUSE") << quint64(0x65735546) << u"FUSE"_qs;
        QTest::newRow("9P") << quint64(0x01021997) << u"9P"_qs;
        QTest::newRow("Ceph") << quint64(0x00C36400) << u"Ceph"_qs;
        QTest::newRow("AFS") << quint64(0x5346414F) << u"AFS"_qs;
        QTest::newRow("kAFS") << quint64(0x6B414653) << u"kAFS"_qs;
        QTest::newRow("ext4") << quint64(0xEF53) << QString();
        // Differs from the 9P number above only in its last digit, so the numbers must be compared
        // whole.
        QTest::newRow("tmpfs") << quint64(0x01021994) << QString();
        QTest::newRow("btrfs") << quint64(0x9123683E) << QString();
        QTest::newRow("xfs") << quint64(0x58465342) << QString();
        QTest::newRow("overlay") << quint64(0x794C7630) << QString();
    }
    void networkFileSystemTypes()
    {
        QFETCH(quint64, type);
        QFETCH(QString, network);
        // No name, the answer for a local file system, becomes an empty string here and so matches
        // the empty column.
        QCOMPARE(platform::networkFileSystemName(type).value_or(QString()), network);
    }

    // Interfaces that are down, or up without a link, carry no traffic: their addresses are
    // not this machine's for others. Each row sets up a network namespace of its own.
    void onlyInterfacesThatCarryTraffic_data()
    {
        QTest::addColumn<QString>("setup"); // shell commands in the fresh namespace
        QTest::addColumn<QString>("expected");
        // Creates two joined interfaces, both still down, and gives the address to v0. Each row
        // then adds the commands that bring up none, one or both ends.
        const QString pair = u"ip link add v0 type veth peer name v1 && "_qs
                             u"ip addr add 203.0.113.5/24 dev v0"_qs;
        QTest::newRow("down") << pair << u"http://localhost:5001"_qs;
        // v0 is switched on while its peer v1 stays down, so v0 has no carrier. Checking only
        // whether an interface is up would wrongly give 203.0.113.5.
        QTest::newRow("up without a link")
            << pair + u" && ip link set v0 up"_qs << u"http://localhost:5001"_qs;
        QTest::newRow("up and running") << pair + u" && ip link set v1 up && ip link set v0 up"_qs
                                        << u"http://203.0.113.5:5001"_qs;
        // In a fresh namespace lo is down and comes before v0. Its address is neither loopback nor
        // link-local, so only the state of the interface can rule it out.
        QTest::newRow("one down listed before one running")
            << u"ip addr add 198.51.100.7/24 dev lo && "_qs + pair +
                   u" && ip link set v1 up && ip link set v0 up"_qs
            << u"http://203.0.113.5:5001"_qs;
    }
    void onlyInterfacesThatCarryTraffic()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
#ifdef Q_OS_WIN
        QSKIP("its interfaces are made in Linux network namespaces");
#endif
        if (!qEnvironmentVariableIsSet("ARDELO_IN_SANDBOX"))
            QSKIP("needs the test sandbox's rights to make network namespaces");
        QProcess probe;
        // The argument after the script becomes $0 in sh -c, so the program's path needs no
        // quoting inside the script. The && chain stops at the first command that fails, and exec
        // lets the program's own exit code through.
        probe.start(u"unshare"_qs, {u"-n"_qs, u"sh"_qs, u"-c"_qs, setup + u" && exec \"$0\""_qs,
                                    QStringLiteral(PRINT_NETWORK_IP)});
        QVERIFY(probe.waitForFinished(fixture::scaledTimeout(30000)));
        // Any exit code other than 0 leads here, be it from unshare, from an ip command or from
        // the program, and the skip message carries what was written to standard error.
        if (probe.exitCode() != 0)
            QSKIP(qPrintable(u"no network namespace with a veth pair here: "_qs +
                             QString::fromLocal8Bit(probe.readAllStandardError())));
        QCOMPARE(QString::fromLatin1(probe.readAllStandardOutput()).trimmed(), expected);
    }

    // Goes through the real list of interfaces, where serverBaseAddress uses a made-up one. It
    // needs the rule that an address on the loopback interface can still count.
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
        // In a path "#" and "%" are part of the name. Left as they are, "#" would start a fragment
        // and cut the path off after "kestavo ".
        QTest::newRow("Linux path with # and %")
            << u"file:////srv/kestavo #2/50% off/config.json"_qs
            << u"file:///srv/kestavo%20%232/50%25%20off/config.json"_qs;
        // The name on disk really holds "%20". Its percent sign must become %25, giving "a%2520b",
        // or the link would name a file called "a b.json".
        QTest::newRow("Linux path with ? and an escape look-alike")
            << u"file:////srv/why?/a%20b.json"_qs << u"file:///srv/why%3F/a%2520b.json"_qs;
        // In a path that starts with a slash a backslash belongs to the name and is encoded as
        // %5C. In the Windows rows below it separates folders and becomes a slash.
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
        // The first part of a share becomes the host of the link, so only "gym data/config.json"
        // is left as its path.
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
        // Built anew from the encoded text, as a program that receives the link would do, so that
        // a wrong encoding cannot hide in the parsed object.
        const QUrl reread(parsed->toString(QUrl::FullyEncoded));
        QVERIFY(reread.isLocalFile());
        // Unix reads a drive's path as one below its root, "/C:/...".
        const bool onUnix = QDir::separator() == u'/';
        QCOMPARE(reread.toLocalFile(), onUnix && !path.startsWith(u'/') ? u'/' + path : path);
    }

    // Each text must give no link at all: an empty one, a host whose bracket is never closed and a
    // port with a letter in it.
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
        // The leading :: is needed because this test function has the same name and would hide the
        // free function. The expected text is wrapped so that both sides of QCOMPARE have one
        // type.
        QCOMPARE(::hostOfBaseAddress(address), std::optional<QString>(host));
    }

    // The identifier starts after the first "//" and ends at the first suffix after it, or,
    // without a suffix, at the next "//" or the end of the text. Without any "//" there is none,
    // which the optional column keeps apart from an empty one.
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
        // Without the suffix a single slash does not end the identifier, so the path "/x" stays in
        // it.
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

    // The rows fix the order of the steps: the link is parsed, then the server must be running,
    // then the launcher is asked, and only then is the link opened. The toasts, asked and opened
    // columns show how far each case got.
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
        // canOpen is true here, so the empty asked list shows that the server's state is tested
        // before the launcher.
        QTest::newRow("stopped: the launcher is not asked")
            << false << true << false << logs
            << QList<Notice>{error(u"El validador está detenido"_qs)} << QStringList{}
            << QStringList{};
        // The end of the message, "los logs", is the name that the test passes to _launchURL.
        QTest::newRow("no program for the link")
            << true << false << false << logs << QList<Notice>{error(u"Error al abrir los logs"_qs)}
            << QStringList{logs} << QStringList{};
        // The exception must stay inside _launchURL. The link counts as asked but not as opened,
        // and no toast tells of the failure.
        QTest::newRow("launcher fails: nothing shown")
            << true << true << true << logs << QList<Notice>{} << QStringList{logs}
            << QStringList{};
        // The server is stopped as well, yet no toast says so: a link that cannot be parsed ends
        // the call before the server's state is looked at.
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
        // Waits until the coroutine has ended, so the recorder and the launcher, both locals that
        // it uses, outlive it and their lists are complete when compared.
        QCoro::waitFor(
            _launchURL(recorder.notifier(), u"los logs"_qs, running, url, launcher.launcher()));
        QCOMPARE(recorder.notices, toasts);
        QCOMPARE(launcher.asked, asked);
        QCOMPARE(launcher.opened, opened);
    }
};

// Creates a QCoreApplication, which is enough for the processes and coroutines used here and needs
// no display.
QTEST_GUILESS_MAIN(TestLinks)
#include "test_links.moc"
