// A later build published while the validator runs is fetched beside it and swapped in by
// the controller: the start's own sequence, with the validator down only for the swap and
// no request to the service; the window may close meanwhile.

#include "install/background_updater.h"
#include "install/installed_build.h"
#include "install/signature.h"
#include "screen/home_screen.h"
#include "server/answer_check.h"
#include "server/server_controller.h"
#include "validator/stop.h"

#include "support/config_status.h"
#include "support/files.h"
#include "support/log_records.h"
#include "support/temp_home.h"
#include "support/test_clock.h"
#include "support/timeouts.h"
#include "support/update_service.h"
#include "support/validator_double.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

#include <QCoroNetwork>
#include <QCoroTask>

using namespace fixture;
using namespace std::chrono_literals;

namespace {

constexpr qint64 signedBefore = 1700000000;
constexpr qint64 signedLater = 1750000000;

const QString newerGym = u"https://newer.gyms.ardelo.test"_qs;

// A panel's home with the validator double installed, a service that publishes an older
// build, and the real server control against it, checking about every second in the
// background with no phasing and no window.
struct Swappable
{
    TempHome home;
    QTemporaryDir served;
    std::unique_ptr<ServiceDouble> service;
    StartSettings settings;
    QByteArray newer;

    explicit Swappable(const QByteArray &validator)
        : newer(validator + "\n#kestavo-double gym_url=" + newerGym.toLatin1() + '\n')
    {
        QVERIFY(installSigned(home.executable(), validator, signedBefore));
        // Older than the installed build: the controller's own start installs nothing.
        QVERIFY(publish(served.path(), validator, "2019-01-01T00:00:00Z", signedBefore));
        service = std::make_unique<ServiceDouble>(served.path());
        QVERIFY(service->isListening());
        settings.update = settingsFor(service->baseUrl());
        settings.settleWait = 1000ms;
        settings.answerCheckTimeout = 2000ms;
        settings.update.updateSettingsLocations = UpdateSettingsLocations{
            {home.home() + u"/.config/Ardelo/Validator.conf"_qs, QSettings::IniFormat},
            {home.home() + u"/etc/Ardelo/Validator.conf"_qs, QSettings::IniFormat}};
        QVERIFY(writeFile(settings.update.updateSettingsLocations->user.path,
                          "[General]\ncheckHours=0.0003\nrolloutHours=0\nwindow=\n"));
    }

    bool publishNewer() const
    {
        return publish(served.path(), newer, "2024-06-01T00:00:00Z", signedLater);
    }
};

} // namespace

class TestBackgroundSwap : public QObject
{
    Q_OBJECT
    QByteArray m_validator = readAll(QStringLiteral(KESTAVO_DOUBLE_PATH));

private Q_SLOTS:
    void initTestCase() { QVERIFY(initCrypto()); }
    void cleanup()
    {
        QCoro::waitFor(stopServer());
        QTRY_VERIFY(!kestavoRunning());
    }

    void swapsInWithAShortDowntime()
    {
        Swappable panel(m_validator);
        if (QTest::currentTestFailed())
            return;
        const TempHome &home = panel.home;
        const ServiceDouble &service = *panel.service;

        ServerController controller(ServerOperations::real(panel.settings));
        HomeScreen screen(controller);
        // The service's requests as the swap begins and as it ends: it asks for nothing.
        QList<qsizetype> aroundTheSwap;
        QObject::connect(&controller, &ServerController::backgroundUpdateChanged, &screen,
                         [&](BackgroundUpdater::State state) {
                             if (state == BackgroundUpdater::State::Swapping ||
                                 aroundTheSwap.size() == 1)
                                 aroundTheSwap << service.requests().size();
                         });
        QNetworkAccessManager network;
        QTRY_VERIFY_WITH_TIMEOUT(!QCoro::waitFor(answeredGym(&network, 500ms)).isEmpty(),
                                 scaledTimeout(20000));
        const QString oldGym = QCoro::waitFor(answeredGym(&network, 500ms));

        QVERIFY(panel.publishNewer());

        // Asked every 100 ms: the longest time without an answer is the swap's downtime.
        QElapsedTimer clock;
        clock.start();
        qint64 lastAnswer = 0;
        qint64 longestGap = 0;
        QString gym = oldGym;
        while (gym != newerGym && clock.elapsed() < scaledTimeout(60000)) {
            const QString answered = QCoro::waitFor(answeredGym(&network, 500ms));
            if (!answered.isEmpty()) {
                longestGap = std::max(longestGap, clock.elapsed() - lastAnswer);
                lastAnswer = clock.elapsed();
                gym = answered;
            }
            QTest::qWait(100);
        }
        QCOMPARE(gym, newerGym);
        // The new build may answer before the swap's start has checked it: it ends running.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller()->busy() && screen.controller()->running(),
                                 scaledTimeout(20000));
        QCOMPARE(readAll(home.executable()), panel.newer);
        QCOMPARE(readAll(InstallPaths::beside(home.executable()).previous), m_validator);
        qInfo("the validator was down for %lld ms at most during the swap", longestGap);
        // The two settle waits and 2 s for the rest.
        QVERIFY2(longestGap <= scaledTimeout(2 * 1000 + 2000),
                 qPrintable(QString::number(longestGap)));
        QVERIFY(recordTexts(home.logFile(), u"Error updating: "_qs).isEmpty());
        QTRY_COMPARE(aroundTheSwap.size(), 2);
        QCOMPARE(aroundTheSwap[1], aroundTheSwap[0]);
    }

    // The panel ends, its window and controller with it, while the swap's start is under way: the
    // start goes on to the new build, and what it ends in touches neither the controller nor
    // its updater (the sanitizer runs of this suite would catch it). The background updates
    // run on a test clock, moved from step to step.
    void goneDuringTheSwap()
    {
        Swappable panel(m_validator);
        if (QTest::currentTestFailed())
            return;
        const auto clock = TestClock::make(QDateTime::currentDateTime());
        ServerOperations operations = ServerOperations::real(panel.settings);
        operations.time = clock;
        auto controller = std::make_unique<ServerController>(operations);
        auto screen = std::make_unique<HomeScreen>(*controller);
        QTRY_VERIFY_WITH_TIMEOUT(controller->running() && !controller->busy(),
                                 scaledTimeout(20000));
        QVERIFY(panel.publishNewer());

        // Each step at its moment, until the swap has begun; the checks of the running
        // validator's answer go on meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(
            (clock->advanceToNextDue(),
             controller->backgroundUpdate() == BackgroundUpdater::State::Swapping),
            scaledTimeout(30000));
        QVERIFY(controller->busy());
        screen.reset();
        controller.reset();

        QNetworkAccessManager network;
        QTRY_COMPARE_WITH_TIMEOUT(QCoro::waitFor(answeredGym(&network, 500ms)), newerGym,
                                  scaledTimeout(30000));
        QCOMPARE(readAll(panel.home.executable()), panel.newer);
        QVERIFY(recordTexts(panel.home.logFile(), u"Error updating: "_qs).isEmpty());
    }
};

QTEST_MAIN(TestBackgroundSwap)
#include "test_background_swap.moc"
