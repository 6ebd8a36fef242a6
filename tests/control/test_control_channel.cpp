// The control channel end to end: the real controller, starting the validator double,
// behind the channel in a process of its own (control_host), and the real window offscreen
// as its client. The state is mirrored on connect and on every change (a lost validator's
// restart among them), the power button and "Actualizar" reach the controller, its notices
// come up as the window's bars; a panel reconnects after the service restarts or stops
// hanging, and says meanwhile that the service is not there; a client that breaks the
// protocol is cut off alone; peers without the rights are refused before they read
// anything; a killed panel leaves the validator running.

#include "app/my_app.h"
#include "app/status_tray_icon.h"
#include "control/control_protocol.h"
#include "control/control_server.h"
#include "control/service_client.h"
#include "platform/service_channel.h"
#include "screen/home_screen.h"
#include "screen/status_pill.h"
#include "server/status_texts.h"

#include "support/await.h"
#include "support/pointer.h"
#include "support/shown_notices.h"
#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/validator_double.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace fixture;
using namespace std::chrono_literals;

namespace {

// Quick tries, so that a reconnection is seen soon after the service is back, and a quick
// question whether a quiet service still answers.
const ServiceClientTiming quickRetries{100ms, 500ms, 1000ms};

QString groupName(gid_t gid)
{
    const group *entry = getgrgid(gid);
    return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}

// The service: control_host serving the real controller, in this test's home, at a channel
// in a folder of its own.
class Host final
{
    Q_DISABLE_COPY_MOVE(Host)
public:
    Host() = default;
    ~Host() { end(); }

    const QString &channel() const { return m_channel; }
    QString folder() const { return m_folder.path(); }

    bool start()
    {
        m_process = std::make_unique<QProcess>();
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(QStringLiteral(CONTROL_HOST),
                         {u"serve"_qs, m_channel, groupName(getegid())});
        return QTest::qWaitFor([this] { return saw("listening"); }, scaledTimeout(10000));
    }

    // Whether it has said `line` so far.
    bool saw(const char *line) { return lines().contains(QString::fromLatin1(line)); }
    qsizetype count(const char *line) { return lines().count(QString::fromLatin1(line)); }

    void kill()
    {
        m_process->kill();
        m_process->waitForFinished();
    }
    void end()
    {
        if (m_process && m_process->state() != QProcess::NotRunning)
            kill();
    }
    bool runs() const { return m_process && m_process->state() == QProcess::Running; }
    // Holds it still, as a hung service, and lets it go on.
    void pause() { ::kill(pid_t(m_process->processId()), SIGSTOP); }
    void resume() { ::kill(pid_t(m_process->processId()), SIGCONT); }

private:
    QStringList lines()
    {
        m_said += m_process->readAllStandardOutput();
        return QString::fromUtf8(m_said).split(u'\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir m_folder;
    QString m_channel = m_folder.filePath(u"control"_qs);
    std::unique_ptr<QProcess> m_process;
    QByteArray m_said;
};

// A window drawing a ServiceClient of `channel`.
struct Panel
{
    Q_DISABLE_COPY_MOVE(Panel)
    explicit Panel(const QString &channel) : client(channel, nullptr, quickRetries), root(client)
    {
        root.show();
    }
    ServiceClient client;
    MyApp root;
    ShownNotices shown{&root};

    QString pill() const
    {
        return root.homeScreen()->findChild<StatusPill *>(u"statusPill"_qs)->accessibleName();
    }
    void press(const char *button)
    {
        auto *widget = root.findChild<QWidget *>(QString::fromLatin1(button));
        pointer::click(&root, pointer::centreOf(widget));
    }
};

// A raw client of the channel, which the test makes say whatever it likes.
struct RawClient
{
    explicit RawClient(const QString &channel) { socket.connectToServer(channel); }
    QLocalSocket socket;
    QByteArray received;

    // Waits for the first line, the snapshot.
    std::optional<QJsonObject> snapshot()
    {
        if (!QTest::qWaitFor(
                [this] {
                    received += socket.readAll();
                    return received.contains('\n');
                },
                scaledTimeout(10000)))
            return std::nullopt;
        return QJsonDocument::fromJson(received.left(received.indexOf('\n'))).object();
    }
    bool cutOff()
    {
        return QTest::qWaitFor([this] { return socket.state() == QLocalSocket::UnconnectedState; },
                               scaledTimeout(10000));
    }
};

} // namespace

class TestControlChannel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!kestavoRunning(), scaledTimeout(10000));
        m_home = std::make_unique<TempHome>();
        QVERIFY(installDouble(*m_home, "mode=ok\n"));
    }
    void cleanup()
    {
        endFromOutside(u"Kestavo.exe"_qs);
        m_home.reset();
    }

    void windowMirrorsTheServiceAndDrivesIt()
    {
        Host host;
        QVERIFY(host.start());
        Panel panel(host.channel());
        // The automatic start, watched from the window: first busy, then running.
        QTRY_VERIFY_WITH_TIMEOUT(panel.client.reachable(), scaledTimeout(5000));
        QTRY_VERIFY_WITH_TIMEOUT(panel.client.running(), scaledTimeout(15000));
        QCOMPARE(panel.pill(), validatorStatusText(true));
        QCOMPARE(panel.client.supervision(), ServerSupervisor::State::Watching);

        // A second panel connecting now gets it all in the snapshot.
        {
            Panel late(host.channel());
            QTRY_VERIFY_WITH_TIMEOUT(late.client.running(), scaledTimeout(5000));
            QCOMPARE(late.client.supervision(), ServerSupervisor::State::Watching);
            QCOMPARE(late.pill(), validatorStatusText(true));
        }

        // The validator ended from outside: the service's supervision tells the window, and
        // the window sees it started again.
        QSignalSpy supervision(&panel.client, &ControllerFace::supervisionChanged);
        QVERIFY(endFromOutside(u"Kestavo.exe"_qs));
        QTRY_VERIFY_WITH_TIMEOUT(
            panel.shown.saw(error(u"El validador se detuvo inesperadamente"_qs)),
            scaledTimeout(10000));
        QTRY_VERIFY_WITH_TIMEOUT(panel.client.running(), scaledTimeout(15000));
        QVERIFY(supervision.contains(
            QList<QVariant>{QVariant::fromValue(ServerSupervisor::State::Restarting)}));
        QCOMPARE(panel.client.supervision(), ServerSupervisor::State::Watching);

        // The power button stops the service's validator, and starts it again.
        QSignalSpy flags(&panel.client, &ControllerFace::flagsChanged);
        panel.press("powerButton");
        QTRY_VERIFY_WITH_TIMEOUT(!kestavoRunning(), scaledTimeout(10000));
        QTRY_COMPARE_WITH_TIMEOUT(panel.pill(), validatorStatusText(false), scaledTimeout(5000));
        QVERIFY(!panel.client.running());
        panel.press("powerButton");
        QTRY_VERIFY_WITH_TIMEOUT(panel.client.running(), scaledTimeout(15000));
        QVERIFY(kestavoRunning());
        // Every change came through: the stop's and the start's busy spells too.
        QVERIFY2(flags.contains(QList<QVariant>{false, true}), "the start's busy spell");

        // "Actualizar": the service's update runs (the update service is not there, so it
        // fails), and its notice is the window's bar.
        panel.shown.notices.clear();
        QSignalSpy busy(&panel.client, &ControllerFace::busyChanged);
        panel.press("updateButton");
        QTRY_VERIFY_WITH_TIMEOUT(busy.contains(QList<QVariant>{true}), scaledTimeout(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!panel.client.busy(), scaledTimeout(30000));
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(panel.shown.notices.cbegin(), panel.shown.notices.cend(),
                        [](const Notice &notice) { return notice.kind == Notice::Error; }),
            scaledTimeout(5000));
        QVERIFY(!panel.client.running());
        QVERIFY(!kestavoRunning());
    }

    void unreachableServiceIsShownAndReconnected()
    {
        Host host;
        Panel panel(host.channel());
        // No service yet: the pill and the tray say so, and the power button says how to
        // start it.
        QCOMPARE(panel.pill(), serviceUnavailableText());
        QCOMPARE(panel.root.trayIcon()->icon()->toolTip(), serviceUnavailableText());
        QVERIFY(!panel.client.reachable());
        panel.press("powerButton");
        QTRY_VERIFY(
            panel.shown.saw(error(u"Inicie el servicio con: systemctl start ardelo-validator"_qs)));
        QVERIFY(!kestavoRunning());

        // The service comes: the panel finds it by itself.
        QVERIFY(host.start());
        QTRY_VERIFY_WITH_TIMEOUT(panel.client.reachable(), scaledTimeout(5000));
        QTRY_VERIFY_WITH_TIMEOUT(panel.client.running(), scaledTimeout(15000));

        // The service dies: the validator runs on, the panel shows the service gone, and
        // finds the next one.
        host.kill();
        QTRY_COMPARE_WITH_TIMEOUT(panel.pill(), serviceUnavailableText(), scaledTimeout(5000));
        QVERIFY(!panel.client.running());
        QVERIFY(kestavoRunning());
        QVERIFY(host.start());
        QTRY_VERIFY_WITH_TIMEOUT(panel.client.reachable(), scaledTimeout(5000));
        QTRY_VERIFY_WITH_TIMEOUT(panel.client.running(), scaledTimeout(15000));
        QCOMPARE(panel.pill(), validatorStatusText(true));

        // A service that hangs, its channel open but silent, is not there either; once it
        // goes on, the panel is its client again.
        host.pause();
        QTRY_COMPARE_WITH_TIMEOUT(panel.pill(), serviceUnavailableText(), scaledTimeout(15000));
        host.resume();
        QTRY_VERIFY_WITH_TIMEOUT(panel.client.running(), scaledTimeout(10000));
    }

    void protocolBreachEndsThatClientAlone_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("not JSON") << QByteArray("power\n");
        QTest::newRow("not an object") << QByteArray("[\"power\"]\n");
        QTest::newRow("unknown request") << QByteArray("{\"type\":\"stop\",\"id\":1}\n");
        QTest::newRow("a request with more")
            << QByteArray("{\"type\":\"power\",\"id\":1,\"path\":\"/tmp/Kestavo.exe\"}\n");
        QTest::newRow("no id") << QByteArray("{\"type\":\"power\"}\n");
        QTest::newRow("oversized, never ended") << QByteArray(control::maxMessageBytes + 1, ' ');
        QTest::newRow("oversized line") << QByteArray("{\"type\":\"power\",\"id\":1") +
                                               QByteArray(control::maxMessageBytes, ' ') +
                                               QByteArray("}\n");
        QTest::newRow("begun and not ended") << QByteArray("{\"type\":\"power\"");
    }
    void protocolBreachEndsThatClientAlone()
    {
        QFETCH(QByteArray, sent);
        Host host;
        QVERIFY(host.start());
        Panel panel(host.channel());
        QTRY_VERIFY_WITH_TIMEOUT(panel.client.running(), scaledTimeout(15000));

        RawClient raw(host.channel());
        QVERIFY(raw.snapshot());
        raw.socket.write(sent);
        QVERIFY(raw.cutOff());
        QVERIFY(host.runs());
        // The other panel is still served, its presses too, and nothing was done for the
        // cut-off one.
        QVERIFY(panel.client.reachable());
        QVERIFY(panel.client.running());
        QVERIFY(kestavoRunning());
        panel.press("powerButton");
        QTRY_VERIFY_WITH_TIMEOUT(!panel.client.running() && !panel.client.busy(),
                                 scaledTimeout(10000));
        QVERIFY(!kestavoRunning());
    }

    void statusRequestIsAnsweredByTheProvider()
    {
        Host host;
        QVERIFY(host.start());
        const auto status = await(
            requestServiceStatus(host.channel(), std::chrono::milliseconds(scaledTimeout(5000))));
        QVERIFY2(status, qPrintable(status.error()));
        QCOMPARE(status->value(u"host"), u"control_host"_qs);
    }

    void killedPanelLeavesTheValidatorAlone()
    {
        Host host;
        QVERIFY(host.start());
        Panel watcher(host.channel());
        QTRY_VERIFY_WITH_TIMEOUT(watcher.client.running(), scaledTimeout(15000));
        const qsizetype admittedBefore = host.count("admitted");

        // The installed panel, told that a service runs: it only connects, starting and
        // stopping nothing of its own (its own start would end the service's validator).
        QProcess launched;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"ARDELO_SERVICE_CHANNEL"_qs, host.channel());
        environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        launched.setProcessEnvironment(environment);
        launched.start(QStringLiteral(PANEL_BINARY), {});
        QVERIFY(launched.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(host.count("admitted") > admittedBefore, scaledTimeout(10000));
        const qsizetype endedBefore = host.count("ended");
        launched.kill();
        QVERIFY(launched.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(host.count("ended") > endedBefore, scaledTimeout(5000));

        QVERIFY(kestavoRunning());
        QVERIFY(watcher.client.running());
        QCOMPARE(watcher.client.supervision(), ServerSupervisor::State::Watching);
        // Still served: a later panel finds it running.
        Panel later(host.channel());
        QTRY_VERIFY_WITH_TIMEOUT(later.client.running(), scaledTimeout(5000));
    }

    void channelIsTheGroupsAlone()
    {
        Host host;
        QVERIFY(host.start());
        struct stat made
        {
        };
        QCOMPARE(::stat(QFile::encodeName(host.channel()).constData(), &made), 0);
        QCOMPARE(made.st_mode & 07777, mode_t(0660));
        QCOMPARE(made.st_gid, getegid());
    }

    void peerRightsDecide_data()
    {
        QTest::addColumn<quint32>("uid");
        QTest::addColumn<quint32>("gid");
        QTest::addColumn<QList<quint32>>("groups");
        QTest::addColumn<bool>("allowed");
        // The channel's group is 990 in every row.
        QTest::newRow("root") << 0u << 0u << QList<quint32>{} << true;
        QTest::newRow("root in another group") << 0u << 1000u << QList<quint32>{1000} << true;
        QTest::newRow("the group's own") << 1000u << 990u << QList<quint32>{1000} << true;
        QTest::newRow("member by the user database")
            << 1000u << 1000u << QList<quint32>{1000, 27, 990} << true;
        QTest::newRow("a stranger") << 1000u << 1000u << QList<quint32>{1000, 27} << false;
        QTest::newRow("unknown to the user database")
            << 65000u << 65000u << QList<quint32>{} << false;
    }
    void peerRightsDecide()
    {
        QFETCH(quint32, uid);
        QFETCH(quint32, gid);
        QFETCH(QList<quint32>, groups);
        QFETCH(bool, allowed);
        QCOMPARE(platform::peerMayControl({uid, gid, groups}, 990), allowed);
    }

    void realPeerIsRefusedForItsRights_data()
    {
        QTest::addColumn<bool>("inGroup");
        QTest::addColumn<bool>("socketOpenToAll");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("exitCode"); // the probe's, for that outcome
        // The socket's mode keeps a stranger from even connecting.
        QTest::newRow("stranger, socket as made") << false << false << u"unreachable"_qs << 3;
        // Past the mode, the credentials check refuses it before it reads anything.
        QTest::newRow("stranger, socket opened to all") << false << true << u"closed"_qs << 2;
        QTest::newRow("group member") << true << false << u"snapshot"_qs << 0;
    }
    void realPeerIsRefusedForItsRights()
    {
        QFETCH(bool, inGroup);
        QFETCH(bool, socketOpenToAll);
        QFETCH(QString, outcome);
        QFETCH(int, exitCode);
        bool isUid = false;
        const int otherUid = qEnvironmentVariableIntValue("ARDELO_SANDBOX_OTHER_UID", &isUid);
        if (!isUid)
            QSKIP("needs a second user: the test sandbox maps one only when started as root");
        Host host;
        QVERIFY(QFile::setPermissions(host.folder(), QFileDevice::Permissions(0x7755)));
        QVERIFY(host.start());
        if (socketOpenToAll)
            QCOMPARE(::chmod(QFile::encodeName(host.channel()).constData(), 0666), 0);
        const QString uid = QString::number(otherUid);
        const QString gid = inGroup ? QString::number(getegid()) : uid;
        QProcess peer;
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer.start(u"setpriv"_qs, {u"--reuid="_qs + uid, u"--regid="_qs + gid, u"--clear-groups"_qs,
                                   QStringLiteral(CONTROL_HOST), u"probe"_qs, host.channel()});
        QVERIFY(peer.waitForFinished(scaledTimeout(20000)));
        const QString said = QString::fromUtf8(peer.readAllStandardOutput()).trimmed();
        QVERIFY2(said.startsWith(outcome), qPrintable(said));
        QCOMPARE(peer.exitCode(), exitCode);
        // The service was not harmed, and serves its group on.
        QVERIFY(host.runs());
        RawClient own(host.channel());
        QVERIFY(own.snapshot());
    }

private:
    std::unique_ptr<TempHome> m_home;
};

QTEST_MAIN(TestControlChannel)
#include "test_control_channel.moc"
