// A start asks the update service whether it has a later build than the installed one,
// and installs it before the launch; an update that fails there ends the start.

#include "utils/server/server_process.h"
#include "utils/server/signature.h"
#include "utils/server/start.h"
#include "utils/server/stop.h"

#include "support/files.h"
#include "support/log_records.h"
#include "support/notices.h"
#include "support/temp_home.h"
#include "support/update_service.h"

#include <QTest>

#include <QCoroTask>

using namespace fixture;
using namespace std::chrono_literals;

namespace {

const QString starting = QStringLiteral("Iniciano validador...");
const QString updating = QStringLiteral("Actualizando validador...");
const QString updated = QStringLiteral("Validador actualizado");
const QString started = QStringLiteral("Validador iniciado");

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

} // namespace

class TestStartUpdates : public QObject
{
    Q_OBJECT
    QByteArray m_validator = readAll(QStringLiteral(KESTAVO_DOUBLE_PATH));

    bool start(NoticeRecorder &toasts, const ServiceDouble &service)
    {
        ServerSettings settings = settingsFor(service.baseUrl());
        settings.settleWait = 300ms;
        settings.answerCheckTimeout = 5000ms;
        return QCoro::waitFor(startServer(&toasts, settings));
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(initCrypto()); }
    void cleanup()
    {
        QCoro::waitFor(stopServer());
        QTRY_COMPARE(runningServerProcessCount(), 0);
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

        QVERIFY(start(toasts, service));
        QCOMPARE(toasts.information(), (QStringList{starting, updating, updated, started}));
        QVERIFY(toasts.errors().isEmpty());
        QCOMPARE(downloads(service), 1);
        QCOMPARE(readAll(home.executable()), m_validator);
    }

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

        QVERIFY(!start(toasts, service));
        QCOMPARE(toasts.information(), (QStringList{starting, updating}));
        QCOMPARE(
            toasts.errors(),
            (QStringList{QStringLiteral("Error al actualizar el validador"),
                         QStringLiteral("Error al iniciar el validador, intente actualizarlo")}));
        // Nothing was launched, and the installed build is still the old one.
        QCOMPARE(runningServerProcessCount(), 0);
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
};

QTEST_GUILESS_MAIN(TestStartUpdates)
#include "test_start_updates.moc"
