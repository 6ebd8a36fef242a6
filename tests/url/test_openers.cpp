// The four openers against the validator double, each of its answers in turn, with a
// launcher that records what it is handed in place of the system's. The machine's address
// is the sandbox's 192.0.2.10, so every request and link must name it, not localhost.

#include "web/web.h"

#include "support/files.h"
#include "support/notices.h"
#include "support/process_end.h"
#include "support/timeouts.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <optional>

#ifdef Q_OS_LINUX
#include "support/fuse_share.h"
#endif

using namespace fixture;

namespace {

const QString baseAddress = QStringLiteral("http://192.0.2.10:5001");
const QString suffix = QStringLiteral(".gyms.ardelo.test");

// The validator double, running on port 5001 in a folder of its own.
class RunningDouble final
{
    Q_DISABLE_COPY_MOVE(RunningDouble)
public:
    explicit RunningDouble(const QString &mode, const QString &gymUrl = {},
                           const QString &configPath = {}, const QString &redirectTo = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"KESTAVO_DOUBLE_MODE"_qs, mode);
        if (!redirectTo.isEmpty())
            environment.insert(u"KESTAVO_DOUBLE_REDIRECT_TO"_qs, redirectTo);
        if (!gymUrl.isEmpty())
            environment.insert(u"KESTAVO_DOUBLE_GYM_URL"_qs, gymUrl);
        if (!configPath.isEmpty())
            environment.insert(u"KESTAVO_DOUBLE_CONFIG_PATH"_qs, configPath);
        m_process.setProcessEnvironment(environment);
        m_process.setWorkingDirectory(m_folder.path());
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start(QStringLiteral(KESTAVO_DOUBLE_PATH), {});
        QVERIFY(m_process.waitForStarted());
        // Its first statistics are written once it listens (or has decided not to).
        QTRY_VERIFY(QFile::exists(m_folder.filePath(u"kestavo-double.stats"_qs)));
    }
    ~RunningDouble()
    {
        m_process.kill();
        waitForEnd(m_process, scaledTimeout(30000));
    }

    QString configFile() const { return m_folder.filePath(u"config dir/kestavo.json"_qs); }
    // Each request the double received, as "peer method target".
    QStringList requests() const
    {
        const QString text =
            QString::fromUtf8(readAll(m_folder.filePath(u"kestavo-double.requests"_qs)));
        return text.split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_folder;
    QProcess m_process;
};

struct RecordingLauncher
{
    bool canOpen = true;
    QStringList opened;

    LinkLauncher launcher()
    {
        return {
            [this](const QUrl &) { return canOpen; },
            [this](const QUrl &link) -> Result<void> {
                opened.append(link.toString(QUrl::FullyEncoded));
                return {};
            },
        };
    }
};

using Opener = std::function<QCoro::Task<void>(Notifier, bool, OpenerSettings)>;

Opener openerNamed(const QString &name)
{
    if (name == u"logs")
        return launchLogsURL;
    if (name == u"config")
        return launchConfigURL;
    if (name == u"admin")
        return launchAdminURL;
    return launchClientsURL;
}

const QString configRequest = QStringLiteral("192.0.2.10 GET /config");

// Runs the configuration opener against the double reporting `path`, and checks that the
// file was handed over or, refused, that the operator and the log were told why (the
// record holding `reason`, when one is given).
void expectConfigurationOpened(const QString &path, bool opened, const QString &reason = {})
{
    RunningDouble server(u"ok"_qs, {}, path);
    NoticeRecorder recorder;
    RecordingLauncher launcher;
    if (!opened)
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression(
                u"^not opening the configuration file "_qs + QRegularExpression::escape(path) +
                u" - "_qs +
                (reason.isEmpty() ? u"\\S"_qs : u".*"_qs + QRegularExpression::escape(reason))));
    QCoro::waitFor(launchConfigURL(recorder.notifier(), true, {suffix, launcher.launcher()}));

    const Notice opening = info(u"Abriendo archivo de configuración..."_qs);
    if (opened) {
        QCOMPARE(launcher.opened,
                 QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)});
        QCOMPARE(recorder.notices, QList<Notice>{opening});
    } else {
        QCOMPARE(launcher.opened, QStringList());
        QCOMPARE(recorder.notices,
                 (QList<Notice>{opening, error(u"Error al abrir la configuración"_qs)}));
    }
    QCOMPARE(server.requests(), QStringList{configRequest});
}

#ifdef Q_OS_LINUX
// A FUSE share that never answers, in a folder of its own.
struct DeadShare
{
    QTemporaryDir folder;
    QString mountPoint = folder.filePath(u"share"_qs);
    bool made = QDir().mkdir(mountPoint);
    fixture::FuseShare share{mountPoint, fixture::FuseShare::Mode::Silent};
};

// How many of this process's threads wait in the kernel for a FUSE file system's answer.
int threadsWaitingOnFuse()
{
    int waiting = 0;
    const QDir tasks(u"/proc/self/task"_qs);
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (readAll(tasks.filePath(task + u"/wchan"_qs)).startsWith("fuse"))
            ++waiting;
    return waiting;
}

// A command's failure, or empty when it succeeded.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!waitForEnd(process, scaledTimeout(30000)) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return program + u": "_qs + QString::fromLocal8Bit(process.readAll()).trimmed();
    return {};
}
#endif

} // namespace

class TestOpeners : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        if (!qEnvironmentVariableIsSet("ARDELO_IN_SANDBOX"))
            QSKIP("needs the test sandbox's network: 192.0.2.10 as the machine's address");
    }

    void failureTable_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("running");
        QTest::addColumn<QList<Notice>>("toasts");
        QTest::addColumn<QString>("link"); // {} for none; $CONFIG for the double's file
        QTest::addColumn<int>("requests");

        const Notice opening = info(u"Abriendo archivo de configuración..."_qs);
        const Notice stopped = error(u"El validador está detenido"_qs);
        const Notice configFailed = error(u"Error al abrir el archivo de configuración"_qs);
        const Notice adminFailed = error(u"Error al abrir la interfaz administrativa"_qs);
        const Notice clientsFailed = error(u"Error al abrir la interfaz de clientes"_qs);
        const QString configLink = u"$CONFIG"_qs;
        const QString adminLink = baseAddress + u"/admin?ip=192.0.2.10&gym=demo"_qs;
        const QString clientsLink = baseAddress + u"/clients?ip=192.0.2.10&gym=demo"_qs;
        const QString logsLink = baseAddress + u"/logs"_qs;

        QTest::newRow("logs") << u"logs"_qs << u"ok"_qs << true << QList<Notice>{} << logsLink << 0;
        QTest::newRow("config") << u"config"_qs << u"ok"_qs << true << QList<Notice>{opening}
                                << configLink << 1;
        QTest::newRow("admin") << u"admin"_qs << u"ok"_qs << true << QList<Notice>{} << adminLink
                               << 1;
        QTest::newRow("clients") << u"clients"_qs << u"ok"_qs << true << QList<Notice>{}
                                 << clientsLink << 1;

        QTest::newRow("logs, stopped")
            << u"logs"_qs << u"ok"_qs << false << QList<Notice>{stopped} << QString() << 0;
        QTest::newRow("config, stopped") << u"config"_qs << u"ok"_qs << false
                                         << QList<Notice>{opening, stopped} << QString() << 0;
        QTest::newRow("admin, stopped")
            << u"admin"_qs << u"ok"_qs << false << QList<Notice>{stopped} << QString() << 0;
        QTest::newRow("clients, stopped")
            << u"clients"_qs << u"ok"_qs << false << QList<Notice>{stopped} << QString() << 0;

        // The flag says running, but nothing answers: the log page is opened all the same.
        QTest::newRow("logs, not answering")
            << u"logs"_qs << u"not-listening"_qs << true << QList<Notice>{} << logsLink << 0;
        QTest::newRow("config, not answering")
            << u"config"_qs << u"not-listening"_qs << true << QList<Notice>{opening, configFailed}
            << QString() << 0;
        QTest::newRow("admin, not answering") << u"admin"_qs << u"not-listening"_qs << true
                                              << QList<Notice>{adminFailed} << QString() << 0;
        QTest::newRow("clients, not answering") << u"clients"_qs << u"not-listening"_qs << true
                                                << QList<Notice>{clientsFailed} << QString() << 0;

        // Answers that hold no usable configuration.
        const QStringList badAnswers{u"404"_qs,   u"204"_qs,    u"bad-json"_qs, u"text"_qs,
                                     u"array"_qs, u"string"_qs, u"huge"_qs,     u"cut"_qs};
        for (const QString &mode : badAnswers) {
            QTest::addRow("config, %s", qPrintable(mode))
                << u"config"_qs << mode << true << QList<Notice>{opening, configFailed} << QString()
                << 1;
            QTest::addRow("admin, %s", qPrintable(mode))
                << u"admin"_qs << mode << true << QList<Notice>{adminFailed} << QString() << 1;
        }
        // However the body's end is told, the whole configuration is read.
        for (const QString &mode : {u"longer"_qs, u"no-length"_qs, u"chunked"_qs}) {
            QTest::addRow("config, %s", qPrintable(mode))
                << u"config"_qs << mode << true << QList<Notice>{opening} << configLink << 1;
            QTest::addRow("admin, %s", qPrintable(mode))
                << u"admin"_qs << mode << true << QList<Notice>{} << adminLink << 1;
        }
        QTest::newRow("config, no paths") << u"config"_qs << u"no-paths"_qs << true
                                          << QList<Notice>{opening, configFailed} << QString() << 1;
        QTest::newRow("config, path not a text")
            << u"config"_qs << u"config-number"_qs << true << QList<Notice>{opening, configFailed}
            << QString() << 1;
        QTest::newRow("admin, no paths: not needed")
            << u"admin"_qs << u"no-paths"_qs << true << QList<Notice>{} << adminLink << 1;
        QTest::newRow("clients, no gymUrl") << u"clients"_qs << u"no-gym"_qs << true
                                            << QList<Notice>{clientsFailed} << QString() << 1;
        QTest::newRow("clients, gymUrl not a text")
            << u"clients"_qs << u"gym-number"_qs << true << QList<Notice>{clientsFailed}
            << QString() << 1;
        QTest::newRow("config, no gymUrl: not needed")
            << u"config"_qs << u"no-gym"_qs << true << QList<Notice>{opening} << configLink << 1;
    }
    void failureTable()
    {
        QFETCH(QString, opener);
        QFETCH(QString, mode);
        QFETCH(bool, running);
        QFETCH(QList<Notice>, toasts);
        QFETCH(QString, link);
        QFETCH(int, requests);

        RunningDouble server(mode);
        NoticeRecorder recorder;
        RecordingLauncher launcher;
        QCoro::waitFor(
            openerNamed(opener)(recorder.notifier(), running, {suffix, launcher.launcher()}));

        QCOMPARE(recorder.notices, toasts);
        if (link == u"$CONFIG")
            link = QUrl::fromLocalFile(server.configFile()).toString(QUrl::FullyEncoded);
        QCOMPARE(launcher.opened, link.isEmpty() ? QStringList() : QStringList{link});
        QVERIFY(link.isEmpty() || link.contains(u"%20"_qs) || !link.startsWith(u"file:"));
        QCOMPARE(server.requests(), QStringList(requests, configRequest));
    }

    // What the server reports as its configuration file reaches the launcher only when it
    // is a plain local file of a configuration type; everything else could run a program
    // or reach another host. Paths relative to a folder of the test's own, made per row.
    void configurationFileKinds_data()
    {
        QTest::addColumn<QString>("path"); // $DIR is the row's folder
        QTest::addColumn<bool>("opened");

        QTest::newRow("plain .json") << u"$DIR/plain.json"_qs << true;
        QTest::newRow("plain .YAML, any case") << u"$DIR/settings.YAML"_qs << true;
        QTest::newRow("plain .properties") << u"$DIR/app.properties"_qs << true;
        QTest::newRow("script with the execute bit") << u"$DIR/run.sh"_qs << false;
        QTest::newRow("program without extension") << u"$DIR/program"_qs << false;
        QTest::newRow(".json with the execute bit") << u"$DIR/exec.json"_qs << false;
        QTest::newRow(".desktop file") << u"$DIR/evil.desktop"_qs << false;
        QTest::newRow(".exe") << u"$DIR/Kestavo.exe"_qs << false;
        QTest::newRow("symbolic link to a .json") << u"$DIR/link.json"_qs << false;
        QTest::newRow("folder named .json") << u"$DIR/folder.json"_qs << false;
        QTest::newRow("named pipe named .json") << u"$DIR/pipe.json"_qs << false;
        QTest::newRow("missing file") << u"$DIR/missing.json"_qs << false;
        QTest::newRow("relative path") << u"config dir/kestavo.json"_qs << false;
        QTest::newRow("UNC path") << u"\\\\192.0.2.10\\share\\x.json"_qs << false;
        QTest::newRow("device path") << u"\\\\?\\C:\\x.json"_qs << false;
        QTest::newRow("file URL") << u"file:///$DIR/plain.json"_qs << false;
    }
    void configurationFileKinds()
    {
#ifdef Q_OS_WIN
        QSKIP("these kinds are Unix files (modes, links, pipes); Windows' own rules are "
              "test_windows_config_file's");
#endif
        QFETCH(QString, path);
        QFETCH(bool, opened);

        QTemporaryDir folder;
        const QDir dir(folder.path());
        const auto make = [&](const QString &name, QFileDevice::Permissions extra = {}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\necho ran\n");
            file.close();
            QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | extra));
        };
        const QFileDevice::Permissions executable = QFileDevice::ExeOwner | QFileDevice::ExeUser;
        make(u"plain.json"_qs);
        make(u"settings.YAML"_qs);
        make(u"app.properties"_qs);
        make(u"run.sh"_qs, executable);
        make(u"program"_qs, executable);
        make(u"exec.json"_qs, executable);
        make(u"evil.desktop"_qs);
        make(u"Kestavo.exe"_qs);
        QVERIFY(QFile::link(dir.filePath(u"plain.json"_qs), dir.filePath(u"link.json"_qs)));
        QVERIFY(dir.mkdir(u"folder.json"_qs));
        QCOMPARE(QProcess::execute(u"mkfifo"_qs, {dir.filePath(u"pipe.json"_qs)}), 0);
        path.replace(u"$DIR"_qs, folder.path());
        expectConfigurationOpened(path, opened);
    }

    // A folder link on the way can lead anywhere: what the system really opens keeps the
    // rules too. The link "way" leads into a second folder, or onto a FUSE share, which
    // the kernel reports as it does gvfs's and sshfs's mounts.
    void linksOnTheWay_data()
    {
        QTest::addColumn<QString>("leadsTo"); // "folder" or "share"
        QTest::addColumn<QString>("path");    // $DIR is the row's folder
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("reason"); // a piece of the record when refused

        const QString kestavo = u"kestavo.json"_qs; // the share's one file
        QTest::newRow("to a plain file")
            << u"folder"_qs << u"$DIR/way/plain.json"_qs << true << QString();
        QTest::newRow("to a program")
            << u"folder"_qs << u"$DIR/way/tool.json"_qs << false << u"executable"_qs;
        QTest::newRow("to a device")
            << u"folder"_qs << u"$DIR/way/null.json"_qs << false << u"not a regular file"_qs;
        QTest::newRow("to a link")
            << u"folder"_qs << u"$DIR/way/link.json"_qs << false << u"symbolic link"_qs;
        // The system takes ".." after the link to the second folder's parent, a desktop's
        // opener to $DIR, where a program waits under the same name.
        QTest::newRow("out of the link again")
            << u"folder"_qs << u"$DIR/way/../up.json"_qs << false << u".."_qs;
        QTest::newRow("to a network share") << u"share"_qs << u"$DIR/way/"_qs + kestavo << false
                                            << u"network file system (FUSE)"_qs;
        QTest::newRow("on a network share") << u"share"_qs << u"$DIR/share/"_qs + kestavo << false
                                            << u"network file system (FUSE)"_qs;
    }
    void linksOnTheWay()
    {
#ifndef Q_OS_LINUX
        QSKIP("Linux's links and FUSE; Windows' junctions are test_windows_config_file's");
#else
        QFETCH(QString, leadsTo);
        QFETCH(QString, path);
        QFETCH(bool, opened);
        QFETCH(QString, reason);

        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        const QDir dir(folder.path());
        const QDir deep(elsewhere.filePath(u"deep"_qs));
        QVERIFY(deep.mkpath(u"."_qs));
        const auto make = [](const QString &file, QFileDevice::Permissions extra = {}) {
            QVERIFY(writeFile(file, "{}\n"));
            QVERIFY(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                    extra));
        };
        make(deep.filePath(u"plain.json"_qs));
        make(deep.filePath(u"tool.json"_qs), QFileDevice::ExeOwner | QFileDevice::ExeUser);
        QVERIFY(QFile::link(deep.filePath(u"plain.json"_qs), deep.filePath(u"link.json"_qs)));
        make(elsewhere.filePath(u"up.json"_qs));
        make(dir.filePath(u"up.json"_qs), QFileDevice::ExeOwner | QFileDevice::ExeUser);
        const QString device = deep.filePath(u"null.json"_qs);
        make(device);
        const QString share = dir.filePath(u"share"_qs);
        QVERIFY(dir.mkdir(u"share"_qs));
        // Made after the folders, so that it is gone before they are emptied.
        std::optional<fixture::FuseShare> mounted;
        bool deviceMounted = false;
        const auto unmount = qScopeGuard([&] {
            if (deviceMounted)
                run(u"umount"_qs, {device});
        });
        if (path.endsWith(u"/null.json")) {
            if (const QString failed = run(u"mount"_qs, {u"--bind"_qs, u"/dev/null"_qs, device});
                !failed.isEmpty())
                QSKIP(qPrintable(u"a device cannot be mounted here: "_qs + failed));
            deviceMounted = true;
        }
        if (leadsTo == u"share") {
            mounted.emplace(share, fixture::FuseShare::Mode::Answering);
            if (!mounted->error().isEmpty())
                QSKIP(qPrintable(u"no FUSE file system here: "_qs + mounted->error()));
            QVERIFY(QFileInfo(share + u'/' + fixture::FuseShare::fileName()).isFile());
        }
        QVERIFY(QFile::link(leadsTo == u"share" ? share : deep.path(), dir.filePath(u"way"_qs)));
        path.replace(u"$DIR"_qs, folder.path());
        expectConfigurationOpened(path, opened, reason);
#endif
    }

    // A share that never answers holds the check, not the window: past the opener's 3 s
    // the file is refused, a program can leave while a check is stuck, and the check left
    // behind ends harmlessly whenever the share lets it go.
    void shareThatNeverAnswersIsGivenUp()
    {
#ifndef Q_OS_LINUX
        QSKIP("a FUSE share stands in for the dead share");
#else
        DeadShare dead;
        if (!dead.share.error().isEmpty())
            QSKIP(qPrintable(u"no FUSE file system here: "_qs + dead.share.error()));
        const QString path = dead.mountPoint + u"/kestavo.json"_qs;
        RunningDouble server(u"ok"_qs, {}, path);
        NoticeRecorder recorder;
        RecordingLauncher launcher;
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(u"^not opening the configuration file "_qs +
                                                QRegularExpression::escape(path) +
                                                u" - its checks did not end within 3000 ms"_qs));
        QCoro::waitFor(launchConfigURL(recorder.notifier(), true, {suffix, launcher.launcher()}));
        QCOMPARE(launcher.opened, QStringList());
        QCOMPARE(recorder.notices, (QList<Notice>{info(u"Abriendo archivo de configuración..."_qs),
                                                  error(u"Error al abrir la configuración"_qs)}));
        QCOMPARE(server.requests(), QStringList{configRequest});
        // The check still waits on the share; let go, it comes back, its answer wanted by
        // nobody, and the next check is answered as before.
        QCOMPARE(threadsWaitingOnFuse(), 1);
        // Nor does a check stuck on it keep a program from leaving: it is not waited for.
        QProcess check;
        // LeakSanitizer stops every thread to look for leaks at the end, and waits for ever
        // for one that the kernel holds in the share's uninterruptible wait.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (environment.contains(u"ASAN_OPTIONS"_qs))
            environment.insert(u"ASAN_OPTIONS"_qs,
                               environment.value(u"ASAN_OPTIONS"_qs) + u":detect_leaks=0"_qs);
        check.setProcessEnvironment(environment);
        // On a share of its own: a lookup in a folder where another lookup waits waits for
        // that one, in a wait that not even the end of its process breaks.
        DeadShare its;
        QVERIFY2(its.share.error().isEmpty(), qPrintable(its.share.error()));
        check.start(QStringLiteral(CHECK_CONFIG_FILE),
                    {its.mountPoint + u"/kestavo.json"_qs, u"200"_qs});
        QVERIFY(waitForEnd(check, scaledTimeout(30000)));
        QCOMPARE(check.exitStatus(), QProcess::NormalExit);
        QCOMPARE(check.exitCode(), 0);
        QVERIFY2(check.readAllStandardOutput().contains("did not end within 200 ms"),
                 check.readAllStandardError().constData());
        dead.share.hangUp();
        QTRY_COMPARE_WITH_TIMEOUT(threadsWaitingOnFuse(), 0, scaledTimeout(10000));
        const auto fault = QCoro::waitFor(configFileFaultWithin(path, std::chrono::seconds(3)));
        QVERIFY2(fault && fault->contains(u"not connected"_qs),
                 qPrintable(fault.value_or(u"accepted"_qs)));
#endif
    }

    // The answer names the file that is opened and the gym: a redirect is followed only
    // as long as it stays on this machine. The double answers the redirected request
    // itself (its query tells it apart), wherever it was sent on this machine.
    void configRedirects_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("refusedHost"); // empty: followed

        const QString path = u":5001/config?redirected"_qs;
        QTest::newRow("config, to localhost")
            << u"config"_qs << u"http://localhost"_qs + path << QString();
        QTest::newRow("config, to another loopback address")
            << u"config"_qs << u"http://127.0.0.2"_qs + path << QString();
        QTest::newRow("config, to the machine's address")
            << u"config"_qs << u"http://192.0.2.10"_qs + path << QString();
        QTest::newRow("admin, to another loopback address")
            << u"admin"_qs << u"http://127.0.0.2"_qs + path << QString();
        // The unspecified address reaches this machine on Linux, but it is none of the
        // machine's own addresses: as good as any other host.
        QTest::newRow("config, to the unspecified address")
            << u"config"_qs << u"http://0.0.0.0"_qs + path << u"0.0.0.0"_qs;
        QTest::newRow("admin, to the unspecified address")
            << u"admin"_qs << u"http://0.0.0.0"_qs + path << u"0.0.0.0"_qs;
        QTest::newRow("config, to another host")
            << u"config"_qs << u"http://gyms.example.invalid"_qs + path
            << u"gyms.example.invalid"_qs;
        QTest::newRow("clients, to another host")
            << u"clients"_qs << u"https://gyms.example.invalid/config"_qs
            << u"gyms.example.invalid"_qs;
    }
    void configRedirects()
    {
        QFETCH(QString, opener);
        QFETCH(QString, target);
        QFETCH(QString, refusedHost);

        RunningDouble server(u"ok"_qs, {}, {}, target);
        NoticeRecorder recorder;
        RecordingLauncher launcher;
        if (!refusedHost.isEmpty())
            QTest::ignoreMessage(
                QtWarningMsg,
                QRegularExpression(u"^cannot open .* redirected off this machine to "_qs +
                                   QRegularExpression::escape(refusedHost) + u", refused: "_qs));
        QCoro::waitFor(
            openerNamed(opener)(recorder.notifier(), true, {suffix, launcher.launcher()}));

        const QStringList requests = server.requests();
        QVERIFY2(requests.size() == (refusedHost.isEmpty() ? 2 : 1),
                 qPrintable(requests.join(u'|')));
        QCOMPARE(requests.first(), configRequest);
        const Notice opening = info(u"Abriendo archivo de configuración..."_qs);
        if (refusedHost.isEmpty()) {
            QVERIFY(requests.last().endsWith(u" GET /config?redirected"_qs));
            QCOMPARE(launcher.opened.size(), 1);
            QCOMPARE(recorder.notices,
                     opener == u"config" ? QList<Notice>{opening} : QList<Notice>());
        } else {
            QCOMPARE(launcher.opened, QStringList());
            const Notice failed =
                error(opener == u"config"  ? u"Error al abrir el archivo de configuración"_qs
                      : opener == u"admin" ? u"Error al abrir la interfaz administrativa"_qs
                                           : u"Error al abrir la interfaz de clientes"_qs);
            QCOMPARE(recorder.notices, opener == u"config" ? (QList<Notice>{opening, failed})
                                                           : QList<Notice>{failed});
        }
    }

    void gymIdentifierFromTheServer_data()
    {
        QTest::addColumn<QString>("gymUrl");
        QTest::addColumn<QString>("gym");
        QTest::newRow("with the suffix") << u"https://gym-42.gyms.ardelo.test/"_qs << u"gym-42"_qs;
        QTest::newRow("without the suffix")
            << u"https://gym.example.com//x"_qs << u"gym.example.com"_qs;
    }
    void gymIdentifierFromTheServer()
    {
        QFETCH(QString, gymUrl);
        QFETCH(QString, gym);
        RunningDouble server(u"ok"_qs, gymUrl);
        RecordingLauncher launcher;
        QCoro::waitFor(launchAdminURL(Notifier(), true, {suffix, launcher.launcher()}));
        QCOMPARE(launcher.opened, QStringList{baseAddress + u"/admin?ip=192.0.2.10&gym="_qs + gym});
    }

    void gymUrlWithoutSlashes()
    {
        RunningDouble server(u"ok"_qs, u"demo.gyms.ardelo.test"_qs);
        NoticeRecorder recorder;
        RecordingLauncher launcher;
        QCoro::waitFor(launchClientsURL(recorder.notifier(), true, {suffix, launcher.launcher()}));
        QCOMPARE(recorder.notices,
                 QList<Notice>{error(u"Error al abrir la interfaz de clientes"_qs)});
        QVERIFY(launcher.opened.isEmpty());
    }

    void linkThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<QString>("noun");
        QTest::newRow("logs") << u"logs"_qs << u"los logs"_qs;
        QTest::newRow("config") << u"config"_qs << u"la configuración"_qs;
        QTest::newRow("admin") << u"admin"_qs << u"la interfaz administrativa"_qs;
        QTest::newRow("clients") << u"clients"_qs << u"la interfaz de clientes"_qs;
    }
    void linkThatCannotBeOpened()
    {
        QFETCH(QString, opener);
        QFETCH(QString, noun);
        RunningDouble server(u"ok"_qs);
        NoticeRecorder recorder;
        RecordingLauncher launcher{false, {}};
        QCoro::waitFor(
            openerNamed(opener)(recorder.notifier(), true, {suffix, launcher.launcher()}));
        QCOMPARE(recorder.notices.last(), error(u"Error al abrir "_qs + noun));
        QVERIFY(launcher.opened.isEmpty());
    }

    void serverThatNeverAnswersEndsInAnError()
    {
        RunningDouble server(u"hold"_qs);
        NoticeRecorder recorder;
        RecordingLauncher launcher;
        OpenerSettings settings{suffix, launcher.launcher(), std::chrono::milliseconds(300)};
        QCoro::waitFor(launchAdminURL(recorder.notifier(), true, settings));
        QCOMPARE(recorder.notices,
                 QList<Notice>{error(u"Error al abrir la interfaz administrativa"_qs)});
    }

    void twoClicksAreTwoOpeners()
    {
        // Started together, each takes its own request and hands over its own link.
        RunningDouble server(u"ok"_qs);
        NoticeRecorder recorder;
        RecordingLauncher launcher;
        auto first = launchConfigURL(recorder.notifier(), true, {suffix, launcher.launcher()});
        auto second = launchConfigURL(recorder.notifier(), true, {suffix, launcher.launcher()});
        QCoro::waitFor(first);
        QCoro::waitFor(second);
        const QString link = QUrl::fromLocalFile(server.configFile()).toString(QUrl::FullyEncoded);
        QCOMPARE(launcher.opened, QStringList(2, link));
        QCOMPARE(server.requests(), QStringList(2, configRequest));
        QCOMPARE(recorder.notices,
                 QList<Notice>(2, info(u"Abriendo archivo de configuración..."_qs)));
    }
};

QTEST_GUILESS_MAIN(TestOpeners)
#include "test_openers.moc"
