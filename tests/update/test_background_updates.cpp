// While a healthy validator is watched, the panel asks the service on its own, fetches a
// later build beside the running one once the phased rollout allows, and asks for the swap
// in the maintenance window. The service double and real files; a test clock that the rows
// move from step to step, and the real timers in one.

#include "install/background_fetch.h"
#include "install/background_updater.h"
#include "install/fetched_build.h"
#include "install/installed_build.h"
#include "install/signature.h"
#include "install/update.h"
#include "install/update_date_time.h"

#include "support/files.h"
#include "support/held_call.h"
#include "support/log_records.h"
#include "support/planted.h"
#include "support/temp_home.h"
#include "support/test_clock.h"
#include "support/timeouts.h"
#include "support/update_service.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

#include <tuple>

using namespace fixture;
using namespace std::chrono_literals;

namespace {

constexpr qint64 signedBefore = 1700000000;
constexpr qint64 signedLater = 1750000000;
const QByteArray oldBuild = "the build that runs";

// A panel's home with an installed build, a service with a later one, and the user's
// settings for background updates.
struct Fleet
{
    TempHome home;
    QTemporaryDir served;
    QByteArray newBuild;
    std::unique_ptr<ServiceDouble> service;
    UpdateSettings settings;
    int swaps = 0;
    Result<void> installed = Result<void>::failure(u"not swapped"_qs);
    // What the swap tells the updater of the new build's start.
    bool swapAnswers = true;

    explicit Fleet(const QByteArray &userSettings, qsizetype newSize = 64 * 1024)
    {
        newBuild = QByteArray(newSize, 'n');
        QVERIFY(installSigned(home.executable(), oldBuild, signedBefore));
        QVERIFY(publish(served.path(), newBuild, "2024-06-01T00:00:00Z", signedLater));
        service = std::make_unique<ServiceDouble>(served.path());
        QVERIFY(service->isListening());
        settings = settingsFor(service->baseUrl());
        settings.updateSettingsLocations = UpdateSettingsLocations{
            {home.home() + u"/.config/Ardelo/Validator.conf"_qs, QSettings::IniFormat},
            {home.home() + u"/etc/Ardelo/Validator.conf"_qs, QSettings::IniFormat}};
        QVERIFY(
            writeFile(settings.updateSettingsLocations->user.path, "[General]\n" + userSettings));
    }

    // A swap as the controller makes it, but without a validator to stop or start: only the
    // fetched pair moved into place.
    BackgroundUpdater::Swap swap()
    {
        return [this]() -> QCoro::Task<bool> {
            ++swaps;
            installed = co_await installFetchedBuild(settings);
            co_return bool(installed) && swapAnswers;
        };
    }

    QList<QByteArray> answersFor(const QByteArray &path) const
    {
        QList<QByteArray> lines;
        for (const QByteArray &line :
             readAll(QDir(served.path()).filePath(u"answers.log"_qs)).split('\n'))
            if (line.split(' ').value(1) == path)
                lines.append(line);
        return lines;
    }
};

// A swap that ends when `call` does, and answers.
QCoro::Task<bool> answeredOnceEnded(HeldCall &call)
{
    co_await call.held();
    co_return true;
}

// Checks about a second apart, no phasing, no window: every step at once.
const QByteArray atOnce = "checkHours=0.0003\nrolloutHours=0\nwindow=\n";
// The same with the window of the night to come.
const QByteArray nightWindow = "checkHours=0.0003\nrolloutHours=0\nwindow=03:00-05:00\n";

// A panel's updater on a test clock that stands at noon, watching from then; the clock is
// moved on past its first check.
struct AtNoon
{
    explicit AtNoon(Fleet &fleet, BackgroundUpdater::Swap swap = {})
        : updater(std::make_unique<BackgroundUpdater>(
              fleet.settings, swap ? std::move(swap) : fleet.swap(), nullptr, clock))
    {
        updater->setWatching(true);
        clock->advance(2s);
    }

    // Moves the clock from step to step, each at its moment, until `reached`; what a step
    // asks of the service, the files or the swap is waited for on the event loop.
    void runUntil(const std::function<bool()> &reached)
    {
        for (int step = 0; step < 100; ++step) {
            QTRY_VERIFY_WITH_TIMEOUT(!working(), scaledTimeout(20000));
            if (reached())
                return;
            QVERIFY(clock->advanceToNextDue());
        }
        QFAIL("not reached within 100 steps");
    }
    void runUntil(BackgroundUpdater::State state)
    {
        runUntil([this, state] { return updater->state() == state; });
    }
    bool working() const
    {
        using State = BackgroundUpdater::State;
        const State state = updater->state();
        return state == State::Checking || state == State::Fetching || state == State::Swapping;
    }

    const QDateTime noon{QDate(2024, 6, 2), QTime(12, 0), Qt::LocalTime};
    std::shared_ptr<TestClock> clock = TestClock::make(noon);
    std::unique_ptr<BackgroundUpdater> updater;
};

} // namespace

class TestBackgroundUpdates : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QVERIFY(initCrypto()); }

    // On the system's clock and Qt's own timers, end to end.
    void fetchesVerifiesAndAsksForTheSwap()
    {
        Fleet fleet(atOnce);
        BackgroundUpdater updater(fleet.settings, fleet.swap());
        QSignalSpy states(&updater, &BackgroundUpdater::stateChanged);
        QSignalSpy progress(&updater, &BackgroundUpdater::progressed);
        updater.setWatching(true);
        QCOMPARE(updater.state(), BackgroundUpdater::State::Waiting);

        QTRY_COMPARE_WITH_TIMEOUT(fleet.swaps, 1, scaledTimeout(20000));
        QVERIFY2(fleet.installed, qPrintable(fleet.installed.error()));
        QTRY_COMPARE(updater.state(), BackgroundUpdater::State::Waiting);
        QCOMPARE(readAll(fleet.home.executable()), fleet.newBuild);
        const InstallPaths paths = InstallPaths::beside(fleet.home.executable());
        QCOMPARE(readAll(paths.previous), oldBuild);
        QVERIFY(!QFileInfo::exists(paths.background));
        QVERIFY(!QFileInfo::exists(paths.backgroundSignature));

        using State = BackgroundUpdater::State;
        QList<State> walked;
        for (const QList<QVariant> &change : states)
            walked.append(change.first().value<State>());
        QCOMPARE(walked.mid(0, 6),
                 (QList<State>{State::Waiting, State::Checking, State::AwaitingRollout,
                               State::Fetching, State::Ready, State::Swapping}));
        QVERIFY(!progress.isEmpty());
        QVERIFY(progress.last().first().value<DownloadProgress>().complete);
        QCOMPARE(fleet.answersFor("/validator/KestavoWindows").size(), 1);
        QVERIFY(recordTexts(fleet.home.logFile(), u"Error updating: "_qs).isEmpty());
    }

    // The first check comes when the draw handed in says, within a tenth of the interval
    // either way, and on the clock at that very moment.
    void firstCheckComesAsTheDrawSays_data()
    {
        QTest::addColumn<double>("draw");
        QTest::addColumn<int>("after"); // ms after the start that launched the validator
        // 0.0003 h is 1,080 ms.
        const std::tuple<const char *, double, int> rows[] = {
            {"the earliest", 0.0, 972},
            {"the interval itself", 0.5, 1080},
            {"three quarters of the way", 0.75, 1134},
        };
        for (const auto &[name, draw, after] : rows)
            QTest::newRow(name) << draw << after;
    }
    void firstCheckComesAsTheDrawSays()
    {
        QFETCH(double, draw);
        QFETCH(int, after);
        using State = BackgroundUpdater::State;
        Fleet fleet(atOnce);
        const auto clock = TestClock::make();
        BackgroundUpdater updater(fleet.settings, fleet.swap(), nullptr, clock,
                                  [draw] { return draw; });
        updater.setWatching(true);
        QCOMPARE(clock->localNow().msecsTo(updater.nextAt()), after);
        clock->advance(std::chrono::milliseconds(after - 1));
        QCOMPARE(updater.state(), State::Waiting);
        clock->advance(1ms);
        QCOMPARE(updater.state(), State::Checking);
        QTRY_VERIFY_WITH_TIMEOUT(updater.state() != State::Checking, scaledTimeout(20000));
    }

    // The verified pair waits beside the executable for the window's next opening.
    void waitsForTheWindow()
    {
        Fleet fleet(nightWindow);
        AtNoon panel(fleet);
        BackgroundUpdater &updater = *panel.updater;
        panel.runUntil(BackgroundUpdater::State::Ready);
        if (QTest::currentTestFailed())
            return;
        // Somewhere in the next night's window, as its own draw places it.
        const QDateTime swap = updater.nextAt();
        QCOMPARE(swap.date(), QDate(2024, 6, 3));
        QVERIFY2(swap.time() >= QTime(3, 0) && swap.time() < QTime(5, 0),
                 qPrintable(swap.toString(Qt::ISODate)));
        const InstallPaths paths = InstallPaths::beside(fleet.home.executable());
        QCOMPARE(readAll(paths.background), fleet.newBuild);
        QCOMPARE(readAll(fleet.home.executable()), oldBuild);
        QCOMPARE(fleet.swaps, 0);

        // The validator is lost meanwhile: nothing is swapped in while it is not watched.
        updater.setWatching(false);
        QCOMPARE(updater.state(), BackgroundUpdater::State::Off);
        QVERIFY(!updater.nextAt().isValid());
    }

    // The checks go on while the fetched build waits, and the swap asks the service nothing:
    // the check after it is counted from the last look, whether the new build answered or not.
    // A look that gets no answer leaves the waiting build alone.
    void checksGoOnAroundTheSwap_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("lastLookFault");
        QTest::newRow("the new build answers") << true << QString();
        QTest::newRow("the new build fails") << false << QString();
        QTest::newRow("the last look unanswered") << true << u"lastUpdate.txt status 503"_qs;
    }
    void checksGoOnAroundTheSwap()
    {
        QFETCH(bool, answers);
        QFETCH(QString, lastLookFault);
        Fleet fleet(nightWindow);
        fleet.swapAnswers = answers;
        AtNoon panel(fleet);
        BackgroundUpdater &updater = *panel.updater;
        panel.runUntil(BackgroundUpdater::State::Ready);
        if (QTest::currentTestFailed())
            return;
        const QDateTime swapAt = updater.nextAt();
        const int looks = fleet.service->requestsFor("/validator/lastUpdate.txt");

        // Half a second before the swap's moment, after a sleep of the machine, a check is
        // long due.
        const QDateTime lastLook = swapAt.addMSecs(-500);
        fleet.service->setFaults(lastLookFault);
        panel.clock->jumpTo(lastLook);
        panel.clock->advance(0ms);
        QTRY_COMPARE_WITH_TIMEOUT(fleet.service->requestsFor("/validator/lastUpdate.txt"),
                                  looks + 1, scaledTimeout(20000));
        QTRY_COMPARE(updater.state(), BackgroundUpdater::State::Ready);
        fleet.service->setFaults({});
        QCOMPARE(updater.nextAt(), swapAt);
        QCOMPARE(fleet.swaps, 0);
        const int requests = int(fleet.service->requests().size());

        panel.clock->advanceTo(swapAt);
        QTRY_COMPARE_WITH_TIMEOUT(fleet.swaps, 1, scaledTimeout(20000));
        QTRY_COMPARE(updater.state(), BackgroundUpdater::State::Waiting);
        QVERIFY2(fleet.installed, qPrintable(fleet.installed.error()));
        // 0.0003 h is 1,080 ms, drawn within 10 %: counted from the swap it would come later.
        const qint64 after = lastLook.msecsTo(updater.nextAt());
        QVERIFY2(after >= 972 && after <= 1188, qPrintable(QString::number(after)));
        QCOMPARE(fleet.service->requests().size(), requests);
    }

    // A start's own update may have installed a later build while the fetched one waited.
    void neverSwapsInAnOlderBuild()
    {
        Fleet fleet(nightWindow);
        AtNoon panel(fleet);
        panel.runUntil(BackgroundUpdater::State::Ready);
        if (QTest::currentTestFailed())
            return;
        const QByteArray later = "a build signed after the fetched one";
        QVERIFY(installSigned(fleet.home.executable(), later, signedLater + 1000));

        const Result<void> installed = QCoro::waitFor(installFetchedBuild(fleet.settings));
        QVERIFY(!installed);
        QVERIFY2(installed.error().contains(u"downgrade"_qs), qPrintable(installed.error()));
        QCOMPARE(readAll(fleet.home.executable()), later);
        const InstallPaths paths = InstallPaths::beside(fleet.home.executable());
        QVERIFY(!QFileInfo::exists(paths.background));
        QVERIFY(!QFileInfo::exists(paths.backgroundSignature));
    }

    // A publication is left to the panels with earlier draws until this one's turn comes.
    void waitsForItsTurnInTheRollout()
    {
        // Half of 50,000 hours after the publication: 2027-04-08 16:00 UTC.
        Fleet fleet("checkHours=0.0003\nrolloutHours=50000\nrolloutDraw=0.5\nwindow=\n");
        AtNoon panel(fleet);
        panel.runUntil(BackgroundUpdater::State::AwaitingRollout);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(panel.updater->nextAt().toUTC(),
                 QDateTime(QDate(2027, 4, 8), QTime(16, 0), Qt::UTC));
        QVERIFY(fleet.answersFor("/validator/KestavoWindows.minisig").isEmpty());
        QVERIFY(fleet.answersFor("/validator/KestavoWindows").isEmpty());
    }

    // A transfer cut at 40 % is resumed at the next check, and the whole file verified.
    void resumesACutFetch()
    {
        Fleet fleet(atOnce, 4 * 1024 * 1024);
        fleet.service->setFaults(u"KestavoWindows drop-at 40"_qs);
        AtNoon panel(fleet);
        panel.runUntil(BackgroundUpdater::State::Waiting);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(fleet.answersFor("/validator/KestavoWindows").size(), 1);
        const QStringList cut = recordTexts(fleet.home.logFile(), u"Error updating: "_qs);
        QCOMPARE(cut.size(), 1);
        QVERIFY(QFileInfo(InstallPaths::beside(fleet.home.executable()).background).size() > 0);
        fleet.service->setFaults({});

        panel.runUntil([&fleet] { return fleet.swaps == 1; });
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(fleet.installed, qPrintable(fleet.installed.error()));
        QCOMPARE(readAll(fleet.home.executable()), fleet.newBuild);
        const QList<QByteArray> answers = fleet.answersFor("/validator/KestavoWindows");
        QCOMPARE(answers.size(), 2);
        QVERIFY2(answers[1].startsWith("206 /validator/KestavoWindows Range: bytes="),
                 answers[1].constData());
    }

    // Whatever stands at a name of the background pair in place of a file (a link, a FIFO,
    // an empty folder) is removed with a record, and the fetch goes on: left there, it would
    // fail the write of every fetch for ever. A link's target is not touched.
    void clearsWhatStandsInThePairsPlace_data()
    {
        QTest::addColumn<bool>("signature"); // planted at the signature's name, else the build's
        QTest::addColumn<Planted>("kind");
        forEachPlanted([](const char *name, Planted kind) {
            // /dev/null bound over a name cannot be removed while it is bound, unlike a
            // device's own node, which only root can make.
            if (kind == Planted::Device)
                return;
            QTest::addRow("build, %s", name) << false << kind;
            QTest::addRow("signature, %s", name) << true << kind;
        });
    }
    void clearsWhatStandsInThePairsPlace()
    {
        QFETCH(bool, signature);
        QFETCH(Planted, kind);
        Fleet fleet(nightWindow);
        const InstallPaths paths = InstallPaths::beside(fleet.home.executable());
        const QString planted = signature ? paths.backgroundSignature : paths.background;
        PlantedFile plantedFile(kind, planted);
        QString why;
        if (!plantedFile.plant(why))
            QSKIP(qPrintable(why));
        AtNoon panel(fleet);
        panel.runUntil(BackgroundUpdater::State::Ready);
        if (QTest::currentTestFailed())
            return;

        QVERIFY2(!plantedFile.hadToUnblock(), "the fetch waited on the FIFO for a reader");
        QVERIFY(plantedFile.outsideUntouched());
        const QFileInfo written(planted);
        QVERIFY(written.isFile() && !written.isSymLink());
        QCOMPARE(readAll(paths.background), fleet.newBuild);
        QCOMPARE(readAll(paths.backgroundSignature),
                 readAll(QDir(fleet.served.path()).filePath(u"KestavoWindows.minisig"_qs)));
        const QStringList log = recordTexts(fleet.home.logFile(), u"Error updating: "_qs);
        QCOMPARE(log, QStringList{plantedWord(kind) +
                                  u" was in the place of the fetched build and was removed: "_qs +
                                  QDir::toNativeSeparators(planted)});
    }

    // A folder that holds something is not the panel's to empty: it stays, with a record at
    // each fetch that it is in the way, and what it holds is left alone.
    void leavesAFolderThatHoldsSomething()
    {
        Fleet fleet(atOnce);
        const InstallPaths paths = InstallPaths::beside(fleet.home.executable());
        const QString kept = paths.background + u"/someone's file"_qs;
        QVERIFY(writeFile(kept, "kept"));
        AtNoon panel(fleet);
        panel.runUntil([&fleet] {
            return recordTexts(fleet.home.logFile(), u"Error updating: "_qs).size() >= 2;
        });
        if (QTest::currentTestFailed())
            return;
        panel.updater->setWatching(false);

        QCOMPARE(readAll(kept), QByteArray("kept"));
        QCOMPARE(fleet.swaps, 0);
        const QStringList log = recordTexts(fleet.home.logFile(), u"Error updating: "_qs);
        const QString native = QDir::toNativeSeparators(paths.background);
        QVERIFY2(log[0].startsWith(
                     u"A folder is in the place of the fetched build and cannot be removed: "_qs),
                 qPrintable(log[0]));
        QVERIFY2(log[0].endsWith(native), qPrintable(log[0]));
        QCOMPARE(log[1], u"A folder is in the file's place: "_qs + native);
    }

    // The updater goes (with its controller, when the window closes) while a fetch or a swap
    // is awaited: what it awaited ends all the same, and nothing touches the updater then
    // (the sanitizer runs of this suite would catch it).
    void goneWhileItWaits_data()
    {
        QTest::addColumn<BackgroundUpdater::State>("awaiting");
        QTest::newRow("the fetch") << BackgroundUpdater::State::Fetching;
        QTest::newRow("the swap") << BackgroundUpdater::State::Swapping;
    }
    void goneWhileItWaits()
    {
        QFETCH(BackgroundUpdater::State, awaiting);
        using State = BackgroundUpdater::State;
        Fleet fleet(atOnce, 1024 * 1024);
        HeldCall held;
        AtNoon panel(fleet, [&held] { return answeredOnceEnded(held); });
        panel.runUntil(awaiting == State::Fetching ? State::AwaitingRollout : State::Ready);
        if (QTest::currentTestFailed())
            return;
        // Some sixteen pieces, 20 ms apart: the fetch is under way when the updater goes.
        fleet.service->setFaults(u"KestavoWindows trickle 65536 20"_qs);
        panel.clock->advanceToNextDue();
        QCOMPARE(panel.updater->state(), awaiting);
        panel.updater.reset();

        const InstallPaths paths = InstallPaths::beside(fleet.home.executable());
        if (awaiting == State::Fetching) {
            QTRY_COMPARE_WITH_TIMEOUT(readAll(paths.background), fleet.newBuild,
                                      scaledTimeout(20000));
        } else {
            QCOMPARE(held.asked, 1);
            held.finish();
            QTRY_VERIFY(held.ended);
        }
        QCOMPARE(readAll(fleet.home.executable()), oldBuild);
        QVERIFY(recordTexts(fleet.home.logFile(), u"Error updating: "_qs).isEmpty());
    }

    // Only the publication's own faults hold it back: its signature, its body, its size, the
    // downgrade rule, a refused request for the build or its signature. The way's faults
    // are tried again at the next check, once they are gone. Two fetches in a row: a
    // publication held back is not asked for again (the log says so once); one that is not
    // is fetched once the way is clear.
    void holdsBackOnlyThePublicationsOwnFaults_data()
    {
        QTest::addColumn<QString>("faults");
        QTest::addColumn<QString>("signingKey");
        QTest::addColumn<QString>("signedComment");
        QTest::addColumn<bool>("held");
        const QString testKey = testSecretKey;
        const QString otherKey = QStringLiteral(ARDELO_FIXTURES_DIR "/other-key/minisign.key");
        const QString minisignComment =
            QStringLiteral("timestamp:%1\tfile:KestavoWindows\thashed").arg(signedLater);
        QTest::newRow("a signature by another key")
            << QString() << otherKey << minisignComment << true;
        QTest::newRow("a signature of another file")
            << QString() << testKey
            << QStringLiteral("timestamp:%1\tfile:KestavoLinux\thashed").arg(signedLater) << true;
        QTest::newRow("a body that does not match its signature")
            << u"KestavoWindows tamper 100"_qs << testKey << minisignComment << true;
        QTest::newRow("a body past the size limit")
            << QString() << testKey << minisignComment << true;
        QTest::newRow("a downgrade")
            << QString() << testKey
            << QStringLiteral("timestamp:%1\tfile:KestavoWindows\thashed").arg(signedBefore - 1)
            << true;
        QTest::newRow("404 for the build")
            << u"KestavoWindows status 404"_qs << testKey << minisignComment << true;
        QTest::newRow("404 for the signature")
            << u"KestavoWindows.minisig status 404"_qs << testKey << minisignComment << true;
        QTest::newRow("a proxy's 502 for the signature")
            << u"KestavoWindows.minisig status 502"_qs << testKey << minisignComment << false;
        QTest::newRow("a CDN's 503 for the build")
            << u"KestavoWindows status 503"_qs << testKey << minisignComment << false;
        QTest::newRow("a timeout")
            << u"KestavoWindows stall 10000"_qs << testKey << minisignComment << false;
        QTest::newRow("a reset") << u"KestavoWindows reset 10000"_qs << testKey << minisignComment
                                 << false;
        QTest::newRow("a cut transfer")
            << u"KestavoWindows drop 10000"_qs << testKey << minisignComment << false;
        QTest::newRow("a CDN whose certificate does not verify")
            << u"KestavoWindows redirect-to https://localhost:%1/validator/KestavoWindows"_qs
            << testKey << minisignComment << false;
        QTest::newRow("a CDN whose name does not resolve")
            << u"KestavoWindows redirect-to https://ardelo-nowhere.invalid/validator/KestavoWindows"_qs
            << testKey << minisignComment << false;
    }
    void holdsBackOnlyThePublicationsOwnFaults()
    {
        QFETCH(QString, faults);
        QFETCH(QString, signingKey);
        QFETCH(QString, signedComment);
        QFETCH(bool, held);
        const QByteArray tag = QTest::currentDataTag();
        if (tag.contains("resolve") && !qEnvironmentVariableIsSet("ARDELO_IN_SANDBOX"))
            QSKIP("needs the test sandbox's network, where no name leaves the machine");
        Fleet fleet(atOnce);
        QVERIFY(sign(fleet.served.path(), u"KestavoWindows"_qs,
                     {QStringLiteral("-t"), signedComment}, signingKey));
        // A second service whose certificate is not for its name, as a CDN's gone wrong.
        std::unique_ptr<ServiceDouble> cdn;
        if (tag.contains("certificate")) {
            cdn = std::make_unique<ServiceDouble>(
                fleet.served.path(),
                QStringList{QStringLiteral("--cert"),
                            linuxSidePath(QStringLiteral(ARDELO_TEST_PKI_DIR "/ca.pem")),
                            QStringLiteral("--key"),
                            linuxSidePath(QStringLiteral(ARDELO_TEST_PKI_DIR "/ca.key"))});
            QVERIFY(cdn->isListening());
            faults = faults.arg(cdn->port());
        }
        fleet.service->setFaults(faults);
        UpdateSettings settings = fleet.settings;
        if (tag.contains("size limit"))
            settings.maxDownloadBytes = fleet.newBuild.size() - 1;
        const UpdateDateTime published = *parseUpdateDateTime(u"2024-06-01T00:00:00Z");
        const auto records = [&fleet] {
            return recordTexts(fleet.home.logFile(), u"Error updating: "_qs);
        };

        QVERIFY(!QCoro::waitFor(fetchInBackground(settings, published)));
        QCOMPARE(records().size(), 1);
        const int bodies = fleet.service->requestsFor("/validator/KestavoWindows");

        // The way is clear again; the publication is what it was.
        if (!held) {
            fleet.service->setFaults({});
            QVERIFY(QCoro::waitFor(fetchInBackground(settings, published)));
            QCOMPARE(readAll(InstallPaths::beside(fleet.home.executable()).background),
                     fleet.newBuild);
            return;
        }
        QVERIFY(!QCoro::waitFor(fetchInBackground(settings, published)));
        QCOMPARE(fleet.service->requestsFor("/validator/KestavoWindows"), bodies);
        const QStringList texts = records();
        QCOMPARE(texts.size(), 2);
        QVERIFY2(texts[1].startsWith(u"The build published at 2024-06-01T00:00:00.000Z is not "
                                     u"downloaded again before "_qs),
                 qPrintable(texts[1]));
        QVERIFY2(texts[1].endsWith(texts[0]), qPrintable(texts[1]));
        // Told once.
        QVERIFY(!QCoro::waitFor(fetchInBackground(settings, published)));
        QCOMPARE(records().size(), 2);
    }

    void offWhenSwitchedOff()
    {
        Fleet fleet("automatic=false\ncheckHours=0.0003\n");
        BackgroundUpdater updater(fleet.settings, fleet.swap());
        updater.setWatching(true);
        // Off waits for nothing: no check is due.
        QCOMPARE(updater.state(), BackgroundUpdater::State::Off);
        QVERIFY(!updater.nextAt().isValid());
    }
};

QTEST_GUILESS_MAIN(TestBackgroundUpdates)
#include "test_background_updates.moc"
