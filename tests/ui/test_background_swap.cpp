// A later build published while the validator runs is fetched beside it and swapped in by
// the screen: the start's own sequence, with the validator down only for the swap and no
// request to the service.

#include "install/background_updater.h"
#include "install/installed_build.h"
#include "install/signature.h"
#include "screen/home_screen.h"
#include "server/answer_check.h"
#include "validator/stop.h"

#include "support/config_status.h"
#include "support/files.h"
#include "support/log_records.h"
#include "support/temp_home.h"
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
        TempHome home;
        QVERIFY(installSigned(home.executable(), m_validator, signedBefore));
        QTemporaryDir served;
        // Older than the installed build: the screen's own start installs nothing.
        QVERIFY(publish(served.path(), m_validator, "2019-01-01T00:00:00Z", signedBefore));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        StartSettings settings;
        settings.update = settingsFor(service.baseUrl());
        settings.settleWait = 1000ms;
        settings.answerCheckTimeout = 2000ms;
        settings.update.updateSettingsLocations = UpdateSettingsLocations{
            {home.home() + u"/.config/Ardelo/Validator.conf"_qs, QSettings::IniFormat},
            {home.home() + u"/etc/Ardelo/Validator.conf"_qs, QSettings::IniFormat}};
        // A check about every second, no phasing, no window.
        QVERIFY(writeFile(settings.update.updateSettingsLocations->user.path,
                          "[General]\ncheckHours=0.0003\nrolloutHours=0\nwindow=\n"));

        ServerController controller(ServerOperations::real(settings));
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

        const QByteArray newer =
            m_validator + "\n#kestavo-double gym_url=https://newer.gyms.ardelo.test\n";
        QVERIFY(publish(served.path(), newer, "2024-06-01T00:00:00Z", signedLater));

        // Asked every 100 ms: the longest time without an answer is the swap's downtime.
        QElapsedTimer clock;
        clock.start();
        qint64 lastAnswer = 0;
        qint64 longestGap = 0;
        QString gym = oldGym;
        while (gym != u"https://newer.gyms.ardelo.test" && clock.elapsed() < scaledTimeout(60000)) {
            const QString answered = QCoro::waitFor(answeredGym(&network, 500ms));
            if (!answered.isEmpty()) {
                longestGap = std::max(longestGap, clock.elapsed() - lastAnswer);
                lastAnswer = clock.elapsed();
                gym = answered;
            }
            QTest::qWait(100);
        }
        QCOMPARE(gym, u"https://newer.gyms.ardelo.test"_qs);
        // The new build may answer before the swap's start has checked it: it ends running.
        QTRY_VERIFY_WITH_TIMEOUT(!screen.controller()->busy() && screen.controller()->running(),
                                 scaledTimeout(20000));
        QCOMPARE(readAll(home.executable()), newer);
        QCOMPARE(readAll(InstallPaths::beside(home.executable()).previous), m_validator);
        qInfo("the validator was down for %lld ms at most during the swap", longestGap);
        // The two settle waits and 2 s for the rest.
        QVERIFY2(longestGap <= scaledTimeout(2 * 1000 + 2000),
                 qPrintable(QString::number(longestGap)));
        QVERIFY(recordTexts(home.logFile(), u"Error updating: "_qs).isEmpty());
        QTRY_COMPARE(aroundTheSwap.size(), 2);
        QCOMPARE(aroundTheSwap[1], aroundTheSwap[0]);
    }
};

QTEST_MAIN(TestBackgroundSwap)
#include "test_background_swap.moc"
