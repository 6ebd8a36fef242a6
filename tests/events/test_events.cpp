// The panel's events as the system's log receives them: on Linux the journal's own socket,
// bound by the suite, read in the journal's native protocol. Each kind is provoked through
// the real parts that raise it (the controller with the validator double and the update-
// service double, a real panel that crashed, a log whose folder turns read-only), and its
// entry is checked field by field. Without a journal nothing fails. The message table that
// the Windows build compiles is held to the same IDs and texts.

#include "install/signature.h"
#include "log/crash_trace.h"
#include "log/events.h"
#include "log/log_file.h"
#include "server/server_controller.h"
#include "validator/server_files.h"
#include "validator/stop.h"
#include "validator/validator.h"

#include "support/files.h"
#include "support/journal_socket.h"
#include "support/process_end.h"
#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/update_service.h"
#include "support/validator_double.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <memory>

using namespace fixture;
using namespace std::chrono_literals;

namespace {

constexpr qint64 signedBefore = 1700000000; // 2023-11-14T22:13:20Z
constexpr qint64 signedLater = 1750000000;  // 2025-06-15T15:06:40Z

// The journal's folder is the sandbox's, shared with the suites that run beside this one,
// whose panels' events would reach this suite's socket (and fill it while a row waits): the
// suite takes a mount namespace of its own, with a tmpfs of its own over that folder, before
// any thread of it starts, which unshare() asks. The processes it starts inherit it.
const QString privateJournalFolder = [] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run/systemd/journal", "tmpfs", 0, "mode=0755") != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}();

// What a row does to make its event happen.
enum class Provoke
{
    Start,
    LoseByExit,
    LoseByHang,
    FailTheStart,
    UpdateAtTheStart,
    FailTheUpdate,
    UpdateToABuildThatDoesNotAnswer,
    HoldTheFailedPublicationBack,
    LoseOutput,
    CrashThePanel,
};

QString runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!waitForEnd(process, scaledTimeout(30000)))
        return program + u" did not end"_qs;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QString::fromLocal8Bit(process.readAllStandardError());
    return {};
}

// The panel's own server control in this process: the real start against the validator
// double, its waits short, the update service that `update` names.
struct Controlled
{
    std::unique_ptr<ServerController> controller;

    explicit Controlled(const std::optional<QUrl> &update = std::nullopt)
    {
        StartSettings settings = doubleStartSettings();
        settings.settleWait = 300ms;
        settings.startDeadline = std::chrono::milliseconds(scaledTimeout(3000));
        if (update)
            settings.update = settingsFor(*update);
        SupervisionSettings supervision;
        supervision.healthCheckInterval = 300ms;
        supervision.healthCheckTimeout = 300ms;
        supervision.restartSchedule = {1000ms, 2000ms};
        controller =
            std::make_unique<ServerController>(ServerOperations::real(settings, supervision));
    }
    ~Controlled() { QCoro::waitFor(stopServer()); }
    Q_DISABLE_COPY_MOVE(Controlled)

    bool running() const { return controller->running(); }
};

} // namespace

Q_DECLARE_METATYPE(Provoke)

class TestEvents : public QObject
{
    Q_OBJECT
    QByteArray m_validator = readAll(QStringLiteral(KESTAVO_DOUBLE_PATH));

    QByteArray buildWith(const QByteArray &switches) const
    {
        return m_validator + "\n#kestavo-double " + switches + '\n';
    }

    // A published build over an older one installed with its signature.
    std::unique_ptr<ServiceDouble> publishOver(const TempHome &home, const QTemporaryDir &served,
                                               const QByteArray &build) const
    {
        if (!installDouble(home, "mode=ok\n") ||
            !installSigned(home.executable(), m_validator, signedBefore) ||
            !publish(served.path(), build, "2024-06-01T00:00:00Z", signedLater))
            return nullptr;
        auto service = std::make_unique<ServiceDouble>(served.path());
        return service->isListening() ? std::move(service) : nullptr;
    }

    // A real panel, its fault's trace written, ended by SIGSEGV from outside; then this
    // start's reading of the crash folder, as the next panel's start-up does.
    static void crashAPanel(const TempHome &home)
    {
        QTemporaryDir runtime;
        QProcess panel;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_RUNTIME_DIR"_qs, runtime.path());
        environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        environment.remove(u"XDG_SESSION_ID"_qs);
        const QString sanitizer = environment.value(u"ASAN_OPTIONS"_qs);
        environment.insert(u"ASAN_OPTIONS"_qs, sanitizer +
                                                   (sanitizer.isEmpty() ? u""_qs : u":"_qs) +
                                                   u"handle_segv=0:handle_abort=0"_qs);
        panel.setProcessEnvironment(environment);
        panel.setChildProcessModifier([] {
            const rlimit none{0, 0};
            ::setrlimit(RLIMIT_CORE, &none);
        });
        panel.start(QStringLiteral(PANEL_BINARY), {});
        QByteArray error;
        QVERIFY(QTest::qWaitFor(
            [&] {
                error += panel.readAllStandardError();
                return error.contains("a crash leaves its trace in") ||
                       panel.state() == QProcess::NotRunning;
            },
            scaledTimeout(30000)));
        QVERIFY2(error.contains("a crash leaves its trace in"), error.constData());
        QCOMPARE(::kill(pid_t(panel.processId()), SIGSEGV), 0);
        QVERIFY(waitForEnd(panel, scaledTimeout(30000)));
        QCOMPARE(panel.exitStatus(), QProcess::CrashExit);
        QCoro::waitFor(recordEarlierCrashes());
        QVERIFY(QDir(QDir(home.dataFolder()).filePath(validator::crashFolderName))
                    .entryList({u"*.txt"_qs})
                    .size() == 1);
    }

    // A validator printing all the while, and its log's folder made read-only under it, then
    // writable again: the next record after the gap tells of the output lost.
    static void loseOutput(const TempHome &home)
    {
        QVERIFY(installDouble(home, "tick_ms=50\n"));
        const QString logs = QDir(home.dataFolder()).filePath(u"logs"_qs);
        QVERIFY(QDir().mkpath(logs));
        if (const QString failed = runTool(u"mount"_qs, {u"--bind"_qs, logs, logs});
            !failed.isEmpty())
            QSKIP(qPrintable(u"a folder cannot be mounted here: "_qs + failed));
        auto unmount = qScopeGuard([&] { runTool(u"umount"_qs, {logs}); });
        Controlled panel;
        QTRY_VERIFY_WITH_TIMEOUT(panel.running(), scaledTimeout(15000));
        const QString log = QDir(logs).filePath(u"Kestavo.log"_qs);
        QCOMPARE(runTool(u"mount"_qs, {u"-o"_qs, u"remount,bind,ro"_qs, logs}), QString());
        QTRY_VERIFY_WITH_TIMEOUT(LogWriter::forPath(log).lostBytes() > 0, scaledTimeout(15000));
        QCOMPARE(runTool(u"umount"_qs, {logs}), QString());
        unmount.dismiss();
        QTRY_COMPARE_WITH_TIMEOUT(LogWriter::forPath(log).lostBytes(), 0, scaledTimeout(15000));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(initCrypto());
        QVERIFY2(privateJournalFolder.isEmpty(),
                 qPrintable(u"the journal's folder cannot be made the suite's own (run it in "
                            "scripts/sandbox.sh): "_qs +
                            privateJournalFolder));
    }
    void cleanup()
    {
        QCoro::waitFor(stopServer());
        QTRY_VERIFY(!kestavoRunning());
    }

    // Without a journal (no socket at its path) a start goes on as ever and nothing is told
    // of it; where the socket is no journal's, the events fail, and the first failure alone
    // is told, under the events' own category. First, while this process has told none yet.
    void withoutAJournalNothingFails_data()
    {
        QTest::addColumn<bool>("streamSocket");
        QTest::addColumn<int>("told");
        QTest::newRow("no socket") << false << 0;
        QTest::newRow("a socket that takes no datagrams") << true << 1;
    }
    void withoutAJournalNothingFails()
    {
        QFETCH(bool, streamSocket);
        QFETCH(int, told);
        QVERIFY(!QFile::exists(QString::fromLatin1(JournalSocket::path)));
        JournalSocket notTheJournal(SOCK_STREAM);
        if (streamSocket)
            QVERIFY2(notTheJournal.isBound(), qPrintable(notTheJournal.error()));
        else
            notTheJournal.close();
        TempHome home;
        QVERIFY(installDouble(home, "mode=ok\n"));
        static int counted = 0;
        counted = 0;
        const auto previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &context, const QString &) {
                if (context.category && qstrcmp(context.category, "ardelo.events") == 0)
                    ++counted;
            });
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        {
            Controlled panel;
            QTRY_VERIFY_WITH_TIMEOUT(panel.running(), scaledTimeout(15000));
            raiseEvent({EventKind::UpdateFailed, {u"once more"_qs}});
        }
        QCOMPARE(counted, told);
    }

    void eventReachesTheJournal_data()
    {
        QTest::addColumn<Provoke>("provoke");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("priority");
        QTest::addColumn<QString>("message"); // a pattern of the whole MESSAGE
        QTest::addColumn<QByteArray>("build");
        QTest::newRow("started") << Provoke::Start << QByteArray("started") << QByteArray("6")
                                 << u"The validator started\\."_qs << QByteArray();
        QTest::newRow("ended unexpectedly")
            << Provoke::LoseByExit << QByteArray("ended-unexpectedly") << QByteArray("3")
            << u"The validator ended unexpectedly: it exited with code 3\\."_qs << QByteArray();
        QTest::newRow("not answering")
            << Provoke::LoseByHang << QByteArray("not-answering") << QByteArray("3")
            << u"The validator did not answer 3 checks in a row and was stopped\\. The last "
               "one: .+"_qs
            << QByteArray();
        QTest::newRow("restarted")
            << Provoke::LoseByExit << QByteArray("restarted") << QByteArray("6")
            << u"The validator was started again, [0-9]+\\.[0-9] s after it was lost\\."_qs
            << QByteArray();
        QTest::newRow("start failed")
            << Provoke::FailTheStart << QByteArray("start-failed") << QByteArray("3")
            << u"The validator could not be started: .+"_qs << QByteArray();
        QTest::newRow("update installed")
            << Provoke::UpdateAtTheStart << QByteArray("update-installed") << QByteArray("6")
            << u"A new validator build was installed: published 2024-06-01T00:00:00Z, signed "
               "at 2025-06-15T15:06:40Z\\."_qs
            << QByteArray("2025-06-15T15:06:40Z");
        QTest::newRow("update failed")
            << Provoke::FailTheUpdate << QByteArray("update-failed") << QByteArray("3")
            << u"The validator could not be updated: .+"_qs << QByteArray();
        QTest::newRow("previous build restored")
            << Provoke::UpdateToABuildThatDoesNotAnswer << QByteArray("previous-build-restored")
            << QByteArray("4")
            << u"The new validator build did not answer; the previous one, signed at "
               "2023-11-14T22:13:20Z, was put back: .+"_qs
            << QByteArray("2023-11-14T22:13:20Z");
        QTest::newRow("publication held back")
            << Provoke::HoldTheFailedPublicationBack << QByteArray("publication-held-back")
            << QByteArray("4") << u"A publication of the validator is held back until .+: .+"_qs
            << QByteArray();
        QTest::newRow("output lost")
            << Provoke::LoseOutput << QByteArray("output-lost") << QByteArray("3")
            << u"[1-9][0-9]* bytes of the validator's output could not be written to the log: "
               "Read-only file system: .+"_qs
            << QByteArray();
        QTest::newRow("previous panel ended abnormally")
            << Provoke::CrashThePanel << QByteArray("panel-ended-abnormally") << QByteArray("3")
            << u"The previous panel ended abnormally: Signal 11 \\(SIGSEGV, .+ \\(.+/crash/panel-.+\\.txt\\)"_qs
            << QByteArray();
    }
    void eventReachesTheJournal()
    {
        QFETCH(Provoke, provoke);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, priority);
        QFETCH(QString, message);
        QFETCH(QByteArray, build);
        JournalSocket journal;
        QVERIFY2(journal.isBound(), qPrintable(journal.error()));
        TempHome home;
        QTemporaryDir served;
        std::unique_ptr<ServiceDouble> service;
        std::unique_ptr<Controlled> panel;
        switch (provoke) {
        case Provoke::Start:
            QVERIFY(installDouble(home, "mode=ok\n"));
            panel = std::make_unique<Controlled>();
            break;
        case Provoke::LoseByExit:
            QVERIFY(installDouble(home, "exit_after_ms=1500\nexit_code=3\nfail_once=1\n"
                                        "count_from=answer\n"));
            panel = std::make_unique<Controlled>();
            break;
        case Provoke::LoseByHang:
            QVERIFY(installDouble(home, "stop_answering_after_ms=1500\nfail_once=1\n"
                                        "count_from=answer\n"));
            panel = std::make_unique<Controlled>();
            break;
        case Provoke::FailTheStart:
            QVERIFY(installDouble(home, "mode=not-listening\n"));
            panel = std::make_unique<Controlled>();
            break;
        case Provoke::UpdateAtTheStart:
            service = publishOver(home, served, m_validator);
            QVERIFY(service);
            panel = std::make_unique<Controlled>(service->baseUrl());
            break;
        case Provoke::FailTheUpdate:
        case Provoke::HoldTheFailedPublicationBack:
            service = publishOver(home, served, m_validator);
            QVERIFY(service);
            service->setFaults(u"KestavoWindows tamper 1000"_qs);
            panel = std::make_unique<Controlled>(service->baseUrl());
            if (provoke == Provoke::HoldTheFailedPublicationBack) {
                // The failed publication is remembered; the operator's next start leaves it.
                QTRY_VERIFY_WITH_TIMEOUT(panel->running(), scaledTimeout(15000));
                QCOMPARE(journal.events("publication-held-back").size(), 0);
                panel->controller->pressPower();
                QTRY_VERIFY(!panel->running());
                QTRY_VERIFY(!panel->controller->busy());
                panel->controller->pressPower();
            }
            break;
        case Provoke::UpdateToABuildThatDoesNotAnswer:
            service = publishOver(home, served, buildWith("mode=500"));
            QVERIFY(service);
            panel = std::make_unique<Controlled>(service->baseUrl());
            break;
        case Provoke::LoseOutput:
            loseOutput(home);
            break;
        case Provoke::CrashThePanel:
            crashAPanel(home);
            break;
        }
        if (QTest::currentTestFailed())
            return;

        QTRY_VERIFY_WITH_TIMEOUT(!journal.events(name).isEmpty(), scaledTimeout(20000));
        const JournalEntry entry = journal.events(name).constFirst();
        const EventKindInfo *info = nullptr;
        for (const EventKindInfo &kind : eventKinds())
            if (QByteArray(kind.name) == name)
                info = &kind;
        QVERIFY(info);
        QCOMPARE(entry.value("SYSLOG_IDENTIFIER"), QByteArray("ardelo-validator"));
        QCOMPARE(entry.value("MESSAGE_ID"), QByteArray(info->messageId));
        QCOMPARE(entry.value("ARDELO_EVENT_ID"), QByteArray::number(info->id));
        QCOMPARE(entry.value("PRIORITY"), priority);
        const QString text = QString::fromUtf8(entry.value("MESSAGE"));
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(message),
                                         QRegularExpression::DotMatchesEverythingOption);
        QVERIFY2(pattern.match(text).hasMatch(), qPrintable(text));
        QCOMPARE(entry.value("ARDELO_BUILD"), build);
        QCOMPARE(entry.contains("ARDELO_BUILD"), !build.isEmpty());
        // Where the location in the panel's source would say nothing to a reader.
        QVERIFY(!entry.contains("CODE_FILE"));
        QVERIFY(journal.events("BROKEN").isEmpty());
        // Nothing of the row's start is left running once its home is gone.
        if (panel)
            QTRY_VERIFY_WITH_TIMEOUT(!panel->controller->busy(), scaledTimeout(20000));
    }

    // A crash loop is one loss and one start a turn, as in the log: never a flood.
    void crashLoopIsOneEventATurn()
    {
        JournalSocket journal;
        QVERIFY2(journal.isBound(), qPrintable(journal.error()));
        TempHome home;
        QVERIFY(installDouble(home, "exit_after_ms=300\nexit_code=3\ncount_from=answer\n"));
        Controlled panel;
        const auto count = [&](const QByteArray &name) { return journal.events(name).size(); };
        // The operator's stop, while a turn's start has it running.
        QTRY_VERIFY_WITH_TIMEOUT(count("ended-unexpectedly") >= 3 && panel.running(),
                                 scaledTimeout(30000));
        panel.controller->pressPower();
        QTRY_VERIFY(!kestavoRunning());
        const qsizetype losses = count("ended-unexpectedly");
        QTRY_COMPARE(count("started") + count("restarted"), losses + 1);
        QCOMPARE(count("started"), 1);
        QCOMPARE(journal.entries().size(), 2 * losses + 1);
    }

    // A text with line feeds goes in the protocol's binary form, whole.
    void textWithLineFeedsArrivesWhole()
    {
        JournalSocket journal;
        QVERIFY2(journal.isBound(), qPrintable(journal.error()));
        raiseEvent({EventKind::UpdateFailed, {u"first line\nsecond line"_qs}});
        QTRY_COMPARE(journal.events("update-failed").size(), 1);
        QCOMPARE(journal.events("update-failed").constFirst().value("MESSAGE"),
                 QByteArray("The validator could not be updated: first line\nsecond line"));
    }

    // The Windows build's message table has each kind's ID and text as the journal's.
    void messageTableMatchesTheEvents()
    {
        const QString mc = QString::fromUtf8(readAll(
            QStringLiteral(ARDELO_SOURCE_DIR "/packaging/windows/ardelo-validator-events.mc")));
        QVERIFY(!mc.isEmpty());
        const QRegularExpression message(
            uR"(MessageId=(\d+)\nSeverity=Success\nFacility=Application\nSymbolicName=ARDELO_EVENT_(\w+)\nLanguage=English\n((?:.+\n)+?)\.\n)"_qs);
        QMap<int, QPair<QString, QString>> table;
        for (const auto &match : message.globalMatch(mc))
            table.insert(match.captured(1).toInt(),
                         {match.captured(2), match.captured(3).chopped(1)});
        QCOMPARE(table.size(), qsizetype(eventKinds().size()));
        QSet<QByteArray> messageIds;
        for (const EventKindInfo &kind : eventKinds()) {
            QVERIFY2(table.contains(kind.id), kind.name);
            QCOMPARE(table[kind.id].first,
                     QString::fromLatin1(kind.name).toUpper().replace(u'-', u'_'));
            QCOMPARE(table[kind.id].second, QString::fromUtf16(kind.text));
            QVERIFY(QRegularExpression(u"^[0-9a-f]{32}$"_qs)
                        .match(QLatin1String(kind.messageId))
                        .hasMatch());
            messageIds.insert(kind.messageId);
        }
        QCOMPARE(messageIds.size(), qsizetype(eventKinds().size()));
    }
};

QTEST_GUILESS_MAIN(TestEvents)
#include "test_events.moc"
