/*
 * Feeds texts to parseUpdateDateTime and checks the instant it returns, in microseconds since the
 * epoch, or that it returns nothing. A text without a zone is read as local time, so initTestCase
 * first makes sure that the machine follows Madrid's rules; the local rows mean nothing under
 * others. The data slots fill tables, and the slots they are named after run once per row. The
 * remaining checks cover what the parsed value does next: its comparison with a file's
 * modification time and its conversion to QDateTime, which holds only milliseconds.
 */
#include "install/update_date_time.h"

#include <QTest>
#include <QTimeZone>

namespace {

// Builds an expected value from fields that must be in range, since QDateTime does not carry. An
// impossible date such as utc(2023, 2, 29) gives an invalid QDateTime, which reads() takes to mean
// that the text must be refused.
QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
              int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

// The same for a wall-clock time in the system's zone: under Madrid's rules local(2024, 5, 1) is
// the instant 2024-04-30 22:00 UTC.
QDateTime local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                int ms = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::LocalTime);
}

} // namespace

class TestUpdateDateTime : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before the other slots and their data, and a failure here stops the run,
    // so a wrong zone shows up as one clear message instead of many failed local rows.
    void initTestCase()
    {
#ifdef Q_OS_WIN
        // The C runtime reads TZ in a format of its own, which "Europe/Madrid" is not; the
        // system's zone (Wine takes it from TZ) is the one to use.
        qunsetenv("TZ");
#endif
        // Windows names zones by their rules (Wine maps TZ=Europe/Madrid to "Romance Standard
        // Time", Paris for Qt): Madrid's 2024 offsets and changes are what the rows need.
        const QTimeZone zone = QTimeZone::systemTimeZone();
        // Hides the utc() helper above within this function; its year is fixed at 2024.
        const auto utc = [](int month, int day, int hour) {
            return QDateTime(QDate(2024, month, day), QTime(hour, 0), Qt::UTC);
        };
        // Offsets are in seconds east of UTC: 3600 in January, 7200 in July. The clock must also
        // change at 01:00 UTC on 31 March and on 27 October, because the rows about the skipped
        // and the repeated hour depend on those exact moments.
        const bool madridRules = zone.offsetFromUtc(utc(1, 15, 12)) == 3600 &&
                                 zone.offsetFromUtc(utc(7, 15, 12)) == 7200 &&
                                 zone.nextTransition(utc(1, 1, 0)).atUtc == utc(3, 31, 1) &&
                                 zone.nextTransition(utc(7, 1, 0)).atUtc == utc(10, 27, 1);
        // Either proof is enough: the zone's name, or its behaviour where the system calls it
        // something else.
        QVERIFY2(QTimeZone::systemTimeZoneId() == "Europe/Madrid" || madridRules,
                 "run with TZ=Europe/Madrid: the local rows are Madrid's wall-clock times");
    }

    void reads_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected"); // invalid: the text must be refused
        // Microseconds below the millisecond, 0 to 999, which the expected QDateTime cannot hold;
        // reads() adds them to it.
        QTest::addColumn<int>("extraMicroseconds");

        // Each piece of the format, alone and in its variants.
        QTest::newRow("date with dashes, local") << u"2024-05-01"_qs << local(2024, 5, 1) << 0;
        QTest::newRow("date without dashes") << u"20240501"_qs << local(2024, 5, 1) << 0;
        QTest::newRow("only the month dash") << u"2024-0501"_qs << local(2024, 5, 1) << 0;
        QTest::newRow("only the day dash") << u"202405-01"_qs << local(2024, 5, 1) << 0;
        QTest::newRow("plus sign") << u"+2024-05-01T00:00Z"_qs << utc(2024, 5, 1) << 0;
        QTest::newRow("five-digit year") << u"12024-05-01T00:00Z"_qs << utc(12024, 5, 1) << 0;
        // Leading zeros count as digits of the year but do not change its value.
        QTest::newRow("six-digit year") << u"002024-05-01T00:00Z"_qs << utc(2024, 5, 1) << 0;
        // Astronomical years: 0 is 1 BC, which QDate calls -1.
        QTest::newRow("year zero") << u"0000-03-01T00:00Z"_qs << utc(-1, 3, 1) << 0;
        // Astronomical year -2024 is 2025 BC, because year 0 takes one place; hence -2025 for
        // QDate.
        QTest::newRow("negative year") << u"-002024-05-01T00:00Z"_qs << utc(-2025, 5, 1) << 0;
        // Ten digits before the T: the last four are month 01 and day 01, and the six before them
        // are the year 202405.
        QTest::newRow("year takes the digits the rest leaves")
            << u"2024050101T00Z"_qs << utc(202405, 1, 1) << 0;
        // Nine digits: a six-digit year would leave only "011", too short for month and day, so
        // the year is 20240, the month 50 and the day 11. Month 50 is 49 months after January, or
        // four years and one month: February 20244.
        QTest::newRow("year gives digits back")
            << u"202405011T00Z"_qs << utc(20244, 2, 11) << 0; // 20240, month 50
        QTest::newRow("T before the hour") << u"2024-05-01T10"_qs << local(2024, 5, 1, 10) << 0;
        QTest::newRow("space before the hour") << u"2024-05-01 10"_qs << local(2024, 5, 1, 10) << 0;
        QTest::newRow("minute with colon")
            << u"2024-05-01T10:15"_qs << local(2024, 5, 1, 10, 15) << 0;
        QTest::newRow("minute without colon")
            << u"2024-05-01T1015"_qs << local(2024, 5, 1, 10, 15) << 0;
        QTest::newRow("second with colons")
            << u"2024-05-01T10:15:30"_qs << local(2024, 5, 1, 10, 15, 30) << 0;
        QTest::newRow("second without colons")
            << u"2024-05-01T101530"_qs << local(2024, 5, 1, 10, 15, 30) << 0;
        QTest::newRow("mixed colons")
            << u"2024-05-01T1015:30"_qs << local(2024, 5, 1, 10, 15, 30) << 0;
        QTest::newRow("fraction one digit is tenths")
            << u"2024-05-01T10:15:30.5Z"_qs << utc(2024, 5, 1, 10, 15, 30, 500) << 0;
        QTest::newRow("fraction with comma")
            << u"2024-05-01T10:15:30,25Z"_qs << utc(2024, 5, 1, 10, 15, 30, 250) << 0;
        QTest::newRow("fraction six digits")
            << u"2024-05-01T10:15:30.123456Z"_qs << utc(2024, 5, 1, 10, 15, 30, 123) << 456;
        // The extra digits are cut, not rounded: rounding .1234569999 would give 457 microseconds.
        QTest::newRow("fraction digits past six ignored")
            << u"2024-05-01T10:15:30.1234569999Z"_qs << utc(2024, 5, 1, 10, 15, 30, 123) << 456;
        QTest::newRow("fraction below a millisecond")
            << u"2024-05-01T10:15:30.0005Z"_qs << utc(2024, 5, 1, 10, 15, 30) << 500;
        QTest::newRow("zone Z") << u"2024-05-01T10:00:00Z"_qs << utc(2024, 5, 1, 10) << 0;
        QTest::newRow("zone z") << u"2024-05-01T10:00:00z"_qs << utc(2024, 5, 1, 10) << 0;
        QTest::newRow("zone space Z") << u"2024-05-01T10:00:00 Z"_qs << utc(2024, 5, 1, 10) << 0;
        QTest::newRow("zone right after the hour")
            << u"2024-05-01T10Z"_qs << utc(2024, 5, 1, 10) << 0;
        QTest::newRow("offset hours") << u"2024-05-01T10:00+02"_qs << utc(2024, 5, 1, 8) << 0;
        QTest::newRow("offset with colon")
            << u"2024-05-01T10:00+02:30"_qs << utc(2024, 5, 1, 7, 30) << 0;
        // The offset is subtracted to reach UTC, so a negative one moves the time forward: 10:00
        // plus 5:30 is 15:30.
        QTest::newRow("offset without colon")
            << u"2024-05-01T10:00-0530"_qs << utc(2024, 5, 1, 15, 30) << 0;
        QTest::newRow("offset after a space")
            << u"2024-05-01T10:00:00.5 -05:30"_qs << utc(2024, 5, 1, 15, 30, 0, 500) << 0;
        QTest::newRow("offset after the fraction")
            << u"2024-05-01T10:00:00,5+01"_qs << utc(2024, 5, 1, 9, 0, 0, 500) << 0;
        QTest::newRow("example: compact with zone")
            << u"20240501T1000Z"_qs << utc(2024, 5, 1, 10) << 0;

        // Values past their range carry instead of being refused.
        QTest::newRow("example: month 13") << u"2024-13-01"_qs << local(2025, 1, 1) << 0;
        QTest::newRow("month 00") << u"2024-00-15"_qs << local(2023, 12, 15) << 0;
        QTest::newRow("month 99") << u"2024-99-01T00Z"_qs << utc(2032, 3, 1)
                                  << 0; // 98 months after January
        QTest::newRow("day 32 of January") << u"2024-01-32"_qs << local(2024, 2, 1) << 0;
        // Day 00 is the day before the 1st, so its date depends on the length of the previous
        // month.
        QTest::newRow("day 00, leap year") << u"2024-03-00"_qs << local(2024, 2, 29) << 0;
        QTest::newRow("day 00, common year") << u"2023-03-00"_qs << local(2023, 2, 28) << 0;
        QTest::newRow("day 00 of January") << u"2024-01-00"_qs << local(2023, 12, 31) << 0;
        // Both carries add up: month 00 of 2024 is December 2023, and the day before its 1st is 30
        // November.
        QTest::newRow("month 00 and day 00") << u"2024-00-00T00Z"_qs << utc(2023, 11, 30) << 0;
        // 98 days after 1 January: the first three months of 2024 have 91 days, so day 92 is 1
        // April and day 99 is 8 April.
        QTest::newRow("day 99") << u"2024-01-99T00Z"_qs << utc(2024, 4, 8) << 0;
        QTest::newRow("hour 24") << u"2024-12-31T24:00Z"_qs << utc(2025, 1, 1) << 0;
        QTest::newRow("minute 60") << u"2024-05-01T10:60Z"_qs << utc(2024, 5, 1, 11) << 0;
        QTest::newRow("second 60") << u"2024-05-01T10:59:60Z"_qs << utc(2024, 5, 1, 11) << 0;
        // 99 hours are 4 days and 3 hours, 99 minutes are 1:39 hours and 99 seconds are 1:39
        // minutes; together 4 days and 04:40:39.
        QTest::newRow("everything at 99")
            << u"2024-05-01T99:99:99Z"_qs << utc(2024, 5, 5, 4, 40, 39) << 0;
        QTest::newRow("offset crosses midnight")
            << u"2024-05-01T00:30+01:00"_qs << utc(2024, 4, 30, 23, 30) << 0;
        QTest::newRow("offset 99:99")
            << u"2024-05-10T00:00+99:99"_qs << utc(2024, 5, 5, 19, 21) << 0; // 100 h 39 min earlier
        QTest::newRow("carry from Feb 29 of a common year")
            << u"2023-02-29"_qs << local(2023, 3, 1) << 0;

        // Local wall-clock times: the carry is done on the wall clock, then Madrid's offset
        // of that moment applies.
        QTest::newRow("local winter") << u"2024-01-15T12:00"_qs << utc(2024, 1, 15, 11) << 0;
        QTest::newRow("local summer") << u"2024-07-01T12:00"_qs << utc(2024, 7, 1, 10) << 0;
        // 02:30 does not exist that day. Read with the winter offset of one hour it is 01:30 UTC,
        // which the clocks show as 03:30.
        QTest::newRow("local hour skipped in spring moves forward")
            << u"2024-03-31T02:30"_qs << utc(2024, 3, 31, 1, 30) << 0;
        // 02:30 comes twice that night; the first is still summer time, two hours ahead of UTC.
        QTest::newRow("local hour repeated in autumn takes the first")
            << u"2024-10-27T02:30"_qs << utc(2024, 10, 27, 0, 30) << 0;
        // Tells the two ways to carry apart: 27 hours counted as elapsed time from local midnight
        // (23:00 UTC on the 29th) would end at 02:00 UTC, an hour later than expected here.
        QTest::newRow("local carry into summer time")
            << u"2024-03-30T27:00"_qs << utc(2024, 3, 31, 1) << 0; // 03:00 CEST
        QTest::newRow("local hour 24 before the autumn change")
            << u"2024-10-26T24:00"_qs << utc(2024, 10, 26, 22) << 0; // 00:00 CEST
        QTest::newRow("local fraction keeps microseconds")
            << u"2024-07-01T12:00:00.000001"_qs << utc(2024, 7, 1, 10) << 1;

        // The range: 100,000,000 days either side of the epoch, inclusive.
        QTest::newRow("latest instant") << u"+275760-09-13T00:00:00Z"_qs << utc(275760, 9, 13) << 0;
        // A single microsecond too many is refused, so the limit has to be checked before any
        // rounding to milliseconds.
        QTest::newRow("past the latest instant")
            << u"+275760-09-13T00:00:00.000001Z"_qs << QDateTime() << 0;
        // The limit applies to the resulting instant, not to the fields as written: 01:00 at
        // +01:00 is exactly the last one allowed.
        QTest::newRow("back within the range by the offset")
            << u"+275760-09-13T01:00:00+01:00"_qs << utc(275760, 9, 13) << 0;
        QTest::newRow("earliest instant")
            << u"-271821-04-20T00:00:00Z"_qs << utc(-271822, 4, 20) << 0;
        QTest::newRow("before the earliest instant")
            << u"-271821-04-19T23:59:59.999999Z"_qs << QDateTime() << 0;
        // The largest and smallest fields the format can spell must be refused without wrapping
        // round: a million years is about 3.2e19 microseconds, beyond a signed 64-bit integer,
        // whereas the allowed range ends at 8.64e18 and fits.
        QTest::newRow("largest fields") << u"+999999-99-99T99:99:99.999999Z"_qs << QDateTime() << 0;
        QTest::newRow("smallest fields") << u"-999999-00-00T00:00:00-99:99"_qs << QDateTime() << 0;
        QTest::newRow("largest fields, local") << u"+999999-99-99T99:99:99"_qs << QDateTime() << 0;
        QTest::newRow("smallest fields, local") << u"-999999-00-00"_qs << QDateTime() << 0;

        // What does not follow the format.
        const QStringList refused{
            u""_qs,
            u"2024"_qs,
            u"2024-05"_qs,
            u"024-05-01"_qs,
            u"1234567-01-01"_qs,
            u"2024-5-01"_qs,
            u"2024-05-1"_qs,
            u"2024--05-01"_qs,
            u"++2024-05-01"_qs,
            u"2024/05/01"_qs,
            u"2024-05-01T"_qs,
            u"2024-05-01T1"_qs,
            u"2024-05-01t10:00"_qs,
            u"2024-05-01  10:00"_qs,
            u"2024-05-01\t10:00"_qs,
            u"2024-05-01T10:1"_qs,
            u"2024-05-01T10::15"_qs,
            u"2024-05-01T10:15:3"_qs,
            u"2024-05-01T10.5"_qs,
            u"2024-05-01T10:15.5"_qs,
            u"2024-05-01T10:15:30."_qs,
            u"2024-05-01T10:15:30.Z"_qs,
            u"2024-05-01Z"_qs,
            u"2024-05-01+01:00"_qs,
            u"2024-05-01T10:00:00  Z"_qs,
            u"2024-05-01T10:00:00ZZ"_qs,
            u"2024-05-01T10:00:00UTC"_qs,
            u"2024-05-01T10:00:00+1"_qs,
            u"2024-05-01T10:00:00+01:"_qs,
            u"2024-05-01T10:00:00+01:0"_qs,
            u"2024-05-01T10:00:00+010"_qs,
            u"2024-05-01T10:00:00+01:00:00"_qs,
            u" 2024-05-01"_qs,
            u"2024-05-01 "_qs,
            u"2024-05-01T10:00:00Z\n"_qs,
            u"2024-05-01\r\n"_qs,
            u"2024-05-01\n"_qs,
            u"\u00A02024-05-01"_qs,
            u"\uFF12\uFF10\uFF12\uFF14-05-01"_qs, // full-width digits are not digits here
            u"\u0662\u0660\u0662\u0664-05-01"_qs, // nor Arabic-Indic ones
            u"2024-05-01T10:00:00Z\u0000"_qs,
        };
        // Percent-encoding keeps the row names printable and distinct: a line feed appears as %0A
        // and a NUL, which would otherwise end the name, as %00.
        for (const QString &text : refused)
            QTest::addRow("refused: \"%s\"", text.toUtf8().toPercentEncoding(" :+-.,").constData())
                << text << QDateTime() << 0;
    }
    void reads()
    {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        QFETCH(int, extraMicroseconds);
        const auto parsed = parseUpdateDateTime(text);
        if (!expected.isValid()) {
            // The message shows what a text that should be refused was read as. It tests parsed
            // itself, so that an empty result is never dereferenced while the message is built.
            QVERIFY2(!parsed, qPrintable(parsed ? parsed->toDateTime().toString(Qt::ISODateWithMs)
                                                : QString()));
            return;
        }
        // QVERIFY leaves the function when it fails, so the lines below can dereference parsed.
        QVERIFY(parsed);
        // The exact check. For "10:15:30.123456Z" the expected milliseconds end in 123; times 1000
        // plus 456 gives the full count. The product stays within 64 bits for the whole accepted
        // range.
        QCOMPARE(parsed->microsecondsSinceEpoch,
                 expected.toMSecsSinceEpoch() * 1000 + extraMicroseconds);
        // QDateTime equality compares instants, so a local expected value can match a result in
        // UTC. The extra microseconds are left out here because toDateTime() drops them.
        QCOMPARE(parsed->toDateTime(), expected);
    }

    void nullCharacterEndsNothing()
    {
        // A QStringView with an embedded NUL must not be cut at it.
        const QString text = QStringLiteral("2024-05-01") + QChar(0) + QStringLiteral("T10");
        // Cut at the NUL, the text would be the valid date 2024-05-01 and would be accepted.
        QVERIFY(!parseUpdateDateTime(text));
    }

    void strictlyLaterCountsMicroseconds_data()
    {
        QTest::addColumn<QString>("published");
        QTest::addColumn<QDateTime>("modified");
        QTest::addColumn<bool>("later");
        const QDateTime modified = utc(2024, 5, 1, 10, 0, 0, 123);
        QTest::newRow("equal") << u"2024-05-01T10:00:00.123Z"_qs << modified << false;
        // The same instant written in two zones; comparing wall-clock fields would see a
        // difference.
        QTest::newRow("equal, other zone")
            << u"2024-05-01T12:00:00.123+02:00"_qs << modified.toLocalTime() << false;
        QTest::newRow("one millisecond later")
            << u"2024-05-01T10:00:00.124Z"_qs << modified << true;
        QTest::newRow("one microsecond later")
            << u"2024-05-01T10:00:00.123001Z"_qs << modified << true;
        QTest::newRow("one microsecond earlier")
            << u"2024-05-01T10:00:00.122999Z"_qs << modified << false;
        // The published time is -500 microseconds and the file's is -1000. Rounded down to
        // milliseconds both would be -1, and the later one would be missed.
        QTest::newRow("before the epoch, half a millisecond later")
            << u"1969-12-31T23:59:59.9995Z"_qs << utc(1969, 12, 31, 23, 59, 59, 999) << true;
        // A file time of zero milliseconds is a real time and must not be mistaken for a missing
        // one.
        QTest::newRow("later than the epoch") << u"1970-01-01T00:00:00.000001Z"_qs
                                              << QDateTime::fromMSecsSinceEpoch(0, Qt::UTC) << true;
        // File times may lie outside the range the parser accepts, here by one millisecond, and
        // still have to compare in the right order; the next row does the same at the other end.
        QTest::newRow("file time beyond the range")
            << u"+275760-09-13T00:00Z"_qs << utc(275760, 9, 13).addMSecs(1) << false;
        QTest::newRow("file time before the range")
            << u"-271821-04-20T00:00Z"_qs << utc(-271822, 4, 20).addMSecs(-1) << true;
        // An invalid QDateTime stands for a file without a known time, and nothing counts as later
        // than that.
        QTest::newRow("no file time") << u"2024-05-01T10:00Z"_qs << QDateTime() << false;
    }
    void strictlyLaterCountsMicroseconds()
    {
        QFETCH(QString, published);
        QFETCH(QDateTime, modified);
        QFETCH(bool, later);
        const auto parsed = parseUpdateDateTime(published);
        QVERIFY(parsed);
        QCOMPARE(parsed->isLaterThan(modified), later);
    }

    // Before the epoch, integer division would round toward zero: -500 / 1000 is 0 in C++, a
    // moment after the real one. The expected -1 is the millisecond that contains the instant.
    void toDateTimeRoundsTowardThePast()
    {
        const auto parsed = parseUpdateDateTime(u"1969-12-31T23:59:59.9995Z");
        QVERIFY(parsed);
        QCOMPARE(parsed->microsecondsSinceEpoch, -500);
        QCOMPARE(parsed->toDateTime().toMSecsSinceEpoch(), -1);
        QCOMPARE(parsed->toDateTime().timeSpec(), Qt::UTC);
    }
};

// Supplies main() with a core application, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestUpdateDateTime)
#include "test_update_date_time.moc"
