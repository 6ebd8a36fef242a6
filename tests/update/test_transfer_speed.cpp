// A service that trickles the executable keeps every piece within the inactivity bound, so
// only the speed rule ends it: at the panel's own values, 1024 bytes a second over 60 s,
// with the 30 s bound without progress in force beside it. Takes a minute; it stops no
// validator, so it runs beside the other suites.

#include "net/download.h"
#include "server/server_settings.h"

#include "support/await.h"
#include "support/update_service.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>

using namespace fixture;

class TestTransferSpeed : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void trickleEndsAtTheSpeedLimit()
    {
        QTemporaryDir served;
        QVERIFY(publish(served.path(), QByteArray(200 * 1024, 'x')));
        ServiceDouble service(served.path());
        QVERIFY(service.isListening());
        // 100 bytes a second: a tenth of the limit, a piece far within the 30 s bound.
        service.setFaults(QStringLiteral("KestavoWindows trickle 100 1000"));
        const UpdateSettings product;
        HttpGetOptions options;
        options.stallTimeout = product.transferStallTimeout;
        options.minimumSpeed = product.transferMinimumSpeed;
        options.speedWindow = product.transferSpeedWindow;
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("Kestavo.exe.download"));
        QNetworkAccessManager network;
        QUrl url = service.baseUrl();
        url.setPath(QStringLiteral("/validator/KestavoWindows"));

        QElapsedTimer clock;
        clock.start();
        const auto result = await(downloadToFile(&network, url, target, options, {}));

        QVERIFY(!result);
        QVERIFY2(
            result.error().contains(u"averaged less than 1024 bytes a second over 60000 ms"_qs),
            qPrintable(result.error()));
        QVERIFY2(clock.elapsed() >= 59000 && clock.elapsed() <= 70000,
                 qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!QFileInfo::exists(target));
    }
};

QTEST_GUILESS_MAIN(TestTransferSpeed)
#include "test_transfer_speed.moc"
