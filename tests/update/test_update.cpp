/*
 * Runs the update and the new-version check to their end against a local HTTPS double of the
 * update service, and drives the two transfer functions directly where only the body's length
 * matters. A typical test builds a temporary home, a folder to serve and a ServiceDouble over it,
 * sets the faults before the first request, and then judges the files beside the executable, the
 * notices and the log. Data-driven tests take their rows from the _data function of the same name,
 * which Qt Test calls first. The tests share the random build, the untrusted certificate made by
 * initTestCase, and the modification time that newVersion_data leaves for newVersion.
 */
#include "install/update.h"

#include "install/installed_build.h"
#include "net/download.h"
#include "net/http_get.h"

#include "support/await.h"

#include "support/files.h"
#include "support/log_records.h"
#include "support/notices.h"
#include "support/planted.h"
#include "support/process_end.h"
#include "support/processes.h"
#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/update_service.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <QCoroTask>

#include <tuple>

using namespace fixture;

namespace {

// Blocks the test until the coroutine has finished, but keeps an event loop running meanwhile, so
// network replies, timers and process signals still arrive. Without a recorder the update gets a
// default-constructed Notifier.
bool update(const UpdateSettings &settings, NoticeRecorder *toasts = nullptr)
{
    return QCoro::waitFor(updateApp(toasts ? toasts->notifier() : Notifier(), settings));
}

// The same blocking wait for the check that only asks whether a newer build is offered; it takes
// no notifier, so it has no notices to judge.
bool checkForNewVersion(const UpdateSettings &settings)
{
    return QCoro::waitFor(isThereNewVersion(settings));
}

// A loopback port on which nothing listens.
quint16 closedPort()
{
    // Listening without a port number lets the system pick a free one. The server's destructor
    // closes it on return, after the number has been read, so a connection to it is then refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

// The space before HTTP matters: it keeps requests for KestavoWindows.minisig out of the count.
// Redirected addresses such as /hop/0/validator/KestavoWindows end the same way and are counted.
int downloadRequests(const ServiceDouble &service)
{
    int count = 0;
    for (const QByteArray &line : service.requests())
        count += line.contains("/KestavoWindows HTTP") ? 1 : 0;
    return count;
}

// The Z is a plain letter in the format, true only because the time is converted to UTC first.
// Milliseconds are kept because newVersion compares times that differ by 1 ms:
// 2024-05-01T10:00:00.123Z.
QString utcText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Differs from the random build in both length and content, so one comparison of the executable
// tells whether the update replaced it or left it alone.
const QByteArray oldBuild = "the build that was installed before";
const QString updating = QStringLiteral("Actualizando validador...");
const QString updated = QStringLiteral("Validador actualizado");
const QString failed = QStringLiteral("Error al actualizar el validador");

// The installed build is signed at signedBefore, and an offer at signedLater counts as newer. The
// rows for older signatures step back by a single second from the first value, so changing it also
// changes the times they expect in the log.
constexpr qint64 signedBefore = 1700000000; // 2023-11-14 22:13:20 UTC
constexpr qint64 signedLater = 1750000000;  // 2025-06-15 15:06:40 UTC

} // namespace

// Qt Test finds its tests as private slots and treats initTestCase and names ending in _data
// specially, so a helper placed among the slots would run as a test of its own.
class TestUpdate : public QObject
{
    Q_OBJECT
    QTemporaryDir m_untrusted; // a certificate for localhost that no one trusts
    // 300 KiB is 307200 bytes, which leaves room for the faults set at 100000 and 150000 and is
    // far more than the 64 KiB file system of fullDiskIsNamed. Tests may read it but must not
    // change it, since later ones compare against it.
    QByteArray m_build = randomBytes(300 * 1024);

private Q_SLOTS:
    // Runs once before the tests; if it fails, Qt Test runs none of them. It needs the openssl
    // program.
    void initTestCase()
    {
        // The certificate names localhost in its subjectAltName, so the host name matches and the
        // missing trust is what remains to fail. The -nodes option leaves the key without a
        // passphrase, so nothing has to prompt for one.
        QVERIFY(run(QStringLiteral("openssl"),
                    {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                     QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                     QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                     QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost"),
                     QStringLiteral("-keyout"), m_untrusted.filePath(QStringLiteral("key.pem")),
                     QStringLiteral("-out"), m_untrusted.filePath(QStringLiteral("cert.pem"))}));
    }

    void installsIntoMissingDataFolder()
    {
        TempHome home;
        QTemporaryDir served;
        QVERIFY(publish(served.path(), m_build));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        NoticeRecorder toasts;

        // Guards the premise: if the temporary home already came with a data folder, the test
        // would no longer show that the update creates it.
        QVERIFY(!QFileInfo::exists(home.dataFolder()));
        QVERIFY(update(settingsFor(service.baseUrl()), &toasts));

        QCOMPARE(readAll(home.executable()), m_build);
        QVERIFY(!QFileInfo::exists(home.download()));
        // The order counts: the notice of the start comes first and the one of success second,
        // both as information.
        QCOMPARE(toasts.information(), QStringList({updating, updated}));
        QCOMPARE(toasts.errors(), QStringList());
        // A successful update writes no record, so not even the log file may appear.
        QVERIFY(!QFileInfo::exists(home.logFile()));
    }

    // Covers an update while the old server runs: the process has to be ended before its
    // executable is replaced.
    void replacesAfterStoppingTheServer()
    {
        TempHome home;
        QVERIFY(writeFile(home.executable(), oldBuild));
        // A stand-in process with the server's image name, which the update must end.
        QTemporaryDir bin;
        const QString fakeServer = bin.filePath(QStringLiteral("Kestavo.exe"));
        const WaitingProgram waiting = waitingProgram();
        // The waiting program is copied under the server's file name because a process takes its
        // image name from the file it was started from.
        QVERIFY(QFile::copy(waiting.program, fakeServer));
        // Declared after the folder that holds its program, so it is destroyed first: a process
        // still running after a failed check is killed before the folder is removed.
        QProcess running;
        running.start(fakeServer, waiting.arguments);
        QVERIFY(running.waitForStarted());

        QTemporaryDir served;
        QVERIFY(publish(served.path(), m_build));
        ServiceDouble service(served.path());
        // The two seconds of slack allow for file systems that store modification times coarsely,
        // where a file written just now may seem slightly older than the clock.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-2);

        QVERIFY(update(settingsFor(service.baseUrl())));

        // The update's own event loop may already have seen it end.
        if (running.state() != QProcess::NotRunning)
            QVERIFY(waitForEnd(running, fixture::scaledTimeout(5000)));
        // Having ended is not enough: the process must have been ended by force, which rules out a
        // program that merely finished by itself.
        QVERIFY(endedByForce(running));
        QCOMPARE(readAll(home.executable()), m_build);
        QVERIFY(!QFileInfo::exists(home.download()));
        // The modification time is when the panel wrote the download, not the service's.
        QVERIFY(QFileInfo(home.executable()).lastModified() >= before);
    }

    // The setup column selects a preparation in the test, faults go to the service double
    // unchanged, reason is a part of the one log record, and minimumMs is the least time the
    // update must take. Rows with the setup "fault" match none of the special cases and rely on
    // the faults alone.
    void failedUpdateKeepsOldExecutable_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("faults");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("minimumMs");
        QTest::newRow("404 for the download") << u"fault"_qs << u"KestavoWindows status 404"_qs
                                              << u"answered status 404 Not Found"_qs << 0;
        QTest::newRow("503 for the signature")
            << u"fault"_qs << u"KestavoWindows.minisig status 503"_qs << u"answered status 503"_qs
            << 0;
        QTest::newRow("drop mid-body") << u"fault"_qs << u"KestavoWindows drop 100000"_qs
                                       << u"was closed by the server"_qs << 0;
        // The expected text relies on settingsFor using an inactivity bound of 1000 ms. The floor
        // of 900 ms leaves room for timer inaccuracy, yet still shows that the update waited
        // instead of failing at once.
        QTest::newRow("stall mid-body") << u"fault"_qs << u"KestavoWindows stall 100000"_qs
                                        << u"made no progress for 1000 ms"_qs << 900;
        QTest::newRow("tampered body") << u"fault"_qs << u"KestavoWindows tamper 150000"_qs
                                       << u"does not match the maker's signature"_qs << 0;
        // The offer itself is sound in this row; only the settings lack the key, so the update
        // must fail rather than install unverified.
        QTest::newRow("no key configured")
            << u"noKey"_qs << QString() << u"no update public key is configured"_qs << 0;
        QTest::newRow("legacy signature")
            << u"legacy"_qs << QString() << u"legacy, non-prehashed"_qs << 0;
        QTest::newRow("bad base64 in the signature")
            << u"badBase64"_qs << QString() << u"The download could not be verified: "_qs << 0;
        QTest::newRow("signed with another key")
            << u"otherKey"_qs << QString() << u"made with another key"_qs << 0;
        QTest::newRow("signature for another file")
            << u"otherName"_qs << QString() << u"not for the file KestavoWindows"_qs << 0;
        QTest::newRow("service unreachable")
            << u"unreachable"_qs << QString() << u"Connection refused"_qs << 0;
        QTest::newRow("untrusted certificate")
            << u"untrusted"_qs << QString() << u"failed TLS certificate verification"_qs << 0;
    }
    void failedUpdateKeepsOldExecutable()
    {
        QFETCH(QString, setup);
        QFETCH(QString, faults);
        QFETCH(QString, reason);
        QFETCH(int, minimumMs);
        TempHome home;
        QVERIFY(writeFile(home.executable(), oldBuild));
        QTemporaryDir served;
        const QString folder = served.path();
        QVERIFY(publish(folder, m_build));

        QStringList doubleArguments;
        // publish has already signed the build with the maker's key, so these cases run after it
        // and before the service starts. A setup not named here leaves the served folder as
        // published.
        if (setup == u"legacy") {
            QVERIFY(sign(folder, u"KestavoWindows"_qs, {u"-l"_qs}));
        } else if (setup == u"badBase64") {
            QList<QByteArray> lines =
                readAll(QDir(folder).filePath(u"KestavoWindows.minisig"_qs)).split('\n');
            // The second line of a minisign file holds the signature in base64, and an asterisk is
            // not in that alphabet. The line breaks stay in place, so decoding is what fails, not
            // the search for the line.
            lines[1][10] = '*';
            QVERIFY(
                writeFile(QDir(folder).filePath(u"KestavoWindows.minisig"_qs), lines.join('\n')));
        } else if (setup == u"otherKey") {
            // Makes a second key pair; -W asks for no password, so the command cannot stop to
            // prompt. It runs inside the served folder, which is why the next step finds other.key
            // there.
            QVERIFY(run(u"minisign"_qs,
                        {u"-G"_qs, u"-W"_qs, u"-p"_qs, u"other.pub"_qs, u"-s"_qs, u"other.key"_qs},
                        folder));
            QVERIFY(sign(folder, u"KestavoWindows"_qs, {}, QDir(folder).filePath(u"other.key"_qs)));
        } else if (setup == u"otherName") {
            // The maker's genuine signature of the same bytes, but made for another file.
            QVERIFY(QFile::copy(QDir(folder).filePath(u"KestavoWindows"_qs),
                                QDir(folder).filePath(u"KestavoLinux"_qs)));
            QVERIFY(sign(folder, u"KestavoLinux"_qs));
        } else if (setup == u"untrusted") {
            // These arguments make the double present the certificate from initTestCase; with none
            // it uses its own default.
            doubleArguments = {u"--cert"_qs, m_untrusted.filePath(u"cert.pem"_qs), u"--key"_qs,
                               m_untrusted.filePath(u"key.pem"_qs)};
        }
        ServiceDouble service(folder, doubleArguments);
        QVERIFY(service.isListening());
        service.setFaults(faults);
        UpdateSettings settings = settingsFor(service.baseUrl());
        // Changes to the settings come after settingsFor, which would otherwise supply a usable
        // key and the address of the running service.
        if (setup == u"noKey")
            settings.updatePublicKey.clear();
        // The double keeps running, but the update is sent to a port with no listener, so the
        // connection is refused before TLS begins.
        if (setup == u"unreachable")
            settings.updateBaseUrl = QUrl(QStringLiteral("https://localhost:%1").arg(closedPort()));
        NoticeRecorder toasts;

        QElapsedTimer clock;
        clock.start();
        QVERIFY(!update(settings, &toasts));

        // Only a lower bound is checked: rows with 0 accept an immediate failure.
        QVERIFY(clock.elapsed() >= minimumMs);
        QCOMPARE(readAll(home.executable()), oldBuild);
        // A failed update must remove its partial download too, whether the failure came before,
        // during or after the transfer.
        QVERIFY(!QFileInfo::exists(home.download()));
        QCOMPARE(toasts.information(), QStringList{updating});
        QCOMPARE(toasts.errors(), QStringList{failed});
        // Exactly one record is expected, so a failure reported both where it happens and by its
        // caller would fail here.
        const QList<Record> log = records(home.logFile());
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].prefix, u"Error updating: "_qs);
        QVERIFY2(log[0].text.contains(reason), qPrintable(log[0].text));
    }

    // The reason stays empty where the update is expected to succeed. The rows with 5 and 6
    // redirects sit on both sides of the limit: five are followed and the sixth is refused.
    void redirectRules_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("reason");
        // Each of the five redirect codes gets its own row, since all of them must be followed.
        // For 301 the fault reads "* redirect 1 301".
        for (const int code : {301, 302, 303, 307, 308})
            QTest::addRow("one %d", code) << u"* redirect 1 %1"_qs.arg(code) << true << QString();
        QTest::newRow("5 redirects") << u"* redirect 5"_qs << true << QString();
        QTest::newRow("6 redirects") << u"KestavoWindows redirect 6"_qs << false
                                     << u"took too many redirects: more than 5"_qs;
        QTest::newRow("loop") << u"KestavoWindows loop"_qs << false << u"redirected in a loop"_qs;
        QTest::newRow("https to http") << u"KestavoWindows.minisig to-http"_qs << false
                                       << u"redirected from https to http, refused"_qs;
    }
    void redirectRules()
    {
        QFETCH(QString, faults);
        QFETCH(bool, ok);
        QFETCH(QString, reason);
        TempHome home;
        QVERIFY(writeFile(home.executable(), oldBuild));
        QTemporaryDir served;
        QVERIFY(publish(served.path(), m_build));
        ServiceDouble service(served.path());
        service.setFaults(faults);

        // One comparison serves both outcomes: rows that may be followed must install, the others
        // must return false.
        QCOMPARE(update(settingsFor(service.baseUrl())), ok);

        QCOMPARE(readAll(home.executable()), ok ? m_build : oldBuild);
        QVERIFY(!QFileInfo::exists(home.download()));
        const QString log = QString::fromUtf8(readAll(home.logFile()));
        // Success must leave the log empty; a refusal must name its rule, so that a failure for
        // some unrelated reason does not pass.
        QVERIFY2(ok ? log.isEmpty() : log.contains(reason), qPrintable(log));
        if (faults == u"KestavoWindows redirect 6") {
            // The sixth redirect ends it: the address it points to is never asked for.
            QCOMPARE(downloadRequests(service), 6);
            // The first request and the five redirects followed make six requests, and the answer
            // to the sixth is the redirect too many. Following it would lead to /hop/0.
            QVERIFY(!service.requests().contains("GET /hop/0/validator/KestavoWindows HTTP/1.1"));
        }
    }

    void newVersion_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("faults");
        QTest::addColumn<bool>("executableExists");
        QTest::addColumn<bool>("expected");
        const QDateTime installed(QDate(2024, 5, 1), QTime(10, 0, 0, 123), QTimeZone::utc());
        // Filling the data also sets the member that newVersion later stamps on the executable, so
        // both sides of the comparison start from one value. The 123 ms in it make a comparison by
        // whole seconds fail the neighbouring rows.
        m_installed = installed;
        const QByteArray equal = utcText(installed).toUtf8();
        const QByteArray later = utcText(installed.addMSecs(1)).toUtf8();
        const QByteArray earlier = utcText(installed.addMSecs(-1)).toUtf8();
        const QByteArray json = u"lastUpdate.txt content-type application/json"_qs.toUtf8();
        QTest::newRow("equal") << equal << QString() << true << false;
        QTest::newRow("1 ms later") << later << QString() << true << true;
        QTest::newRow("1 ms earlier") << earlier << QString() << true << false;
        // The text carries no zone, so it has to be read as local time. Read as UTC it would be
        // off by the machine's offset, which shows only where that offset is not zero.
        QTest::newRow("later, in local time")
            << installed.toLocalTime().addMSecs(1).toString(u"yyyy-MM-dd HH:mm:ss.zzz"_qs).toUtf8()
            << QString() << true << true;
        // The time in it is later than the installed one, so the result is false only because the
        // newline makes the text unacceptable: it is not trimmed.
        QTest::newRow("trailing newline") << later + '\n' << QString() << true << false;
        // The date alone would count as newer; the byte 0xff, which never occurs in UTF-8, must
        // make the whole text invalid.
        QTest::newRow("not UTF-8") << QByteArray("2025-01-01\xff") << QString() << true << false;
        // Without an executable the comparison starts from 1970-01-01T00:00:00Z: one millisecond
        // after it is new, and exactly that moment, in the next row, is not.
        QTest::newRow("missing executable, after 1970")
            << QByteArray("1970-01-01T00:00:00.001Z") << QString() << false << true;
        QTest::newRow("missing executable, at 1970")
            << QByteArray("1970-01-01T00:00:00Z") << QString() << false << false;
        QTest::newRow("JSON string")
            << '"' + later + '"' << QString::fromUtf8(json) << true << true;
        // The media type must be recognised whatever its case, with the +json suffix and with a
        // parameter behind it.
        QTest::newRow("JSON string, +json subtype in capitals")
            << '"' + later + '"'
            << u"lastUpdate.txt content-type Application/Vnd.Ardelo+JSON; charset=utf-8"_qs << true
            << true;
        // Valid JSON but not a string, so it yields no time, although the same digits could be
        // taken for a date.
        QTest::newRow("JSON number")
            << QByteArray("20250101") << QString::fromUtf8(json) << true << false;
        // The unquoted time is not valid JSON, so under this content type it must not fall back to
        // being read as plain text.
        QTest::newRow("JSON, not a string literal")
            << later << QString::fromUtf8(json) << true << false;
        // The reverse case: without a JSON content type the quotes belong to the text and spoil
        // the time.
        QTest::newRow("quoted under a text type")
            << '"' + later + '"' << QString() << true << false;
        QTest::newRow("404") << later << u"lastUpdate.txt status 404"_qs << true << false;
        QTest::newRow("after redirects")
            << later << u"lastUpdate.txt redirect 3"_qs << true << true;
    }
    // Rows without an executable skip the whole preparation, since the absence is what they test.
    void newVersion()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, faults);
        QFETCH(bool, executableExists);
        QFETCH(bool, expected);
        TempHome home;
        if (executableExists) {
            QVERIFY(writeFile(home.executable(), oldBuild));
            QFile file(home.executable());
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The time is set after the content is written, as writing would move it to now. Qt
            // needs the file open for this.
            QVERIFY(file.setFileTime(m_installed, QFileDevice::FileModificationTime));
        }
        // The check needs only lastUpdate.txt, so neither a build nor a signature is served.
        QTemporaryDir served;
        QVERIFY(writeFile(QDir(served.path()).filePath(u"lastUpdate.txt"_qs), body));
        ServiceDouble service(served.path());
        service.setFaults(faults);

        QCOMPARE(checkForNewVersion(settingsFor(service.baseUrl())), expected);

        // Holds for every row, including the 404 and the unreadable times: a check that fails
        // answers false and leaves no record, unlike a failed update.
        QVERIFY(!QFileInfo::exists(home.logFile()));
    }

    void unreachableServiceMeansNoNewVersion()
    {
        TempHome home;
        // The old build must exist here, so that the answer comes from the failed request and not
        // from a missing executable.
        QVERIFY(writeFile(home.executable(), oldBuild));
        UpdateSettings settings = settingsFor(QUrl(u"https://localhost:%1"_qs.arg(closedPort())));

        QVERIFY(!checkForNewVersion(settings));

        QVERIFY(!QFileInfo::exists(home.logFile()));
    }

    void keepsTheSignatureAndThePreviousBuild()
    {
        TempHome home;
        const InstallPaths paths = InstallPaths::beside(home.executable());
        // Installs the old build together with its signature, the state in which the update has a
        // pair to keep.
        QVERIFY(installSigned(home.executable(), oldBuild, signedBefore));
        // Read before the update, because that puts the new signature under the same name.
        const QByteArray oldSignature = readAll(paths.signature);
        QTemporaryDir served;
        // Signed later than the installed build; an offer signed earlier would be refused before
        // anything was replaced.
        QVERIFY(publish(served.path(), m_build, "2024-06-01T00:00:00Z", signedLater));
        ServiceDouble service(served.path());

        QVERIFY(update(settingsFor(service.baseUrl())));

        QCOMPARE(readAll(home.executable()), m_build);
        // The signature is stored byte for byte as served, so the installed build can be verified
        // again later.
        QCOMPARE(readAll(paths.signature),
                 readAll(QDir(served.path()).filePath(u"KestavoWindows.minisig"_qs)));
        QCOMPARE(readAll(paths.previous), oldBuild);
        QCOMPARE(readAll(paths.previousSignature), oldSignature);
        // The new build starts out marked as untried, while the previous pair stays beside it.
        QVERIFY(QFileInfo::exists(paths.untried));
        QVERIFY(!QFileInfo::exists(paths.download));
        QVERIFY(!QFileInfo::exists(paths.signatureDownload));
    }

    void refusesOlderSignatures_data()
    {
        QTest::addColumn<QString>("installed");          // "signed", "no timestamp" or "legacy"
        QTest::addColumn<QStringList>("offeredComment"); // minisign's options for the offer
        QTest::addColumn<QString>("refusal");            // empty: installed
        const QString before = u"2023-11-14 22:13:20 UTC"_qs;
        // One second earlier is enough for a refusal: 22:13:19 against the installed 22:13:20. The
        // record has to give both times.
        QTest::newRow("older") << u"signed"_qs << signedAt(signedBefore - 1)
                               << u"2023-11-14 22:13:19 UTC, before the installed build's at "_qs +
                                      before;
        // An equal time is accepted, so the same build can be installed again.
        QTest::newRow("equal") << u"signed"_qs << signedAt(signedBefore) << QString();
        QTest::newRow("newer") << u"signed"_qs << signedAt(signedLater) << QString();
        // The -t option replaces the trusted comment, here with one that has no timestamp. Once
        // the installed build has a time, an offer without one is refused, as it cannot show that
        // it is not older.
        QTest::newRow("offer without a timestamp")
            << u"signed"_qs << QStringList{u"-t"_qs, u"file:KestavoWindows"_qs}
            << u"carries no timestamp, and the installed build's was signed at "_qs + before;
        // An installed signature without a timestamp sets no lower limit, so even the offer dated
        // one second before signedBefore is installed.
        QTest::newRow("installed without a timestamp")
            << u"no timestamp"_qs << signedAt(signedBefore - 1) << QString();
        // Here "legacy" means an executable with no signature file beside it, not minisign's older
        // signature format as in failedUpdateKeepsOldExecutable.
        QTest::newRow("installed before signatures were kept")
            << u"legacy"_qs << signedAt(signedBefore - 1) << QString();
    }
    void refusesOlderSignatures()
    {
        QFETCH(QString, installed);
        QFETCH(QStringList, offeredComment);
        QFETCH(QString, refusal);
        TempHome home;
        if (installed == u"legacy") {
            QVERIFY(writeFile(home.executable(), oldBuild));
        } else {
            QVERIFY(installSigned(home.executable(), oldBuild, signedBefore));
            if (installed == u"no timestamp") {
                QTemporaryDir signing;
                // The old build is signed again under the name KestavoWindows in a folder of its
                // own, because the signature is made for that file name and not for the installed
                // one.
                QVERIFY(writeFile(QDir(signing.path()).filePath(u"KestavoWindows"_qs), oldBuild));
                QVERIFY(sign(signing.path(), u"KestavoWindows"_qs,
                             {u"-t"_qs, u"file:KestavoWindows"_qs}));
                // QFile::copy does not overwrite, so the signature written by installSigned has to
                // go first.
                QVERIFY(QFile::remove(home.executable() + u".minisig"_qs));
                QVERIFY(QFile::copy(QDir(signing.path()).filePath(u"KestavoWindows.minisig"_qs),
                                    home.executable() + u".minisig"_qs));
            }
        }
        QTemporaryDir served;
        // Signed here rather than through publish, so that the row's own minisign options decide
        // the trusted comment.
        QVERIFY(writeFile(QDir(served.path()).filePath(u"KestavoWindows"_qs), m_build));
        QVERIFY(sign(served.path(), u"KestavoWindows"_qs, offeredComment));
        ServiceDouble service(served.path());
        NoticeRecorder toasts;

        QCOMPARE(update(settingsFor(service.baseUrl()), &toasts), refusal.isEmpty());

        if (refusal.isEmpty()) {
            QCOMPARE(readAll(home.executable()), m_build);
            QVERIFY(!QFileInfo::exists(home.logFile()));
            return;
        }
        // Refused before a byte of the build was fetched.
        QCOMPARE(readAll(home.executable()), oldBuild);
        QCOMPARE(downloadRequests(service), 0);
        QCOMPARE(toasts.errors(), QStringList{failed});
        const QStringList log = recordTexts(home.logFile(), u"Error updating: "_qs);
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].contains(refusal), qPrintable(log[0]));
    }

    void boundedTransfers_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("minimumMs");
        const qint64 size = m_build.size();
        // The cap is one byte short of the build: 307200 bytes are announced against 307199
        // allowed, so the announced length alone is enough to refuse it.
        QTest::newRow("over the size cap, announced")
            << QString() << size - 1
            << u"announced %1 bytes, more than the %2"_qs.arg(size).arg(size - 1) << 0;
        // With no length announced, the cap can only take effect while bytes are counted as they
        // arrive, which gives a different message.
        QTest::newRow("over the size cap, unannounced")
            << u"KestavoWindows no-length"_qs << size - 1
            << u"answered more than %1 bytes"_qs.arg(size - 1) << 0;
        // 500 bytes a second, each piece well within the inactivity bound.
        QTest::newRow("a trickle below the speed limit")
            << u"KestavoWindows trickle 100 200"_qs << size
            << u"averaged less than 1024 bytes a second over 2000 ms"_qs << 1900;
    }
    void boundedTransfers()
    {
        QFETCH(QString, faults);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, reason);
        QFETCH(int, minimumMs);
        TempHome home;
        QVERIFY(writeFile(home.executable(), oldBuild));
        QTemporaryDir served;
        QVERIFY(publish(served.path(), m_build));
        ServiceDouble service(served.path());
        service.setFaults(faults);
        UpdateSettings settings = settingsFor(service.baseUrl());
        // Both limits are replaced after settingsFor. The shorter window keeps the slow row to a
        // few seconds, and its length appears in the text that row expects.
        settings.maxDownloadBytes = maxBytes;
        settings.transferSpeedWindow = std::chrono::milliseconds(2000);

        QElapsedTimer clock;
        clock.start();
        QVERIFY(!update(settings));

        QVERIFY(clock.elapsed() >= minimumMs);
        QCOMPARE(readAll(home.executable()), oldBuild);
        QVERIFY(!QFileInfo::exists(home.download()));
        const QStringList log = recordTexts(home.logFile(), u"Error updating: "_qs);
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].contains(reason), qPrintable(log[0]));
    }

    // Every request of the update reads its body through the one GET path: a body that
    // ends before its announced length is refused, whichever of the files it is.
    void bodyAgainstItsLength_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("faults");
        QTest::addColumn<bool>("whole"); // false: cut after 10 bytes, refused
        QTest::addColumn<bool>("announced");
        // Five ways to end a body for each of the three files make 15 rows. The file's name stands
        // in the fault, so it applies to the file under test.
        for (const QString &file :
             {u"lastUpdate.txt"_qs, u"KestavoWindows.minisig"_qs, u"KestavoWindows"_qs}) {
            const QByteArray name = file.toUtf8();
            QTest::addRow("%s, shorter", name.constData())
                << file << file + u" drop 10"_qs << false << true;
            QTest::addRow("%s, equal", name.constData()) << file << QString() << true << true;
            // Bytes beyond the announced length are not part of the body: the answer is accepted
            // and must equal the served file exactly.
            QTest::addRow("%s, longer", name.constData())
                << file << file + u" extra 100"_qs << true << true;
            // Without a length, the closing of the connection marks the end of the body, so there
            // is no announced size to hold it against.
            QTest::addRow("%s, none", name.constData())
                << file << file + u" no-length"_qs << true << false;
            QTest::addRow("%s, chunked", name.constData())
                << file << file + u" chunked"_qs << true << false;
        }
    }
    // Calls the transfer functions without the update around them, so the lengths are judged
    // before any signature is looked at.
    void bodyAgainstItsLength()
    {
        QFETCH(QString, file);
        QFETCH(QString, faults);
        QFETCH(bool, whole);
        QFETCH(bool, announced);
        QTemporaryDir served;
        QVERIFY(publish(served.path(), m_build));
        // Read from the served folder rather than from m_build, because the same check also serves
        // the signature and the time file.
        const QByteArray expected = readAll(QDir(served.path()).filePath(file));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        service.setFaults(faults);
        QUrl url = service.baseUrl();
        url.setPath(u"/validator/"_qs + file);
        QNetworkAccessManager network;
        const HttpGetOptions options;

        Result<QByteArray> body = Result<QByteArray>::failure(QString());
        if (file == u"KestavoWindows") {
            // This folder lives only inside the block, so the downloaded bytes are copied into
            // body before it is removed.
            QTemporaryDir folder;
            const QString target = folder.filePath(u"Kestavo.exe.download"_qs);
            const auto written = await(downloadToFile(&network, url, target, options, {}));
            body = written ? Result<QByteArray>(readAll(target))
                           : Result<QByteArray>::failure(written.error());
            // The target exists exactly when the download succeeded: a body cut short leaves no
            // partial file behind.
            QCOMPARE(QFileInfo::exists(target), bool(written));
        } else {
            // The small files are read into memory under a cap of 1 MiB, far above their size, so
            // the cap does not interfere.
            const auto read = await(httpGetWhole(&network, url, options, 1024 * 1024));
            body =
                read ? Result<QByteArray>(read->data) : Result<QByteArray>::failure(read.error());
        }

        if (whole) {
            QVERIFY2(body, qPrintable(body ? QString() : body.error()));
            QCOMPARE(*body, expected);
            return;
        }
        QVERIFY(!body);
        const QString arrived =
            announced ? u"10 of %1 bytes arrived"_qs.arg(expected.size()) : u"10 bytes arrived"_qs;
        // The whole beginning of the message is compared, including the address. For the build it
        // ends in "10 of 307200 bytes arrived".
        QVERIFY2(body.error().startsWith(u"Connection error: GET "_qs + url.toDisplayString() +
                                         u" was closed by the server before the answer was "
                                         u"complete: "_qs +
                                         arrived),
                 qPrintable(body.error()));
    }

    void fullDiskIsNamed()
    {
        // The data folder on a file system far smaller than the download, as a full disk.
        if (!qEnvironmentVariableIsSet("ARDELO_IN_SANDBOX"))
            QSKIP("needs the test sandbox's own mounts for a small file system");
        TempHome home;
        // The folder must exist before something can be mounted on it.
        QVERIFY(QDir().mkpath(home.dataFolder()));
        // Mounting needs privileges the machine may not grant, so a failure here skips the test
        // rather than failing it. The 64 KiB must hold the old executable but not the 307200 bytes
        // of the new one.
        if (!run(u"mount"_qs,
                 {u"-t"_qs, u"tmpfs"_qs, u"-o"_qs, u"size=64k"_qs, u"tmpfs"_qs, home.dataFolder()}))
            QSKIP("a small file system cannot be mounted here");
        // Declared after the temporary home, so it runs before the home is destroyed, also when a
        // check returns early. The -l option detaches the file system even while something still
        // uses it.
        const auto unmount = qScopeGuard([&] { run(u"umount"_qs, {u"-l"_qs, home.dataFolder()}); });
        QVERIFY(writeFile(home.executable(), oldBuild));
        QTemporaryDir served;
        QVERIFY(publish(served.path(), m_build));
        ServiceDouble service(served.path());

        QVERIFY(!update(settingsFor(service.baseUrl())));

        QCOMPARE(readAll(home.executable()), oldBuild);
        const QStringList log = recordTexts(home.logFile(), u"Error updating: "_qs);
        QCOMPARE(log.size(), 1);
        QVERIFY2(log[0].startsWith(u"No space left on device: "_qs), qPrintable(log[0]));
    }

    // Something planted at the name of a file that the update writes is neither followed
    // nor written into: a link's target keeps its bytes, a FIFO holds no write (and the
    // event loop) waiting for a reader, a folder or a device fails the write at once, and
    // the update fails saying what it found. The previous pair's names are planted once the
    // update has deleted them, just before it writes them.
    void plantedFileIsNotWrittenThrough_data()
    {
        QTest::addColumn<QString>("suffix"); // after the executable's path
        QTest::addColumn<Planted>("kind");
        QTest::addColumn<bool>("dangling"); // a link that names a file not there yet
        QTest::addColumn<QString>("step");  // planted after it; before the update when empty
        QTest::newRow("download") << u".download"_qs << Planted::Link << false << QString();
        QTest::newRow("download, a dangling link")
            << u".download"_qs << Planted::Link << true << QString();
        QTest::newRow("signature download")
            << u".minisig.download"_qs << Planted::Link << false << QString();
        QTest::newRow("untried mark") << u".untried"_qs << Planted::Link << false << QString();
        QTest::newRow("untried mark, a dangling link")
            << u".untried"_qs << Planted::Link << true << QString();
        // Has to equal the text the update passes to afterInstallStep; otherwise nothing is
        // planted and the row is skipped.
        const QString deleted = u"previous deleted"_qs;
        QTest::newRow("previous, link") << u".previous"_qs << Planted::Link << false << deleted;
        QTest::newRow("previous signature, link")
            << u".previous.minisig"_qs << Planted::Link << false << deleted;
        // Links are left out because they have their own rows above, some with a dangling target.
        // The other kinds are tried at each of the five names the update writes.
        const auto addKind = [&](const char *name, Planted kind) {
            if (kind == Planted::Link)
                return;
            for (const auto &[what, suffix, step] :
                 {std::tuple{"download", u".download"_qs, QString()},
                  std::tuple{"signature download", u".minisig.download"_qs, QString()},
                  std::tuple{"untried mark", u".untried"_qs, QString()},
                  std::tuple{"previous", u".previous"_qs, deleted},
                  std::tuple{"previous signature", u".previous.minisig"_qs, deleted}})
                QTest::addRow("%s, %s", what, name) << suffix << kind << false << step;
        };
        forEachPlanted(addKind);
    }
    void plantedFileIsNotWrittenThrough()
    {
        QFETCH(QString, suffix);
        QFETCH(Planted, kind);
        QFETCH(bool, dangling);
        QFETCH(QString, step);
#ifdef Q_OS_WIN
        QSKIP("the Windows suite plants what Windows can have (test_windows_server)");
#endif
        TempHome home;
        // An installed build with its signature: the update also marks the new one untried.
        QVERIFY(QDir().mkpath(home.dataFolder()));
        QVERIFY(installSigned(home.executable(), oldBuild, signedBefore));
        const QString planted = home.executable() + suffix;
        // Only prepares the plant; nothing lies at the path until plant() is called, before the
        // update or in the middle of it.
        PlantedFile plantedFile(kind, planted);
        QString why;
        bool plantedIt = false;
        QTemporaryDir served;
        // The offer is newer and properly signed, so the planted file is what can stop the update.
        QVERIFY(publish(served.path(), m_build, "2030-01-01T00:00:00Z", signedLater));
        ServiceDouble service(served.path());
        UpdateSettings settings = settingsFor(service.baseUrl());
        if (step.isEmpty()) {
            plantedIt = plantedFile.plant(why);
            if (!plantedIt)
                QSKIP(qPrintable(why));
            // Removing the file the link names makes it dangling: opening the link for writing
            // would then create that file.
            if (dangling)
                QVERIFY(QFile::remove(plantedFile.outside()));
        } else {
            // Called after each step with its name. Planting earlier would be useless for the
            // previous pair, since the update itself deletes what lies there. The lambda holds
            // references to locals, which outlive the update because it is awaited in this
            // function.
            settings.afterInstallStep = [&](QStringView done) {
                if (done == step)
                    plantedIt = plantedFile.plant(why);
            };
        }
        NoticeRecorder toasts;

        // Kept in a variable because planting may have failed inside the callback. That case has
        // to be skipped before the result is judged, or it would count as a failure.
        const bool updatedIt = update(settings, &toasts);
        if (!plantedIt)
            QSKIP(qPrintable(why));
        QVERIFY(!updatedIt);

        QVERIFY2(!plantedFile.hadToUnblock(), "the update waited on the FIFO for a reader");
        // For a dangling link the proof is that the file it names was not created; for the other
        // kinds, that what lies outside is unchanged.
        if (dangling)
            QVERIFY(!QFileInfo::exists(plantedFile.outside()));
        else
            QVERIFY(plantedFile.outsideUntouched());
        // A link is left as it was, or, as a leftover download, removed itself: never
        // written through.
        const QFileInfo left(planted);
        if (kind == Planted::Link)
            QVERIFY(left.isSymLink() ? left.symLinkTarget() == plantedFile.outside()
                                     : !left.exists());
        QCOMPARE(readAll(home.executable()), oldBuild);
        QCOMPARE(toasts.errors(), QStringList{failed});
        const QStringList log = recordTexts(home.logFile(), u"Error updating: "_qs);
        QCOMPARE(log.size(), 1);
        const QString found = plantedWord(kind) + u" is in the file's place: "_qs;
        // The record must say what was found and where, with the path written in the platform's
        // own separators.
        QVERIFY2(log[0].contains(found + QDir::toNativeSeparators(planted)), qPrintable(log[0]));
    }

    // The log itself: a record for a link planted at its name does not reach what it names.
    void plantedLinkAtTheLogIsNotFollowed()
    {
#ifdef Q_OS_WIN
        QSKIP("Qt's links on Windows are shell shortcuts, which no file system call follows");
#endif
        TempHome home;
        // Creates only the folder around the log, so the link can take the log's own name before
        // the first record is written.
        QVERIFY(QDir().mkpath(QFileInfo(home.logFile()).absolutePath()));
        QTemporaryDir elsewhere;
        const QString target = elsewhere.filePath(u"precious"_qs);
        QVERIFY(writeFile(target, "the other user's file"));
        QVERIFY(QFile::link(target, home.logFile()));

        // Nothing serves the update: its failure is recorded, or would be.
        QVERIFY(!update(settingsFor(QUrl(u"https://127.0.0.1:%1"_qs.arg(closedPort())))));

        // Both checks are needed: the target's bytes show that nothing was written through the
        // link, and the link still pointing there shows that it was not replaced.
        QCOMPARE(readAll(target), QByteArray("the other user's file"));
        QCOMPARE(QFileInfo(home.logFile()).symLinkTarget(), target);
    }

private:
    // Set by newVersion_data and read by newVersion, in rows where an executable exists. It is a
    // member because both the rows and the file's modification time derive from it.
    QDateTime m_installed;
};

// Builds a main with a QCoreApplication, which gives the awaited coroutines an event loop without
// needing a display. The moc file is included below it because the Q_OBJECT class is defined in
// this source and not in a header.
QTEST_GUILESS_MAIN(TestUpdate)
#include "test_update.moc"
