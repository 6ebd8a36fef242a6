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
    void waitBeforeTheNextAttempt_data()
    {
        QTest::addColumn<ReplaceFailure>("failure");
        QTest::addColumn<int>("waitedMs");
        QTest::addColumn<int>("waitMs"); // -1: give up

        QTest::newRow("sharing violation, first failure")
            << ReplaceFailure::SharingViolation << 0 << 100;
        QTest::newRow("access denied, first failure") << ReplaceFailure::AccessDenied << 0 << 100;
        QTest::newRow("sharing violation, midway")
            << ReplaceFailure::SharingViolation << 2500 << 100;
        QTest::newRow("last full step") << ReplaceFailure::AccessDenied << 4900 << 100;
        QTest::newRow("last step cut to the bound")
            << ReplaceFailure::SharingViolation << 4950 << 50;
        QTest::newRow("bound reached") << ReplaceFailure::SharingViolation << 5000 << -1;
        QTest::newRow("bound passed") << ReplaceFailure::AccessDenied << 7000 << -1;
        QTest::newRow("other failure, first") << ReplaceFailure::Other << 0 << -1;
        QTest::newRow("other failure, midway") << ReplaceFailure::Other << 1000 << -1;
    }
    void waitBeforeTheNextAttempt()
    {
        QFETCH(ReplaceFailure, failure);
        QFETCH(int, waitedMs);
        QFETCH(int, waitMs);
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
