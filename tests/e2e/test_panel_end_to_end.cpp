// The panel as the operator meets it: launched with nothing installed it fetches, verifies
// and starts the validator by itself; the power button and "Actualizar" in the real window
// then stop, start and update it, and the four interface buttons hand their links to the
// desktop; a later build published while the validator runs is fetched beside it and
// swapped in. The validator and the update service are the doubles.

#include "app/my_app.h"
#include "ardelo_config.h"
#include "install/installed_build.h"
#include "install/signature.h"
#include "server/server_controller.h"
#include "server/server_settings.h"

#include "support/build_update_service.h"
#include "support/config_status.h"
#include "support/files.h"
#include "support/pointer.h"
#include "support/server_operations.h"
#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/update_service.h"
#include "support/validators_in.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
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

struct Services : PublishedAtBuildAddress
{
    TempHome home;

    Services() = default;
    ~Services() { endValidatorsIn(home.dataFolder()); }
    Q_DISABLE_COPY_MOVE(Services)

    // Each automatic start asks once whether there is a newer version; one that installs the
    // missing validator asks once more before, for the date-time that names the publication
    // to the failure memory. Here every download is such an install.
    int starts() const
    {
        return updateService->requestsFor("/validator/lastUpdate.txt") - downloads();
    }
};

// The panel binary on the offscreen platform, with the user's runtime folder `runtime`
// (where its locks and socket live), in the session `session` (none when empty), and its
// instance log on standard error.
class LaunchedPanel final
{
    Q_DISABLE_COPY_MOVE(LaunchedPanel)
public:
    explicit LaunchedPanel(const QString &runtime, const QString &session = QString())
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        environment.insert(u"XDG_RUNTIME_DIR"_qs, runtime);
        if (session.isEmpty())
            environment.remove(u"XDG_SESSION_ID"_qs);
        else
            environment.insert(u"XDG_SESSION_ID"_qs, session);
        environment.insert(u"QT_LOGGING_RULES"_qs, u"ardelo.window.instance.info=true"_qs);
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
    bool ranAndExited(int ms, int status = 0)
    {
        return m_process.waitForFinished(ms) && m_process.exitStatus() == QProcess::NormalExit &&
               m_process.exitCode() == status;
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

// The panel's binary on a private X server, clicked by xdotool as a person would click it,
// with an xdg-open of the test's own first on its search path.
class PanelOnDisplay final
{
    Q_DISABLE_COPY_MOVE(PanelOnDisplay)
public:
    PanelOnDisplay()
    {
        QVERIFY(m_bin.isValid());
        // One line per hand-over: the number of arguments, then the first.
        m_opened = m_bin.filePath(u"opened.txt"_qs);
        QVERIFY(writeFile(m_bin.filePath(u"xdg-open"_qs),
                          "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"$1\" >> '" +
                              QFile::encodeName(m_opened) + "'\n"));
        QVERIFY(QFile::setPermissions(m_bin.filePath(u"xdg-open"_qs),
                                      QFile::ReadOwner | QFile::ExeOwner));

        // The sandbox's X socket folder is its own, so a fixed display number is free. At the
        // offscreen platform's 96 dpi the window is laid out as the one made here.
        // A socket left by an earlier server would pass for this one's before it listens,
        // and a panel started then finds no display and ends: the display is up once a
        // client can ask it something. That client's leaving would make the server reset,
        // and one that connects during the reset, the panel say, is refused: it never
        // resets.
        QFile::remove(u"/tmp/.X11-unix/X"_qs + display.mid(1));
        m_xvfb.start(u"Xvfb"_qs, {display, u"-nolock"_qs, u"-noreset"_qs, u"-screen"_qs, u"0"_qs,
                                  u"1280x1024x24"_qs, u"-dpi"_qs, u"96"_qs});
        QVERIFY2(m_xvfb.waitForStarted(), "Xvfb is installed by scripts/install-deps.sh");
        QTRY_VERIFY_WITH_TIMEOUT(!xdotool({u"getdisplaygeometry"_qs}).isEmpty(),
                                 fixture::scaledTimeout(30000));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_qs, display);
        environment.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
        environment.insert(u"PATH"_qs, m_bin.path() + u':' + environment.value(u"PATH"_qs));
        // What the operator was told, and the steps of the background updates.
        environment.insert(u"QT_LOGGING_RULES"_qs,
                           u"ardelo.notifications.debug=true;ardelo.update.debug=true"_qs);
        m_panel.setProcessEnvironment(environment);
        m_panel.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&m_panel, &QProcess::readyRead, &m_panel,
                         [this] { m_output += m_panel.readAll(); });
        m_panel.start(QStringLiteral(PANEL_BINARY), {});
        QVERIFY(m_panel.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(!(m_window = xdotool({u"search"_qs, u"--onlyvisible"_qs,
                                                       u"--name"_qs, u"^Ardelo Validator$"_qs})
                                                  .split('\n')
                                                  .value(0))
                                      .isEmpty(),
                                 fixture::scaledTimeout(30000));
        m_ready = true;
    }
    ~PanelOnDisplay()
    {
        if (!m_ready)
            qWarning("the panel's output: %s", m_output.constData());
        m_panel.kill();
        m_panel.waitForFinished();
        // Asked to end, the server takes its socket away with it.
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(fixture::scaledTimeout(10000))) {
            m_xvfb.kill();
            m_xvfb.waitForFinished();
        }
    }

    // Whether the window is up; a failed check in the set-up has already said why not.
    bool ready() const { return m_ready; }

    void click(QPoint point)
    {
        xdotool({u"mousemove"_qs, u"--window"_qs, QString::fromLatin1(m_window),
                 QString::number(point.x()), QString::number(point.y()), u"click"_qs, u"1"_qs});
    }
    // The colour shown at `point` of the window.
    QColor pixel(QPoint point) const
    {
        const QByteArray text =
            run(u"import"_qs, {u"-window"_qs, QString::fromLatin1(m_window), u"-crop"_qs,
                               u"1x1+%1+%2"_qs.arg(point.x()).arg(point.y()), u"-depth"_qs, u"8"_qs,
                               u"txt:-"_qs});
        const qsizetype hash = text.indexOf('#', text.indexOf('\n'));
        return hash < 0 ? QColor() : QColor(QString::fromLatin1(text.mid(hash, 7)));
    }
    QStringList opened() const
    {
        return QString::fromUtf8(readAll(m_opened)).split(u'\n', Qt::SkipEmptyParts);
    }
    // All the panel has written so far, read from its pipe now: whatever it wrote before
    // a moment the test has seen is in it.
    QByteArray output()
    {
        m_panel.waitForReadyRead(0);
        m_output += m_panel.readAll();
        return m_output;
    }
    // The notifications shown so far, as "information: text" or "error: text".
    QStringList notifications() const
    {
        QStringList shown;
        const QString prefix = u"ardelo.notifications: "_qs;
        for (const QString &line : QString::fromUtf8(m_output).split(u'\n'))
            if (line.startsWith(prefix))
                shown.append(line.mid(prefix.size()));
        return shown;
    }

private:
    QByteArray run(const QString &program, const QStringList &arguments) const
    {
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_qs, display);
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        process.waitForFinished(fixture::scaledTimeout(10000));
        return process.readAllStandardOutput();
    }
    QByteArray xdotool(const QStringList &arguments) const
    {
        return run(u"xdotool"_qs, arguments).trimmed();
    }

    const QString display = u":97"_qs;
    QTemporaryDir m_bin;
    QString m_opened;
    QProcess m_xvfb;
    QProcess m_panel;
    QByteArray m_output;
    QByteArray m_window;
    bool m_ready = false;
};

// Where the controls sit in the 580 x 460 window (for the status pill, a point of its fill):
// the same layout, made here.
QHash<QString, QPoint> controlCentres()
{
    ServerController controller(fixture::inertServerOperations());
    MyApp root(controller);
    root.resize(int(windowWidth), int(windowHeight));
    root.show();
    QHash<QString, QPoint> centres;
    if (!QTest::qWaitForWindowExposed(&root))
        return centres;
    for (const char *name :
         {"powerButton", "clientsButton", "adminButton", "configButton", "logsButton"}) {
        auto *control = root.homeScreen()->findChild<QWidget *>(QString::fromLatin1(name));
        centres.insert(QString::fromLatin1(name), pointer::centreOf(control));
    }
    // Inside the pill's padding, where no letter is drawn, at its right end, which stays in
    // place whichever status the pill reads.
    auto *pill = root.homeScreen()->findChild<QWidget *>(u"statusPill"_qs);
    centres.insert(u"statusPill"_qs,
                   pointer::inWindow(pill, QPoint(pill->width() - 7, pill->height() / 2)));
    return centres;
}

// The requests for /config that reached the validator at the machine's network address,
// not the answer checks, which ask at localhost.
int configRequestsFromTheNetwork(const QString &dataFolder)
{
    const QList<QByteArray> lines =
        readAll(dataFolder + u"/kestavo-double.requests"_qs).split('\n');
    return int(std::count(lines.begin(), lines.end(), QByteArray("192.0.2.10 GET /config")));
}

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

        QTRY_VERIFY_WITH_TIMEOUT(validatorsIn(services.home.dataFolder()).size() == 1,
                                 fixture::scaledTimeout(30000));
        QTRY_COMPARE_WITH_TIMEOUT(configStatus(), 200, fixture::scaledTimeout(30000));
        QCOMPARE(sha256Of(services.home.executable()), services.publishedHash());
        QCOMPARE(services.downloads(), 1);
        QVERIFY(QFileInfo(services.home.executable()).isExecutable());
        QTRY_VERIFY(readAll(services.home.logFile()).contains("\nLog: "));
        QVERIFY(!readAll(services.home.logFile()).contains("\nError updating: "));

        // Closing the panel leaves the server running: it is the operator's to stop. Once the
        // panel is reaped, a signal that its end sent the server has been sent; the same
        // server answering after that has outlived it.
        const QList<pid_t> server = validatorsIn(services.home.dataFolder());
        panel.kill();
        panel.waitForFinished();
        QCOMPARE(configStatus(), 200);
        QCOMPARE(validatorsIn(services.home.dataFolder()), server);
    }

    // A second launch by the same user in the same session shows the first panel's window
    // and leaves, without a start of its own that would end the first one's server.
    void secondLaunchBringsTheFirstForward()
    {
        Services services;
        QTemporaryDir runtime;
        const QString folder = services.home.dataFolder();
        LaunchedPanel first(runtime.path());
        QTRY_VERIFY_WITH_TIMEOUT(validatorsIn(folder).size() == 1, fixture::scaledTimeout(30000));
        QTRY_COMPARE_WITH_TIMEOUT(configStatus(), 200, fixture::scaledTimeout(30000));
        const QList<pid_t> server = validatorsIn(folder);

        // Whatever the second launch did, it has done once it is reaped.
        LaunchedPanel second(runtime.path());
        QVERIFY(second.ranAndExited(fixture::scaledTimeout(20000)));
        QTRY_VERIFY(first.standardError().contains(broughtForward));
        QCOMPARE(validatorsIn(folder), server);
        QCOMPARE(configStatus(), 200);
        QCOMPARE(services.starts(), 1);
        QCOMPARE(services.downloads(), 1);
        QCOMPARE(first.process().state(), QProcess::Running);
    }

    // The same user signed in twice (the console and a remote desktop, a second desktop
    // session) has one panel: a launch in the other session tells so and leaves with status
    // 1, without a start of its own, and the first one's validator runs on undisturbed.
    void launchInAnotherSessionLeavesTheValidatorAlone()
    {
        Services services;
        QTemporaryDir runtime;
        const QString folder = services.home.dataFolder();
        LaunchedPanel first(runtime.path(), u"1"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(validatorsIn(folder).size() == 1, fixture::scaledTimeout(30000));
        QTRY_COMPARE_WITH_TIMEOUT(configStatus(), 200, fixture::scaledTimeout(30000));
        const QList<pid_t> server = validatorsIn(folder);

        LaunchedPanel second(runtime.path(), u"2"_qs);
        QVERIFY(second.ranAndExited(fixture::scaledTimeout(20000), 1));
        QVERIFY2(second.standardError().contains(
                     "Ardelo Validator ya está abierto en otra sesión de este usuario.\n"),
                 second.standardError().constData());
        // A second panel's start would have ended that validator within seconds; its
        // automatic restarts would keep at it for longer.
        QElapsedTimer watched;
        watched.start();
        while (watched.elapsed() < 60000) {
            QCOMPARE(configStatus(), 200);
            QCOMPARE(validatorsIn(folder), server);
            QTest::qWait(500);
        }
        QCOMPARE(services.starts(), 1);
        QCOMPARE(first.process().state(), QProcess::Running);
        QVERIFY(!first.standardError().contains(broughtForward));
    }

    // A killed panel leaves its lock and socket files behind; they do not hold up the next
    // launch, which becomes the panel of the session and starts the validator itself.
    void launchAfterAKilledPanelStartsNormally()
    {
        Services services;
        QTemporaryDir runtime;
        const QString folder = services.home.dataFolder();
        auto first = std::make_unique<LaunchedPanel>(runtime.path());
        QTRY_VERIFY_WITH_TIMEOUT(validatorsIn(folder).size() == 1, fixture::scaledTimeout(30000));
        QTRY_COMPARE_WITH_TIMEOUT(configStatus(), 200, fixture::scaledTimeout(30000));
        const QList<pid_t> firstServer = validatorsIn(folder);
        ::kill(pid_t(first->process().processId()), SIGKILL);
        QVERIFY(first->process().waitForFinished());
        QCOMPARE(first->process().exitStatus(), QProcess::CrashExit);
        first.reset();
        // The account's lock, and the session's lock and socket of a launch without a session.
        QVERIFY(QFileInfo::exists(instanceFile(runtime, ".lock")));
        QVERIFY(QFileInfo::exists(instanceFile(runtime, "-s.lock")));
        QVERIFY(QFileInfo::exists(instanceFile(runtime, "-s.socket")));

        LaunchedPanel next(runtime.path());
        QTRY_COMPARE_WITH_TIMEOUT(services.starts(), 2, fixture::scaledTimeout(30000));
        QTRY_VERIFY_WITH_TIMEOUT(validatorsIn(folder).size() == 1 &&
                                     validatorsIn(folder) != firstServer,
                                 fixture::scaledTimeout(30000));
        QTRY_COMPARE_WITH_TIMEOUT(configStatus(), 200, fixture::scaledTimeout(30000));
        QCOMPARE(next.process().state(), QProcess::Running);

        // And it is the one that later launches now bring forward.
        LaunchedPanel later(runtime.path());
        QVERIFY(later.ranAndExited(fixture::scaledTimeout(20000)));
        QTRY_VERIFY(next.standardError().contains(broughtForward));
        QCOMPARE(services.starts(), 2);
    }

    void windowButtonsStopStartAndUpdate()
    {
        Services services;
        ServerController controller;
        MyApp root(controller);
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
        QTRY_VERIFY(screen->controller()->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!screen->controller()->busy(), fixture::scaledTimeout(30000));
        QVERIFY(screen->controller()->running());
        QCOMPARE(validatorsIn(folder).size(), 1);

        press("powerButton");
        QTRY_VERIFY_WITH_TIMEOUT(!screen->controller()->running(), fixture::scaledTimeout(10000));
        QTRY_VERIFY(validatorsIn(folder).isEmpty());
        QCOMPARE(configStatus(), 0);

        press("powerButton");
        QTRY_VERIFY(screen->controller()->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!screen->controller()->busy(), fixture::scaledTimeout(30000));
        QVERIFY(screen->controller()->running());
        QCOMPARE(configStatus(), 200);
        QCOMPARE(services.downloads(), 1);

        // "Actualizar" ends the server, replaces the executable and does not start it again.
        QVERIFY(publish(services.published.path(), readAll(QStringLiteral(VALIDATOR_DOUBLE)) +
                                                       QByteArray("\n# a newer build\n")));
        press("updateButton");
        QVERIFY(screen->controller()->busy());
        QVERIFY(!screen->controller()->running());
        QTRY_VERIFY_WITH_TIMEOUT(!screen->controller()->busy(), fixture::scaledTimeout(30000));
        QVERIFY(!screen->controller()->running());
        QCOMPARE(services.downloads(), 2);
        QCOMPARE(sha256Of(services.home.executable()), services.publishedHash());
        // The update ended the server before it replaced the executable, and the screen,
        // no longer busy, began no start since.
        QVERIFY(validatorsIn(folder).isEmpty());

        const QByteArray log = readAll(services.home.logFile());
        QVERIFY(log.startsWith("\n"));
        QVERIFY(log.contains("\nLog: "));
        QVERIFY(!log.contains("\nError updating: "));
        QVERIFY(!log.contains("Exception: "));
    }

    void interfaceButtonsOpenTheValidatorsPages()
    {
        if (!qEnvironmentVariableIsSet("ARDELO_IN_SANDBOX"))
            QSKIP("needs the test sandbox: 192.0.2.10 as the machine's address, an X socket "
                  "folder of its own");
        const QHash<QString, QPoint> at = controlCentres();
        QVERIFY(!at.isEmpty());
        Services services;
        const QString folder = services.home.dataFolder();
        // The validator that the panel installs here holds its answer to the answer check
        // until the test lets it go, so the automatic start's overlay stays up meanwhile.
        QVERIFY(writeFile(folder + u"/kestavo-double.conf"_qs, "answer_gate=answer\n"));
        PanelOnDisplay panel;
        QVERIFY(panel.ready());
        const QStringList buttons{u"logsButton"_qs, u"configButton"_qs, u"adminButton"_qs,
                                  u"clientsButton"_qs};
        auto pill = [&] { return panel.pixel(at[u"statusPill"_qs]); };
        const auto red = QColor(0xFFF44336), green = QColor(0xFF00F808);
        auto near = [](const QColor &a, const QColor &b) {
            return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) +
                       qAbs(a.blue() - b.blue()) <
                   12;
        };

        // While the automatic start holds the overlay up (the pill beneath it dimmed), the
        // buttons are out of reach. The overlay shows from before the launch until the
        // answer check has passed, which waits for the test (within the check's own bound).
        QTRY_VERIFY_WITH_TIMEOUT(validatorsIn(folder).size() == 1, fixture::scaledTimeout(30000));
        QTRY_VERIFY(pill().lightness() < 40);
        for (const QString &button : buttons)
            panel.click(at[button]);
        QVERIFY(pill().lightness() < 40);
        QVERIFY(writeFile(folder + u"/answer"_qs, {}));
        QTRY_VERIFY_WITH_TIMEOUT(near(pill(), green), fixture::scaledTimeout(30000));
        QVERIFY(panel.opened().isEmpty());
        QCOMPARE(configRequestsFromTheNetwork(folder), 0);
        QTRY_COMPARE(panel.notifications(),
                     (QStringList{u"information: Iniciano validador..."_qs,
                                  u"information: Actualizando validador..."_qs,
                                  u"information: Validador actualizado"_qs,
                                  u"information: Validador iniciado"_qs}));

        // Running: each button hands over one link, on the machine's own address.
        const QString configLink =
            u"file://"_qs +
            QString(folder + u"/config dir/kestavo.json"_qs).replace(u" "_qs, u"%20"_qs);
        const QStringList links{
            u"1 http://192.0.2.10:5001/logs"_qs,
            u"1 "_qs + configLink,
            u"1 http://192.0.2.10:5001/admin?ip=192.0.2.10&gym=demo"_qs,
            u"1 http://192.0.2.10:5001/clients?ip=192.0.2.10&gym=demo"_qs,
        };
        for (qsizetype i = 0; i < buttons.size(); ++i) {
            panel.click(at[buttons[i]]);
            QTRY_COMPARE_WITH_TIMEOUT(panel.opened().size(), i + 1, fixture::scaledTimeout(10000));
            QCOMPARE(panel.opened().last(), links[i]);
        }
        QCOMPARE(configRequestsFromTheNetwork(folder), 3);
        QTRY_COMPARE(panel.notifications().mid(4),
                     QStringList{u"information: Abriendo archivo de configuración..."_qs});

        // Stopped by the power button: the same clicks hand over nothing and ask nothing.
        panel.click(at[u"powerButton"_qs]);
        QTRY_VERIFY_WITH_TIMEOUT(validatorsIn(folder).isEmpty(), fixture::scaledTimeout(10000));
        QTRY_VERIFY_WITH_TIMEOUT(near(pill(), red), fixture::scaledTimeout(10000));
        for (const QString &button : buttons)
            panel.click(at[button]);
        const QString stopped = u"error: El validador está detenido"_qs;
        QTRY_COMPARE_WITH_TIMEOUT(panel.notifications().size(), 4 + 1 + 5,
                                  fixture::scaledTimeout(10000));
        QCOMPARE(panel.notifications().mid(5),
                 (QStringList{stopped, u"information: Abriendo archivo de configuración..."_qs,
                              stopped, stopped, stopped}));
        QCOMPARE(panel.opened().size(), 4);
        QCOMPARE(configRequestsFromTheNetwork(folder), 3);
    }

    // The panel runs with its window open and the validator it started, and the service
    // publishes a later build, sent slowly: the validator answers every poll throughout the
    // transfer, of which the window shows nothing, and is down only for the swap, from the
    // last answer of the old build to the first of the new, within the two settle waits
    // and 2 s.
    void backgroundUpdateKeepsTheValidatorAnswering()
    {
        if (!qEnvironmentVariableIsSet("ARDELO_IN_SANDBOX"))
            QSKIP("needs the test sandbox: an X socket folder of its own");
        Services services;
        const QString folder = services.home.dataFolder();
        const QByteArray older = readAll(QStringLiteral(VALIDATOR_DOUBLE));
        // Installed by an earlier run, as old as the service's publication: the panel's own
        // start installs nothing.
        QVERIFY(installSigned(services.home.executable(), older, 1700000000));
        // Through the user's own settings: a check about every second, no phasing, and the
        // swap as soon as the build is verified.
        QVERIFY(writeFile(services.home.home() + u"/.config/Ardelo/Validator.conf"_qs,
                          "[General]\ncheckHours=0.0003\nrolloutHours=0\nwindow=\n"));
        PanelOnDisplay panel;
        QVERIFY(panel.ready());
        QNetworkAccessManager network;
        const std::chrono::milliseconds patience(fixture::scaledTimeout(1000));
        QTRY_VERIFY_WITH_TIMEOUT(!QCoro::waitFor(answeredGym(&network, patience)).isEmpty(),
                                 fixture::scaledTimeout(30000));
        const QString oldGym = QCoro::waitFor(answeredGym(&network, patience));
        const QList<pid_t> oldServer = validatorsIn(folder);
        QCOMPARE(oldServer.size(), 1);

        // 32 KiB every 100 ms: the build's megabyte takes some three and a half seconds.
        services.updateService->setFaults(u"KestavoWindows trickle 32768 100\n"_qs);
        const QString newGym = u"https://newer.gyms.ardelo.test"_qs;
        const QByteArray newer = older + "\n#kestavo-double gym_url=" + newGym.toLatin1() + '\n';
        QVERIFY(publish(services.published.path(), newer, "2024-06-01T00:00:00Z"));

        // Polled about every 50 ms, each answer timed as it arrives; the panel's steps as the
        // poll after them finds them in its output.
        const QByteArray fetching = "-> BackgroundUpdater::State::Fetching";
        const QByteArray ready = "-> BackgroundUpdater::State::Ready";
        const QByteArray swapping = "-> BackgroundUpdater::State::Swapping";
        QElapsedTimer clock;
        clock.start();
        qint64 fetchSeen = -1, readySeen = -1, lastOld = -1, firstNew = -1;
        int answeredDuringTransfer = 0;
        QString failedBeforeSwap;
        while (firstNew < 0 && clock.elapsed() < fixture::scaledTimeout(90000)) {
            const QString gym = QCoro::waitFor(answeredGym(&network, patience));
            const qint64 at = clock.elapsed();
            const QByteArray output = panel.output();
            if (fetchSeen < 0 && output.contains(fetching))
                fetchSeen = at;
            if (readySeen < 0 && output.contains(ready))
                readySeen = at;
            if (gym == oldGym) {
                lastOld = at;
                if (fetchSeen >= 0 && readySeen < 0)
                    ++answeredDuringTransfer;
            } else if (gym == newGym) {
                firstNew = at;
            } else if (!output.contains(swapping)) {
                failedBeforeSwap = u"at %1 ms: \"%2\""_qs.arg(at).arg(gym);
                break;
            }
            QTest::qWait(50);
        }
        QVERIFY2(failedBeforeSwap.isEmpty(), qPrintable(failedBeforeSwap));
        QVERIFY(fetchSeen >= 0 && readySeen >= 0 && firstNew >= 0);
        const qint64 downtime = firstNew - lastOld;
        qInfo("background update: transfer about %lld ms with %d answers of the old build "
              "meanwhile; the swap's downtime %lld ms",
              readySeen - fetchSeen, answeredDuringTransfer, downtime);
        QVERIFY2(answeredDuringTransfer >= 5, qPrintable(QString::number(answeredDuringTransfer)));
        const auto settleWait = StartSettings::fromBuild().settleWait;
        QVERIFY2(downtime <= fixture::scaledTimeout(int(2 * settleWait.count() + 2000)),
                 qPrintable(QString::number(downtime)));
        // Nothing was told while the build came.
        const QByteArray output = panel.output();
        const QByteArray transfer =
            output.mid(output.indexOf(fetching), output.indexOf(ready) - output.indexOf(fetching));
        QVERIFY2(!transfer.contains("ardelo.notifications: "), transfer.constData());

        // The swap's own start has checked the new build, which runs alone, with the old kept.
        QTRY_COMPARE_WITH_TIMEOUT(
            panel.notifications().count(u"information: Validador iniciado"_qs), 2,
            fixture::scaledTimeout(30000));
        QCOMPARE(readAll(services.home.executable()), newer);
        QCOMPARE(readAll(InstallPaths::beside(services.home.executable()).previous), older);
        QCOMPARE(validatorsIn(folder).size(), 1);
        QVERIFY(validatorsIn(folder) != oldServer);
        QCOMPARE(services.downloads(), 1);
        QVERIFY(!readAll(services.home.logFile()).contains("\nError updating: "));
    }
};

QTEST_MAIN(TestPanelEndToEnd)
#include "test_panel_end_to_end.moc"
