#include "platform/replace_retry.h"

#include <QTest>

#include <optional>

using namespace std::chrono_literals;
using platform::ReplaceFailure;

Q_DECLARE_METATYPE(ReplaceFailure)

class TestReplaceRetry : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Rows in terms of the policy's own step and bound, so they hold whatever their values:
    // a locked file is retried in steps, the last one cut short to end on the bound.
    void waitBeforeTheNextAttempt_data()
    {
        QTest::addColumn<ReplaceFailure>("failure");
        QTest::addColumn<qint64>("waitedMs");
        QTest::addColumn<qint64>("waitMs"); // -1: give up
        const qint64 step = platform::replaceRetryStep.count();
        const qint64 bound = platform::replaceRetryBound.count();

        QTest::newRow("sharing violation, first failure")
            << ReplaceFailure::SharingViolation << qint64(0) << step;
        QTest::newRow("access denied, first failure")
            << ReplaceFailure::AccessDenied << qint64(0) << step;
        QTest::newRow("sharing violation, midway")
            << ReplaceFailure::SharingViolation << bound / 2 << step;
        QTest::newRow("last full step") << ReplaceFailure::AccessDenied << bound - step << step;
        QTest::newRow("last step cut to the bound")
            << ReplaceFailure::SharingViolation << bound - step / 2 << step / 2;
        QTest::newRow("bound reached") << ReplaceFailure::SharingViolation << bound << qint64(-1);
        QTest::newRow("bound passed") << ReplaceFailure::AccessDenied << bound + 2000 << qint64(-1);
        QTest::newRow("other failure, first") << ReplaceFailure::Other << qint64(0) << qint64(-1);
        QTest::newRow("other failure, midway") << ReplaceFailure::Other << bound / 2 << qint64(-1);
    }
    void waitBeforeTheNextAttempt()
    {
        QFETCH(ReplaceFailure, failure);
        QFETCH(qint64, waitedMs);
        QFETCH(qint64, waitMs);
        const auto wait = platform::replaceRetryWait(failure, std::chrono::milliseconds(waitedMs));
        if (waitMs < 0)
            QVERIFY(!wait);
        else
            QCOMPARE(wait, std::optional(std::chrono::milliseconds(waitMs)));
    }

    // Followed from the first failure to the last, the waits add up to the bound exactly:
    // a few seconds in short steps, and then the replace fails as before.
    void retriesEndAtTheBound()
    {
        std::chrono::milliseconds waited{0};
        int attempts = 1;
        while (const auto wait =
                   platform::replaceRetryWait(ReplaceFailure::SharingViolation, waited)) {
            QVERIFY(*wait > 0ms && *wait <= platform::replaceRetryStep);
            waited += *wait;
            ++attempts;
            QVERIFY(attempts < 1000);
        }
        QCOMPARE(waited, platform::replaceRetryBound);
        QVERIFY(platform::replaceRetryBound >= 2s && platform::replaceRetryBound <= 10s);
        QVERIFY(platform::replaceRetryStep <= 250ms);
    }
};

QTEST_GUILESS_MAIN(TestReplaceRetry)
#include "test_replace_retry.moc"
