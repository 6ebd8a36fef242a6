// A start asks the update service whether it has a later build than the installed one,
// and installs it before the launch. An update that fails there ends the start only when
// no verified build is installed; a new build that does not answer its first start is
// replaced by the one before it; an installed build that its signature does not vouch
// for is installed anew; a publication that failed by its own fault is not fetched again
// for a while, whichever of these would fetch it.

#include "install/installed_build.h"
#include "install/signature.h"
#include "server/server_controller.h"
#include "server/server_process.h"
#include "server/start.h"
#include "validator/stop.h"

#include "support/files.h"
#include "support/log_records.h"
#include "support/notices.h"
#include "support/temp_home.h"
#include "support/timeouts.h"
#include "support/update_service.h"
#include "support/validator_double.h"

#include <QTest>

#include <QCoroTask>

using namespace fixture;
using namespace std::chrono_literals;

namespace {

const QString starting = QStringLiteral("Iniciano validador...");
const QString updating = QStringLiteral("Actualizando validador...");
const QString updated = QStringLiteral("Validador actualizado");
const QString started = QStringLiteral("Validador iniciado");
const QString updateFailed = QStringLiteral("Error al actualizar el validador");
const QString installFailed =
    QStringLiteral("Error al actualizar el validador, intente nuevamente");
const QString startFailed = QStringLiteral("Error al iniciar el validador, intente actualizarlo");
const QString restored =
    QStringLiteral("La nueva versión del validador no respondió; se restauró la versión anterior");

constexpr qint64 signedBefore = 1700000000; // 2023-11-14 22:13:20 UTC
constexpr qint64 signedLater = 1750000000;  // 2025-06-15 15:06:40 UTC

int downloads(const ServiceDouble &service)
{
    return service.requestsFor("/validator/KestavoWindows");
}

// An installed executable that the service's build is newer than.
bool installOld(const TempHome &home, const QByteArray &bytes)
{
    if (!writeFile(home.executable(), bytes))
        return false;
    QFile file(home.executable());
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC),
                            QFileDevice::FileModificationTime);
}

// What a start's updates told of their downloads.
struct HeardProgress
{
    int began = 0;
    DownloadProgress last;

    UpdateProgressCallbacks callbacks()
    {
        return {[this] { ++began; },
                [this](const DownloadProgress &progress) {
                    QVERIFY(!last.complete);
                    last = progress;
                }};
    }
};

} // namespace

class TestStartUpdates : public QObject
{
    Q_OBJECT
    QByteArray m_validator = readAll(QStringLiteral(KESTAVO_DOUBLE_PATH));

    // Another build of the validator double, behaving as `switches` say wherever it runs.
    QByteArray buildWith(const QByteArray &switches) const
    {
        return m_validator + "\n#kestavo-double " + switches + '\n';
    }

    static StartSettings startSettings(const ServiceDouble &service)
    {
        StartSettings settings;
        settings.update = settingsFor(service.baseUrl());
        settings.settleWait = 300ms;
        settings.answerCheckTimeout = 5000ms;
        settings.startDeadline = 2500ms;
        return settings;
    }

    bool start(NoticeRecorder &toasts, const ServiceDouble &service,
               const LaunchedCallback &onLaunched = {},
               UpdateProgressCallbacks onUpdateProgress = {})
    {
        return QCoro::waitFor(startServer(toasts.notifier(), startSettings(service), onLaunched,
                                          std::move(onUpdateProgress)));
    }

    // A start that installed the published double, fetched once, before launching it, and
    // whose download's figures went to the one that began the start.
    void checkPublishedBuildStarted(const NoticeRecorder &toasts, const ServiceDouble &service,
                                    const TempHome &home, const HeardProgress &heard) const
    {
        QCOMPARE(toasts.information(), (QStringList{starting, updating, updated, started}));
        QVERIFY(toasts.errors().isEmpty());
        QCOMPARE(downloads(service), 1);
        QCOMPARE(readAll(home.executable()), m_validator);
        QCOMPARE(heard.began, 1);
        QVERIFY(heard.last.complete);
        QCOMPARE(heard.last.received, m_validator.size());
    }

    // The double serving `build` from `served`, published on 2024-06-01 and signed after the
    // installed build, its body altered on the way so that it never matches its signature.
    static std::unique_ptr<ServiceDouble> serveAltered(const QTemporaryDir &served,
                                                       const QByteArray &build)
    {
        if (!publish(served.path(), build, "2024-06-01T00:00:00Z", signedLater))
            return nullptr;
        auto service = std::make_unique<ServiceDouble>(served.path());
        service->setFaults(u"KestavoWindows tamper 1000"_qs);
        return service->isListening() ? std::move(service) : nullptr;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(initCrypto()); }
    void cleanup()
    {
        QCoro::waitFor(stopServer());
        QTRY_VERIFY(!kestavoRunning());
    }

    void newerBuildIsInstalledBeforeTheLaunch()
    {
        TempHome home;
        QVERIFY(installOld(home, "the build installed before"));
        QTemporaryDir served;
        QVERIFY(publish(served.path(), m_validator, "2024-06-01T00:00:00Z"));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        NoticeRecorder toasts;
        HeardProgress heard;

        QVERIFY(start(toasts, service, {}, heard.callbacks()));
        checkPublishedBuildStarted(toasts, service, home, heard);
    }

    // Over a build installed before signatures were kept, which nothing can vouch for.
    void failedUpdateEndsTheStart()
    {
        TempHome home;
        const QByteArray old = "the build installed before";
        QVERIFY(installOld(home, old));
        QTemporaryDir served;
        QVERIFY(publish(served.path(), m_validator, "2024-06-01T00:00:00Z"));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        service.setFaults(QStringLiteral("KestavoWindows status 503"));
        NoticeRecorder toasts;

        int launches = 0;
        QVERIFY(!start(toasts, service, [&launches](const auto &) { ++launches; }));
        QCOMPARE(toasts.information(), (QStringList{starting, updating}));
        QCOMPARE(
            toasts.errors(),
            (QStringList{QStringLiteral("Error al actualizar el validador"),
                         QStringLiteral("Error al iniciar el validador, intente actualizarlo")}));
        // Nothing was launched, and the installed build is still the old one.
        QCOMPARE(launches, 0);
        QCOMPARE(readAll(home.executable()), old);
        const QList<Record> log = records(home.logFile());
        QCOMPARE(log.size(), 1);
        QCOMPARE(log[0].prefix, u"Error updating: "_qs);
    }

    void firstInstallUnderALaterPublishedTimeDownloadsTwice()
    {
        // The service's time is after the clock, so even the build just installed is older.
        TempHome home;
        QTemporaryDir served;
        QVERIFY(publish(served.path(), m_validator, "2999-01-01T00:00:00Z"));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        NoticeRecorder toasts;

        QVERIFY(start(toasts, service));
        QCOMPARE(downloads(service), 2);
        QCOMPARE(toasts.information(),
                 (QStringList{starting, updating, updated, updating, updated, started}));
        QCOMPARE(readAll(home.executable()), m_validator);
    }

    void failedUpdateOverAVerifiedBuildRunsThatBuild_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<qint64>("servedSigned");
        QTest::addColumn<QString>("reason");
        QTest::newRow("404") << u"KestavoWindows status 404"_qs << signedLater
                             << u"answered status 404"_qs;
        QTest::newRow("dropped") << u"KestavoWindows drop 100000"_qs << signedLater
                                 << u"was closed by the server"_qs;
        QTest::newRow("bad signature") << u"KestavoWindows tamper 1000"_qs << signedLater
                                       << u"does not match the maker's signature"_qs;
        QTest::newRow("downgrade") << QString() << signedBefore - 1 << u"refused as a downgrade"_qs;
    }
    void failedUpdateOverAVerifiedBuildRunsThatBuild()
    {
        QFETCH(QString, faults);
        QFETCH(qint64, servedSigned);
        QFETCH(QString, reason);
        TempHome home;
        QVERIFY(installSigned(home.executable(), m_validator, signedBefore));
        QTemporaryDir served;
        QVERIFY(publish(served.path(), buildWith("gym_url=https://newer.gyms.ardelo.test"),
                        "2024-06-01T00:00:00Z", servedSigned));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        service.setFaults(faults);
        NoticeRecorder toasts;

        QVERIFY(start(toasts, service));
        QCOMPARE(toasts.information(), (QStringList{starting, updating, started}));
        QCOMPARE(toasts.errors(), QStringList{updateFailed});
        QCOMPARE(readAll(home.executable()), m_validator);
        const QStringList failures = recordTexts(home.logFile(), u"Error updating: "_qs);
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].contains(reason), qPrintable(failures[0]));
    }

    // A crash-looping validator starts again and again: a publication that failed by its
    // own fault is not fetched in full at each of those starts. Only its signature is asked
    // for, which names it.
    void brokenPublicationIsNotFetchedAgain_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<qint64>("servedSigned");
        QTest::addColumn<bool>("publicationAtFault");
        QTest::newRow("refused status") << u"KestavoWindows status 404"_qs << signedLater << true;
        QTest::newRow("refused signature")
            << u"KestavoWindows.minisig status 404"_qs << signedLater << true;
        QTest::newRow("bad signature") << u"KestavoWindows tamper 1000"_qs << signedLater << true;
        QTest::newRow("downgrade") << QString() << signedBefore - 1 << true;
        QTest::newRow("too large") << QString() << signedLater << true;
        // The way to the service, not the publication: the next start tries.
        QTest::newRow("a server's error")
            << u"KestavoWindows status 503"_qs << signedLater << false;
        QTest::newRow("stall") << u"KestavoWindows stall 100000"_qs << signedLater << false;
        QTest::newRow("dropped connection")
            << u"KestavoWindows drop 100000"_qs << signedLater << false;
    }
    void brokenPublicationIsNotFetchedAgain()
    {
        QFETCH(QString, faults);
        QFETCH(qint64, servedSigned);
        QFETCH(bool, publicationAtFault);
        TempHome home;
        QVERIFY(installSigned(home.executable(), m_validator, signedBefore));
        QTemporaryDir served;
        const QByteArray newer = buildWith("gym_url=https://newer.gyms.ardelo.test");
        QVERIFY(publish(served.path(), newer, "2024-06-01T00:00:00Z", servedSigned));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        service.setFaults(faults);
        StartSettings settings = startSettings(service);
        if (QByteArrayView(QTest::currentDataTag()) == "too large")
            settings.update.maxDownloadBytes = newer.size() - 1;
        // The starts that tried the update, as the operator saw them.
        int attempts = 0;
        const auto startAgain = [&](const StartSettings &with) {
            NoticeRecorder toasts;
            const bool ok = QCoro::waitFor(startServer(toasts.notifier(), with));
            attempts += int(toasts.information().count(updating));
            return std::pair{ok, toasts.information()};
        };
        const auto updateRecords = [&home] {
            return recordTexts(home.logFile(), u"Error updating: "_qs);
        };

        QVERIFY(startAgain(settings).first);
        QCOMPARE(attempts, 1);
        QCOMPARE(updateRecords().size(), 1);
        const int fetches = downloads(service);

        // Two more starts: the first says once why it leaves the publication alone.
        for (int i = 0; i < 2; ++i) {
            const auto [ok, shown] = startAgain(settings);
            QVERIFY(ok);
            const QStringList expected = publicationAtFault
                                             ? QStringList{starting, started}
                                             : QStringList{starting, updating, started};
            QCOMPARE(shown, expected);
        }
        QCOMPARE(attempts, publicationAtFault ? 1 : 3);
        if (publicationAtFault)
            QCOMPARE(downloads(service), fetches);
        const QStringList records = updateRecords();
        QCOMPARE(records.size(), publicationAtFault ? 2 : 3);
        if (!publicationAtFault)
            return;
        QVERIFY2(records[1].startsWith(u"The build published at 2024-06-01T00:00:00.000Z is "
                                       u"not downloaded again before "_qs),
                 qPrintable(records[1]));
        QVERIFY2(records[1].endsWith(records[0]), qPrintable(records[1]));
        QCOMPARE(readAll(home.executable()), m_validator);

        // "Actualizar" always tries.
        NoticeRecorder asked;
        QVERIFY(!QCoro::waitFor(updateApp(asked.notifier(), settings.update)));
        QCOMPARE(asked.information().count(updating), 1);

        // Once the pause has passed, a start tries again.
        StartSettings paused = settings;
        paused.update.failedPublicationPause = 0ms;
        startAgain(paused);
        QCOMPARE(attempts, 2);

        // A later publication is fetched at once, and installed.
        service.setFaults({});
        settings.update.maxDownloadBytes = UpdateSettings().maxDownloadBytes;
        QVERIFY(publish(served.path(), newer, "2024-06-02T00:00:00Z", signedLater));
        const auto [ok, shown] = startAgain(settings);
        QVERIFY(ok);
        QCOMPARE(shown, (QStringList{starting, updating, updated, started}));
        QCOMPARE(attempts, 3);
        QCOMPARE(readAll(home.executable()), newer);
    }

    // The maker fixes a broken release in place: the same date-time, signed anew. The start
    // after that tries it at once; one that only the body changed is still held back.
    void publicationFixedInPlaceIsTriedAtOnce()
    {
        const QByteArray newer = buildWith("gym_url=https://newer.gyms.ardelo.test");
        QTemporaryDir served;
        const auto altered = serveAltered(served, newer);
        QVERIFY(altered);
        ServiceDouble &service = *altered;
        TempHome home;
        QVERIFY(installSigned(home.executable(), m_validator, signedBefore));
        NoticeRecorder broken;
        QVERIFY(start(broken, service));
        QCOMPARE(broken.errors(), QStringList{updateFailed});

        service.setFaults({});
        NoticeRecorder sameSignature;
        QVERIFY(start(sameSignature, service));
        QCOMPARE(sameSignature.information(), (QStringList{starting, started}));
        QCOMPARE(downloads(service), 1);

        QVERIFY(publish(served.path(), newer, "2024-06-01T00:00:00Z", signedLater + 60));
        NoticeRecorder fixed;
        QVERIFY(start(fixed, service));
        QCOMPARE(fixed.information(), (QStringList{starting, updating, updated, started}));
        QCOMPARE(downloads(service), 2);
        QCOMPARE(readAll(home.executable()), newer);
    }

    // A start with no build that verifies (none installed, or one that an antivirus or a
    // disk altered) installs the published one; when that publication failed by its own
    // fault not long ago, it is not fetched again: the start fails with its record.
    void heldPublicationIsNotFetchedToInstall_data()
    {
        QTest::addColumn<bool>("altered");
        QTest::newRow("first install") << false;
        QTest::newRow("repair of an altered executable") << true;
    }
    void heldPublicationIsNotFetchedToInstall()
    {
        QFETCH(bool, altered);
        TempHome home;
        if (altered) {
            QVERIFY(installSigned(home.executable(), m_validator, signedBefore));
            QVERIFY(writeFile(home.executable(), "altered"));
        }
        QTemporaryDir served;
        const auto serving = serveAltered(served, m_validator);
        QVERIFY(serving);
        ServiceDouble &service = *serving;

        NoticeRecorder first;
        QVERIFY(!start(first, service));
        QCOMPARE(first.information(), (QStringList{starting, updating}));
        QCOMPARE(first.errors(), (QStringList{updateFailed, installFailed}));
        QCOMPARE(downloads(service), 1);
        const int records = int(recordTexts(home.logFile(), u"Error updating: "_qs).size());

        for (int i = 0; i < 2; ++i) {
            NoticeRecorder again;
            QVERIFY(!start(again, service));
            QCOMPARE(again.information(), QStringList{starting});
            QCOMPARE(again.errors(), QStringList{installFailed});
            const QStringList texts = recordTexts(home.logFile(), u"Error updating: "_qs);
            // An altered executable is recorded first at every start, as why it is replaced.
            QCOMPARE(texts.size(), records + (i + 1) * (altered ? 2 : 1));
            QVERIFY2(
                texts.last().startsWith(
                    u"No build that verifies is installed, and none is fetched: The build "
                    u"published at 2024-06-01T00:00:00.000Z is not downloaded again before "_qs),
                qPrintable(texts.last()));
            QVERIFY2(texts.last().contains(u"does not match the maker's signature"_qs),
                     qPrintable(texts.last()));
        }
        QCOMPARE(downloads(service), 1);
        QVERIFY(!kestavoRunning());

        // "Actualizar" always tries.
        service.setFaults({});
        NoticeRecorder asked;
        QVERIFY(QCoro::waitFor(updateApp(asked.notifier(), startSettings(service).update)));
        QCOMPARE(readAll(home.executable()), m_validator);
    }

    // The panel's own retries after a failed start at launch, over the first minute of the
    // product's schedule (at 0.5 s, then 5 s, 10 s and 20 s after each failure), here a
    // fiftieth as long: with no executable and a publication whose body does not match its
    // signature, the build is fetched in full once.
    void automaticRetriesFetchABrokenBuildOnce()
    {
        TempHome home;
        QTemporaryDir served;
        const auto serving = serveAltered(served, m_validator);
        QVERIFY(serving);
        ServiceDouble &service = *serving;
        const StartSettings settings = startSettings(service);
        SupervisionSettings supervision;
        supervision.restartSchedule = {100ms, 6000ms};
        NoticeRecorder toasts;
        {
            ServerController controller(ServerOperations::real(settings, supervision));
            QObject::connect(&controller, &ServerController::noticeRaised, &toasts,
                             &NoticeRecorder::record);
            QTRY_VERIFY_WITH_TIMEOUT(toasts.information().count(starting) >= 4 &&
                                         toasts.errors().count(installFailed) >= 4,
                                     scaledTimeout(30000));
        }
        QCOMPARE(downloads(service), 1);
        QVERIFY(!kestavoRunning());
    }

    void newBuildThatDoesNotAnswerIsReplacedByThePrevious_data()
    {
        QTest::addColumn<QByteArray>("switches");
        QTest::newRow("answers 500") << QByteArray("mode=500");
        QTest::newRow("exits at once") << QByteArray("exit_after_ms=1 mode=not-listening");
    }
    void newBuildThatDoesNotAnswerIsReplacedByThePrevious()
    {
        QFETCH(QByteArray, switches);
        TempHome home;
        const InstallPaths paths = InstallPaths::beside(home.executable());
        QVERIFY(installSigned(home.executable(), m_validator, signedBefore));
        const QByteArray installedSignature = readAll(paths.signature);
        QTemporaryDir served;
        QVERIFY(publish(served.path(), buildWith(switches), "2024-06-01T00:00:00Z", signedLater));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        NoticeRecorder toasts;
        const QDateTime beforeStart = QDateTime::currentDateTime().addSecs(-1);

        QVERIFY(start(toasts, service));
        QCOMPARE(toasts.information(), (QStringList{starting, updating, updated, started}));
        QCOMPARE(toasts.errors(), QStringList{restored});
        QCOMPARE(readAll(home.executable()), m_validator);
        QCOMPARE(readAll(paths.signature), installedSignature);
        QVERIFY(!QFileInfo::exists(paths.untried));
        // Dated when it was put back, so the release it replaced is no longer newer.
        const QDateTime restoredAt = QFileInfo(home.executable()).lastModified();
        QVERIFY2(restoredAt >= beforeStart, qPrintable(restoredAt.toString(Qt::ISODateWithMs)));
        const QStringList failures = failureRecords(home.logFile());
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].startsWith(
                     u"The new build did not answer and was replaced by the previous one: "_qs),
                 qPrintable(failures[0]));

        // The next start runs it again without fetching that release a second time.
        QCoro::waitFor(stopServer());
        NoticeRecorder again;
        QVERIFY(start(again, service));
        QCOMPARE(again.information(), (QStringList{starting, started}));
        QCOMPARE(downloads(service), 1);
    }

    void newBuildThatIsSlowToListenIsKept()
    {
        TempHome home;
        QVERIFY(installSigned(home.executable(), m_validator, signedBefore));
        QTemporaryDir served;
        const QByteArray slow = buildWith("listen_after_ms=1500");
        QVERIFY(publish(served.path(), slow, "2024-06-01T00:00:00Z", signedLater));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        NoticeRecorder toasts;
        // Well past its 1.5 s, so that a loaded machine's slow launch (Wine's above all) is
        // not taken for a build that never listens.
        StartSettings patient = startSettings(service);
        patient.startDeadline = std::chrono::milliseconds(scaledTimeout(8000));

        QVERIFY(QCoro::waitFor(startServer(toasts.notifier(), patient)));
        QCOMPARE(toasts.information(), (QStringList{starting, updating, updated, started}));
        QCOMPARE(toasts.errors(), QStringList());
        QCOMPARE(readAll(home.executable()), slow);
        QCOMPARE(failureRecords(home.logFile()), QStringList());
    }

    void firstInstallThatDoesNotAnswerEndsTheStart()
    {
        TempHome home;
        QTemporaryDir served;
        QVERIFY(publish(served.path(), buildWith("mode=500"), "2024-06-01T00:00:00Z", signedLater));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        NoticeRecorder toasts;

        QVERIFY(!start(toasts, service));
        QCOMPARE(toasts.errors(), QStringList{startFailed});
        QCOMPARE(readAll(home.executable()), buildWith("mode=500"));
        QCOMPARE(failureRecords(home.logFile()).size(), 1);
    }

    void alteredExecutableIsInstalledAnew()
    {
        TempHome home;
        QByteArray altered = m_validator;
        altered[altered.size() / 2] = char(altered[altered.size() / 2] ^ 1);
        QVERIFY(installSigned(home.executable(), m_validator, signedBefore,
                              QDateTime::currentDateTimeUtc()));
        QVERIFY(writeFile(home.executable(), altered));
        QTemporaryDir served;
        QVERIFY(publish(served.path(), m_validator, "2020-01-01T00:00:00Z", signedBefore));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        NoticeRecorder toasts;
        HeardProgress heard;

        QVERIFY(start(toasts, service, {}, heard.callbacks()));
        checkPublishedBuildStarted(toasts, service, home, heard);
        if (QTest::currentTestFailed())
            return;
        const QStringList failures = recordTexts(home.logFile(), u"Error updating: "_qs);
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].contains(u"does not match its signature"_qs), qPrintable(failures[0]));
    }
};

QTEST_GUILESS_MAIN(TestStartUpdates)
#include "test_start_updates.moc"
