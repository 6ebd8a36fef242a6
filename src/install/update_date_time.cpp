#include "install/update_date_time.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr qint64 usPerMs = 1000;
constexpr qint64 usPerSecond = 1000 * usPerMs;
constexpr qint64 usPerMinute = 60 * usPerSecond;
constexpr qint64 usPerHour = 60 * usPerMinute;
constexpr qint64 usPerDay = 24 * usPerHour;
constexpr qint64 msPerDay = usPerDay / usPerMs;

// The same bound as JavaScript's and Dart's dates: 100,000,000 days either side of the epoch.
constexpr qint64 limitDays = 100'000'000;
constexpr qint64 limitUs = limitDays * usPerDay;
constexpr qint64 limitMs = limitUs / usPerMs;

// Two-digit hours, minutes and seconds plus a two-digit zone offset move an instant by less
// than ten days; a day count beyond this can never come back within the limit, and refusing
// it early keeps the microsecond sums below qint64's range.
constexpr qint64 plainlyOutOfRangeDays = limitDays + 10;

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

qint64 floorMod(qint64 a, qint64 b)
{
    return a - floorDiv(a, b) * b;
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar, with year 0
// before year 1 (month 1..12, any day). After H. Hinnant's days_from_civil.
qint64 daysFromCivil(qint64 year, qint64 month, qint64 day)
{
    year -= month <= 2 ? 1 : 0;
    const qint64 era = floorDiv(year, 400);
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

struct Fields
{
    qint64 year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int microsecond = 0;
    bool hasZone = false;
    int offsetMinutes = 0; // east of UTC is positive
};

bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}
int digitValue(QChar c)
{
    return c.unicode() - u'0';
}

// Walks the text from left to right; every piece either matches whole or fails the reading.
class Reader final
{
public:
    Reader(QStringView text, qsizetype pos) : m_text(text), m_pos(pos) {}

    bool atEnd() const { return m_pos == m_text.size(); }
    bool next(char16_t c) const { return !atEnd() && m_text[m_pos] == QChar(c); }
    bool nextIsDigit() const { return !atEnd() && isDigit(m_text[m_pos]); }
    bool skip(char16_t c)
    {
        if (!next(c))
            return false;
        ++m_pos;
        return true;
    }
    std::optional<int> twoDigits()
    {
        if (m_pos + 2 > m_text.size() || !isDigit(m_text[m_pos]) || !isDigit(m_text[m_pos + 1]))
            return std::nullopt;
        const int value = digitValue(m_text[m_pos]) * 10 + digitValue(m_text[m_pos + 1]);
        m_pos += 2;
        return value;
    }
    // An optional ":" and two digits that must then follow.
    std::optional<int> colonTwoDigits()
    {
        skip(u':');
        return twoDigits();
    }
    // One or more digits, of which the first six are microseconds; the rest are ignored.
    std::optional<int> fraction()
    {
        if (!nextIsDigit())
            return std::nullopt;
        int value = 0;
        int counted = 0;
        for (; nextIsDigit(); ++m_pos) {
            if (counted < 6) {
                value = value * 10 + digitValue(m_text[m_pos]);
                ++counted;
            }
        }
        for (; counted < 6; ++counted)
            value *= 10;
        return value;
    }

private:
    QStringView m_text;
    qsizetype m_pos;
};

// Everything after the year: month, day, the optional time with its zone, and the end.
bool readAfterYear(Reader &reader, Fields &fields)
{
    reader.skip(u'-');
    const auto month = reader.twoDigits();
    if (!month)
        return false;
    reader.skip(u'-');
    const auto day = reader.twoDigits();
    if (!day)
        return false;
    fields.month = *month;
    fields.day = *day;
    if (reader.atEnd())
        return true;

    if (!reader.skip(u'T') && !reader.skip(u' '))
        return false;
    const auto hour = reader.twoDigits();
    if (!hour)
        return false;
    fields.hour = *hour;
    if (reader.next(u':') || reader.nextIsDigit()) {
        const auto minute = reader.colonTwoDigits();
        if (!minute)
            return false;
        fields.minute = *minute;
        if (reader.next(u':') || reader.nextIsDigit()) {
            const auto second = reader.colonTwoDigits();
            if (!second)
                return false;
            fields.second = *second;
            if (reader.skip(u'.') || reader.skip(u',')) {
                const auto microsecond = reader.fraction();
                if (!microsecond)
                    return false;
                fields.microsecond = *microsecond;
            }
        }
    }
    if (reader.atEnd())
        return true;

    reader.skip(u' ');
    fields.hasZone = true;
    if (reader.skip(u'Z') || reader.skip(u'z'))
        return reader.atEnd();
    const int sign = reader.skip(u'+') ? 1 : reader.skip(u'-') ? -1 : 0;
    if (sign == 0)
        return false;
    const auto offsetHours = reader.twoDigits();
    if (!offsetHours)
        return false;
    int offsetMinutes = 0;
    if (reader.next(u':') || reader.nextIsDigit()) {
        const auto minutes = reader.colonTwoDigits();
        if (!minutes)
            return false;
        offsetMinutes = *minutes;
    }
    fields.offsetMinutes = sign * (*offsetHours * 60 + offsetMinutes);
    return reader.atEnd();
}

// The year takes as many digits as it can (up to six) as long as the rest still reads, the
// way a greedy pattern backtracks: "202405011" is year 20240, month 50, day 11.
std::optional<Fields> readFields(QStringView text)
{
    qsizetype pos = 0;
    int sign = 1;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        sign = text[0] == u'-' ? -1 : 1;
        pos = 1;
    }
    qsizetype run = 0;
    while (pos + run < text.size() && run < 6 && isDigit(text[pos + run]))
        ++run;
    for (qsizetype length = run; length >= 4; --length) {
        Fields fields;
        for (qsizetype i = 0; i < length; ++i)
            fields.year = fields.year * 10 + digitValue(text[pos + i]);
        fields.year *= sign;
        Reader reader(text, pos + length);
        if (readAfterYear(reader, fields))
            return fields;
    }
    return std::nullopt;
}

// The fields as microseconds since the epoch of a clock that reads them directly, with every
// value past its range carried into the next unit; nothing when plainly out of range.
std::optional<qint64> wallClockMicroseconds(const Fields &fields)
{
    const qint64 monthIndex = fields.month - 1; // -1 is December of the year before
    const qint64 year = fields.year + floorDiv(monthIndex, 12);
    const qint64 days = daysFromCivil(year, floorMod(monthIndex, 12) + 1, 1) + fields.day - 1;
    if (std::llabs(days) > plainlyOutOfRangeDays)
        return std::nullopt;
    return days * usPerDay + fields.hour * usPerHour + fields.minute * usPerMinute +
           fields.second * usPerSecond + fields.microsecond;
}

qint64 localOffsetUsAt(qint64 instantMs)
{
    return QDateTime::fromMSecsSinceEpoch(instantMs, Qt::LocalTime).offsetFromUtc() * usPerSecond;
}

// The instant at which the local clock shows `wallUs`. Near a change of the local offset a
// wall-clock time may be shown twice (the first showing is taken, as Qt does) or never (the
// offset from before the change is used, which moves it forward by the skipped span, as
// JavaScript does) rather than refusing a time the service may well publish.
qint64 localWallClockToInstant(qint64 wallUs)
{
    const qint64 wallMs = floorDiv(wallUs, usPerMs);
    const qint64 before = localOffsetUsAt(wallMs - msPerDay);
    const qint64 after = localOffsetUsAt(wallMs + msPerDay);
    const auto fits = [&](qint64 offsetUs) {
        return localOffsetUsAt(floorDiv(wallUs - offsetUs, usPerMs)) == offsetUs;
    };
    const bool beforeFits = fits(before);
    const bool afterFits = fits(after);
    if (beforeFits && afterFits)
        return std::min(wallUs - before, wallUs - after);
    return afterFits ? wallUs - after : wallUs - before;
}

} // namespace

bool UpdateDateTime::isLaterThan(const QDateTime &other) const
{
    if (!other.isValid())
        return false;
    const qint64 otherMs = other.toMSecsSinceEpoch();
    // Outside the range this instant can take, the answer is known without a product that
    // could overflow.
    if (otherMs > limitMs)
        return false;
    if (otherMs < -limitMs)
        return true;
    return microsecondsSinceEpoch > otherMs * usPerMs;
}

QDateTime UpdateDateTime::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(floorDiv(microsecondsSinceEpoch, usPerMs), Qt::UTC);
}

std::optional<UpdateDateTime> parseUpdateDateTime(QStringView text)
{
    const auto fields = readFields(text);
    if (!fields)
        return std::nullopt;
    const auto wallUs = wallClockMicroseconds(*fields);
    if (!wallUs)
        return std::nullopt;
    const qint64 instantUs = fields->hasZone ? *wallUs - fields->offsetMinutes * usPerMinute
                                             : localWallClockToInstant(*wallUs);
    if (std::llabs(instantUs) > limitUs)
        return std::nullopt;
    return UpdateDateTime{instantUs};
}
