/*
 * Tests the arithmetic that decides when to check for an update, fetch it and swap it in. The
 * functions take the current time and the random draws as arguments, so the table rows can state
 * exact moments; a draw from 0 up to but not including 1 picks a point in a time span. Two tests
 * use real random numbers instead, to show that a whole fleet spreads evenly over the allowed
 * span. The last test checks which clock the maintenance window follows.
 */
#include "install/update_schedule.h"

#include <QRandomGenerator>
#include <QTest>
#include <QTimeZone>

#include <array>
#include <limits>

using namespace std::chrono_literals;
using namespace update_schedule;

// Needed to carry the optional through QVariant as a column of a test table.
Q_DECLARE_METATYPE(std::optional<MaintenanceWindow>)

namespace {

// A moment in May 2024 in UTC, so that no change to or from summer time can shift the expected
// values.
QDateTime at(int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(2024, 5, day), QTime(hour, minute, second), Qt::UTC);
}

MaintenanceWindow window(int startHour, int endHour)
{
    return {QTime(startHour, 0), QTime(endHour, 0)};
}

} // namespace

class TestUpdateSchedule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The interval is scaled by 0.9 + 0.2 * draw. For a draw of 0.75 that is 1.05 times 6 hours,
    // or 6:18, which leads from 10:00 to 16:18.
    void jittersTheCheckInterval_data()
    {
        QTest::addColumn<double>("draw");
        QTest::addColumn<QDateTime>("expected");
        // Six hours after 10:00, within a tenth either way.
        QTest::newRow("earliest") << 0.0 << at(1, 15, 24);
        QTest::newRow("middle") << 0.5 << at(1, 16);
        QTest::newRow("three quarters") << 0.75 << at(1, 16, 18);
        // The factor 1.09998 makes 23,759,568 ms, or 6:35:59.568: just short of the full tenth,
        // which a draw below 1 does not reach.
        QTest::newRow("near the latest") << 0.9999 << at(1, 16, 35, 59).addMSecs(568);
    }
    void jittersTheCheckInterval()
    {
        QFETCH(double, draw);
        QFETCH(QDateTime, expected);
        QCOMPARE(nextCheckAt(at(1, 10), 6h, draw), expected);
    }

    // Drawn as the product draws, a fleet's intervals fill the whole band and stay in it.
    void drawnIntervalsStayInTheBand()
    {
        // Starts at the largest value, and the longest at 0, so that the first interval replaces
        // both.
        qint64 shortest = std::numeric_limits<qint64>::max();
        qint64 longest = 0;
        for (int i = 0; i < 10000; ++i) {
            const qint64 interval = at(1, 0).msecsTo(
                nextCheckAt(at(1, 0), 6h, QRandomGenerator::global()->generateDouble()));
            shortest = std::min(shortest, interval);
            longest = std::max(longest, interval);
        }
        const qint64 six = 6 * 3600 * 1000;
        // The band is closed below and open above, as generateDouble can return 0 but not 1.
        QVERIFY(shortest >= six * 9 / 10);
        QVERIFY(longest < six * 11 / 10);
        // A fleet that only ever stretched or shrank its intervals would stay in step.
        QVERIFY(shortest < six * 91 / 100);
        // One per cent of six hours is a twentieth of the band's width, so 10,000 draws
        // practically cannot miss either edge by chance.
        QVERIFY(longest > six * 109 / 100);
    }

    // The delay is the draw times the spread, counted from the publication at 12:00 on 1 May. A
    // draw of 0.99 over 24 hours gives 23:45:36, hence 11:45:36 the next day.
    void delaysTheRollout_data()
    {
        QTest::addColumn<double>("draw");
        QTest::addColumn<int>("spreadHours");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("first of the fleet") << 0.0 << 24 << at(1, 12);
        QTest::newRow("a quarter in") << 0.25 << 24 << at(1, 18);
        QTest::newRow("the last ones") << 0.99 << 24 << at(2, 11, 45, 36);
        QTest::newRow("no phasing") << 0.7 << 0 << at(1, 12);
        QTest::newRow("a longer spread") << 0.5 << 72 << at(3, 0);
    }
    void delaysTheRollout()
    {
        QFETCH(double, draw);
        QFETCH(int, spreadHours);
        QFETCH(QDateTime, expected);
        QCOMPARE(rolloutAt(at(1, 12), draw, std::chrono::hours(spreadHours)), expected);
    }

    // If the draw's moment is still ahead, it is used and lateDraw plays no part. If it has
    // passed, the fetch is placed at now plus lateDraw times the shorter of check interval and
    // spread, so that panels seeing the update late do not all fetch at once.
    void choosesTheFetch_data()
    {
        QTest::addColumn<double>("draw");
        QTest::addColumn<int>("spreadHours");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<double>("lateDraw");
        QTest::addColumn<QDateTime>("expected");
        // Published 1 May at 12:00; checks every 6 hours.
        QTest::newRow("seen early: at the draw's moment")
            << 0.5 << 24 << at(1, 14) << 0.9 << at(2, 0);
        // The draw's moment was 14:24 and has passed by 18:00; half of the 6-hour interval is
        // added, which gives 21:00.
        QTest::newRow("seen late: within a check interval")
            << 0.1 << 24 << at(1, 18) << 0.5 << at(1, 21);
        QTest::newRow("seen late, earliest draw") << 0.1 << 24 << at(1, 18) << 0.0 << at(1, 18);
        // The spread of 2 hours is shorter than the check interval, so half of it is added: 19:00.
        QTest::newRow("short spread: within it") << 0.1 << 2 << at(1, 18) << 0.5 << at(1, 19);
        QTest::newRow("no phasing: at once") << 0.7 << 0 << at(1, 18) << 0.9 << at(1, 18);
    }
    void choosesTheFetch()
    {
        QFETCH(double, draw);
        QFETCH(int, spreadHours);
        QFETCH(QDateTime, now);
        QFETCH(double, lateDraw);
        QFETCH(QDateTime, expected);
        QCOMPARE(fetchAt(at(1, 12), draw, std::chrono::hours(spreadHours), now, lateDraw, 6h),
                 expected);
    }

    // The start belongs to the window and the end does not. The next moment is the given one when
    // it lies inside, otherwise the next opening, which may be on the following day.
    void placesTheWindow_data()
    {
        QTest::addColumn<MaintenanceWindow>("quietHours");
        QTest::addColumn<QDateTime>("moment");
        QTest::addColumn<bool>("inside");
        QTest::addColumn<QDateTime>("next");

        const MaintenanceWindow night = window(3, 5);
        QTest::newRow("before") << night << at(1, 2, 59, 59) << false << at(1, 3);
        QTest::newRow("at its start") << night << at(1, 3) << true << at(1, 3);
        QTest::newRow("inside") << night << at(1, 4, 30) << true << at(1, 4, 30);
        QTest::newRow("at its end") << night << at(1, 5) << false << at(2, 3);
        QTest::newRow("in the evening") << night << at(1, 22) << false << at(2, 3);

        // With the start later than the end, the window covers the evening of one day and the
        // morning of the next, so both sides of midnight have to count as inside.
        const MaintenanceWindow midnight = window(23, 2);
        QTest::newRow("across midnight, before") << midnight << at(1, 22, 59) << false << at(1, 23);
        QTest::newRow("across midnight, evening")
            << midnight << at(1, 23, 30) << true << at(1, 23, 30);
        QTest::newRow("across midnight, morning")
            << midnight << at(2, 1, 59) << true << at(2, 1, 59);
        QTest::newRow("across midnight, at its end") << midnight << at(2, 2) << false << at(2, 23);
        QTest::newRow("across midnight, midday") << midnight << at(2, 12) << false << at(2, 23);
    }
    void placesTheWindow()
    {
        QFETCH(MaintenanceWindow, quietHours);
        QFETCH(QDateTime, moment);
        QFETCH(bool, inside);
        QFETCH(QDateTime, next);
        QCOMPARE(insideWindow(quietHours, moment), inside);
        QCOMPARE(nextWindowMoment(quietHours, moment), next);
    }

    // The draw times 24 hours gives the moment from which the swap is allowed, and placeDraw gives
    // a fixed place in the window. The swap takes the first such place that is before neither the
    // allowed moment nor now.
    void decidesTheSwap_data()
    {
        QTest::addColumn<double>("draw");
        QTest::addColumn<std::optional<MaintenanceWindow>>("quietHours");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<double>("placeDraw");
        QTest::addColumn<QDateTime>("expected");
        // Published 1 May at 00:00, spread over 24 hours.
        const std::optional<MaintenanceWindow> night = window(3, 5);
        const std::optional<MaintenanceWindow> none;
        QTest::newRow("early draw, in this night's window")
            << 0.1 << night << at(1, 1) << 0.0 << at(1, 3);
        // A draw of 0.25 allows the swap from 06:00, after that night's window has closed, so it
        // moves to 2 May.
        QTest::newRow("late draw waits a night") << 0.25 << night << at(1, 1) << 0.0 << at(2, 3);
        QTest::newRow("placed in the window") << 0.25 << night << at(1, 1) << 0.5 << at(2, 4);
        QTest::newRow("placed near its end")
            << 0.25 << night << at(1, 1) << 0.9999 << at(2, 4, 59, 59).addMSecs(280);
        QTest::newRow("allowed inside the window, before its place")
            << 0.15 << night << at(1, 1) << 0.5 << at(1, 4);
        // Allowed from 03:36, but the place is 03:30. The swap waits for the same place the next
        // night and is not moved to the rest of this window, which would crowd its end.
        QTest::newRow("allowed inside the window, after its place")
            << 0.15 << night << at(1, 1) << 0.25 << at(2, 3, 30);
        QTest::newRow("seen inside the window, its place to come")
            << 0.1 << night << at(1, 4) << 0.75 << at(1, 4, 30);
        QTest::newRow("seen inside the window, its place passed")
            << 0.1 << night << at(1, 4) << 0.0 << at(2, 3);
        const std::optional<MaintenanceWindow> midnight = window(23, 2);
        // Half of the three hours from 23:00 is 00:30, which falls on the day after the window
        // opened.
        QTest::newRow("across midnight") << 0.5 << midnight << at(1, 1) << 0.5 << at(2, 0, 30);
        QTest::newRow("across midnight, its place passed")
            << 0.5 << midnight << at(2, 1) << 0.5 << at(3, 0, 30);
        QTest::newRow("no window: when allowed") << 0.5 << none << at(1, 1) << 0.9 << at(1, 12);
        // Without a window the result is the later of the allowed moment and now, so it never lies
        // in the past.
        QTest::newRow("no window, long allowed: now") << 0.5 << none << at(3, 9) << 0.9 << at(3, 9);
    }
    void decidesTheSwap()
    {
        QFETCH(double, draw);
        QFETCH(std::optional<MaintenanceWindow>, quietHours);
        QFETCH(QDateTime, now);
        QFETCH(double, placeDraw);
        QFETCH(QDateTime, expected);
        // The row sets just the window; the spread of 24 hours comes from the default preferences.
        UpdatePreferences preferences;
        preferences.window = quietHours;
        const QDateTime swap = swapAt(at(1, 0), draw, preferences, now, placeDraw);
        QCOMPARE(swap, expected);
        // Checked apart from the exact moment, so that a row with a wrong expectation outside the
        // window cannot pass.
        if (quietHours)
            QVERIFY(insideWindow(*quietHours, swap));
    }

    // Drawn as the product draws, a fleet that fetched all day long is swapped in all over
    // the window, neither at its opening nor crowded towards its end by the panels that
    // fetched within it.
    void drawnSwapsFillTheWindow()
    {
        const UpdatePreferences preferences; // 03:00-05:00
        constexpr int fleet = 16000;
        std::array<int, 8> perQuarter{};
        QRandomGenerator *random = QRandomGenerator::global();
        for (int i = 0; i < fleet; ++i) {
            const QDateTime fetched = at(1, 0).addMSecs(random->bounded(24 * 3600 * 1000));
            // The rollout draw of 0 allows the swap from the publication on, so just the fetch
            // time and the place in the window decide.
            const QDateTime swap =
                swapAt(at(1, 0), 0.0, preferences, fetched, random->generateDouble());
            QVERIFY(swap >= fetched);
            // A place in the window comes round once a day, so no panel should wait a full day for
            // it.
            QVERIFY(fetched.secsTo(swap) < 24 * 3600);
            QVERIFY(insideWindow(*preferences.window, swap));
            // 03:00 starts the 12th quarter of an hour of the day, counting from 0, so 03:00-05:00
            // maps to the indices 0 to 7. The check above that the swap is inside the window keeps
            // the index in range.
            ++perQuarter[size_t(swap.time().msecsSinceStartOfDay() / (15 * 60 * 1000) - 12)];
        }
        // An even spread puts 2000 swaps into a quarter, and 1800 to 2200 are tolerated. Chance
        // moves a count by about 42, so the limits are nearly five times that away.
        for (const int swaps : perQuarter)
            QVERIFY2(swaps > fleet / 8 * 9 / 10 && swaps < fleet / 8 * 11 / 10,
                     qPrintable(QString::number(swaps)));
    }

    // The product hands in local times: the window is the local clock's, whatever the zone
    // of the publication.
    void readsTheWindowInTheSpecOfNow()
    {
        UpdatePreferences preferences;
        // 01:00 at two hours ahead of UTC is the same instant as the publication at 23:00 UTC. If
        // the window were read in UTC, the swap would come at 05:00 on this clock instead of
        // 03:00.
        const QDateTime now(QDate(2024, 5, 1), QTime(1, 0), QTimeZone(7200));
        const QDateTime published(QDate(2024, 4, 30), QTime(23, 0), Qt::UTC); // 01:00 there
        const QDateTime swap = swapAt(published, 0.0, preferences, now, 0.0);
        QCOMPARE(swap, QDateTime(QDate(2024, 5, 1), QTime(3, 0), QTimeZone(7200)));
    }
};

QTEST_GUILESS_MAIN(TestUpdateSchedule)
#include "test_update_schedule.moc"
