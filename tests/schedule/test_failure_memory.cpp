// The memory of a publication that failed by its own fault: which offers it holds back, what
// it keeps after each kind of attempt, and the record it keeps with the user's values.

#include "install/failure_memory.h"

#include "support/files.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<FailedPublication>)
Q_DECLARE_METATYPE(PublicationId)
Q_DECLARE_METATYPE(AttemptOutcome)

namespace {

UpdateDateTime publishedAt(QStringView text)
{
    const auto published = parseUpdateDateTime(text);
    if (!published)
        qFatal("not a date-time");
    return *published;
}

const QByteArray signature = "untrusted comment: signature from minisign secret key\nRUQ...\n";
const QByteArray newSignature = "untrusted comment: signature from minisign secret key\nRUR...\n";
const PublicationId broken =
    PublicationId::of(publishedAt(u"2024-05-01T10:00:00.123456Z"), signature);
const PublicationId later = PublicationId::of(publishedAt(u"2024-05-02T10:00:00Z"), newSignature);
// Fixed in place: the same date-time, signed anew.
const PublicationId resigned =
    PublicationId::of(publishedAt(u"2024-05-01T10:00:00.123456Z"), newSignature);
const PublicationId sameSignatureLater =
    PublicationId::of(publishedAt(u"2024-05-02T10:00:00Z"), signature);
// The service refused to send the signature.
const PublicationId refused =
    PublicationId::of(publishedAt(u"2024-05-01T10:00:00.123456Z"), std::nullopt);
// The service gave no date-time.
const PublicationId undated = PublicationId::of(std::nullopt, signature);
const QDateTime failedAt(QDate(2024, 5, 1), QTime(11, 0), Qt::UTC);
const QString reason = QStringLiteral("The download could not be verified: bad signature");

std::optional<FailedPublication> failed(bool announced = false,
                                        const PublicationId &publication = broken)
{
    return FailedPublication{publication, reason, failedAt, announced};
}

} // namespace

class TestFailureMemory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void holdsBackTheSamePublicationForThePause_data()
    {
        QTest::addColumn<std::optional<FailedPublication>>("stored");
        QTest::addColumn<PublicationId>("offered");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("heldBack");
        QTest::addColumn<bool>("announce");

        const QDateTime soon = failedAt.addSecs(60);
        QTest::newRow("nothing remembered")
            << std::optional<FailedPublication>() << broken << soon << false << false;
        QTest::newRow("the same, a minute later") << failed() << broken << soon << true << true;
        QTest::newRow("the same, already announced")
            << failed(true) << broken << soon << true << false;
        QTest::newRow("the same, a second before the pause ends")
            << failed(true) << broken << failedAt.addSecs(6 * 3600 - 1) << true << false;
        QTest::newRow("the same, the pause over")
            << failed(true) << broken << failedAt.addSecs(6 * 3600) << false << false;
        QTest::newRow("a later publication") << failed() << later << soon << false << false;
        QTest::newRow("fixed in place: the same date-time, a new signature")
            << failed() << resigned << soon << false << false;
        QTest::newRow("the same signature, another date-time")
            << failed() << sameSignatureLater << soon << false << false;
        QTest::newRow("its signature refused again")
            << failed(false, refused) << refused << soon << true << true;
        QTest::newRow("a signature where it was refused")
            << failed(false, refused) << broken << soon << false << false;
        QTest::newRow("without a date-time, the same signature")
            << failed(false, undated) << undated << soon << true << true;
        QTest::newRow("without a date-time where it had one")
            << failed() << undated << soon << false << false;
        QTest::newRow("the same, the clock set back before the failure")
            << failed() << broken << failedAt.addDays(-1) << true << true;
    }
    void holdsBackTheSamePublicationForThePause()
    {
        QFETCH(std::optional<FailedPublication>, stored);
        QFETCH(PublicationId, offered);
        QFETCH(QDateTime, now);
        QFETCH(bool, heldBack);
        QFETCH(bool, announce);

        const Recollection recollection = recall(stored, offered, now, 6h);
        QCOMPARE(recollection.heldBack, heldBack);
        QCOMPARE(recollection.announce, announce);
        if (heldBack)
            QCOMPARE(recollection.retryAt, failedAt.addSecs(6 * 3600));
    }

    void keepsWhatTheAttemptSays_data()
    {
        QTest::addColumn<std::optional<FailedPublication>>("stored");
        QTest::addColumn<PublicationId>("offered");
        QTest::addColumn<AttemptOutcome>("outcome");
        QTest::addColumn<std::optional<FailedPublication>>("kept");

        const QDateTime now = failedAt.addSecs(600);
        const QString laterReason =
            QStringLiteral("Bad response: GET x answered status 404 Not Found");
        QTest::newRow("a success forgets")
            << failed() << later << AttemptOutcome::Succeeded << std::optional<FailedPublication>();
        QTest::newRow("a fault of the publication is remembered")
            << failed() << later << AttemptOutcome::PublicationFault
            << std::optional<FailedPublication>(FailedPublication{later, laterReason, now, false});
        QTest::newRow("the first fault is remembered")
            << std::optional<FailedPublication>() << later << AttemptOutcome::PublicationFault
            << std::optional<FailedPublication>(FailedPublication{later, laterReason, now, false});
        QTest::newRow("another fault changes nothing")
            << failed() << later << AttemptOutcome::OtherFault << failed();
        QTest::newRow("another fault remembers nothing")
            << std::optional<FailedPublication>() << later << AttemptOutcome::OtherFault
            << std::optional<FailedPublication>();
        QTest::newRow("held back, it is announced")
            << failed() << broken << AttemptOutcome::HeldBack << failed(true);
    }
    void keepsWhatTheAttemptSays()
    {
        QFETCH(std::optional<FailedPublication>, stored);
        QFETCH(PublicationId, offered);
        QFETCH(AttemptOutcome, outcome);
        QFETCH(std::optional<FailedPublication>, kept);

        const QString laterReason =
            QStringLiteral("Bad response: GET x answered status 404 Not Found");
        const auto after =
            rememberAfter(stored, offered, outcome, laterReason, failedAt.addSecs(600));
        QCOMPARE(after.has_value(), kept.has_value());
        if (kept)
            QVERIFY(*after == *kept);
    }

    // Kept with the user's values, beside them, and read back the same.
    void keepsTheRecordWithTheUsersValues()
    {
        QTemporaryDir folder;
        const UpdateSettingsLocations locations{
            {folder.filePath(QStringLiteral("user/Ardelo/Validator.conf")), QSettings::IniFormat},
            {folder.filePath(QStringLiteral("etc/xdg/Ardelo/Validator.conf")),
             QSettings::IniFormat}};
        QVERIFY(fixture::writeFile(locations.user.path, "[General]\ncheckHours=3\n"));
        QVERIFY(!loadFailedPublication(locations));

        FailedPublication failure{broken, reason,
                                  QDateTime(QDate(2024, 5, 1), QTime(11, 0, 0, 5), Qt::UTC), false};
        keepFailedPublication(locations, std::nullopt, failure);
        const auto kept = loadFailedPublication(locations);
        QVERIFY(kept);
        QVERIFY(kept->publication == failure.publication);
        QCOMPARE(kept->reason, failure.reason);
        QCOMPARE(kept->failedAt, failure.failedAt);
        QCOMPARE(kept->announced, false);
        // The user's own value is still there beside it.
        QCOMPARE(readUpdatePreferences(locations).checkInterval, 3h);

        failure.announced = true;
        keepFailedPublication(locations, kept, failure);
        QCOMPARE(loadFailedPublication(locations)->announced, true);

        keepFailedPublication(locations, failure, std::nullopt);
        QVERIFY(!loadFailedPublication(locations));
        QCOMPARE(readUpdatePreferences(locations).checkInterval, 3h);
        QVERIFY(!fixture::readAll(locations.policy.path).contains("failedUpdate"));

        // Without a date-time, and with a refused signature, it reads back the same.
        for (const PublicationId &publication : {undated, refused}) {
            const FailedPublication other{publication, reason, failure.failedAt, false};
            keepFailedPublication(locations, std::nullopt, other);
            const auto read = loadFailedPublication(locations);
            QVERIFY(read);
            QVERIFY(read->publication == publication);
        }

        // A record from before the signature was kept is no record.
        QVERIFY(fixture::writeFile(locations.user.path,
                                   "[failedUpdate]\npublication=1714557600123456\n"
                                   "reason=bad\nat=2024-05-01T11:00:00.005Z\n"));
        QVERIFY(!loadFailedPublication(locations));
    }
};

QTEST_GUILESS_MAIN(TestFailureMemory)
#include "test_failure_memory.moc"
