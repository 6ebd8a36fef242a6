// Feeds arbitrary UTF-8 text to the update date-time reader and checks what must hold for
// every answer: no crash or undefined behaviour, the result stays within its range, the
// format's grammar decides acceptance, and a UTC instant written back out reads the same.
#include "install/update_date_time.h"

#include <QRegularExpression>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr qint64 usPerDay = 86'400'000'000;
constexpr qint64 limitUs = 100'000'000 * usPerDay;

void check(bool condition, const char *what, const QString &text)
{
    if (condition)
        return;
    std::fprintf(stderr, "invariant broken: %s for \"%s\"\n", what, qPrintable(text));
    std::abort();
}

qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Writes an instant as the format's longest UTC form, "+YYYYYY-MM-DDTHH:MM:SS.ffffffZ".
QString toText(qint64 us)
{
    qint64 days = floorDiv(us, usPerDay);
    qint64 rest = us - days * usPerDay;
    // H. Hinnant's civil_from_days.
    days += 719468;
    const qint64 era = floorDiv(days, 146097);
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    const qint64 day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    const qint64 hour = rest / 3'600'000'000;
    rest %= 3'600'000'000;
    const qint64 minute = rest / 60'000'000;
    rest %= 60'000'000;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%c%06lld-%02lld-%02lldT%02lld:%02lld:%02lld.%06lldZ",
                  year < 0 ? '-' : '+', static_cast<long long>(std::llabs(year)),
                  static_cast<long long>(month), static_cast<long long>(day),
                  static_cast<long long>(hour), static_cast<long long>(minute),
                  static_cast<long long>(rest / 1'000'000),
                  static_cast<long long>(rest % 1'000'000));
    return QString::fromLatin1(buffer);
}

// The format's grammar as a pattern, an independent statement of which texts follow it.
const QRegularExpression &grammar()
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2})"
                       "(?:[ T]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
                       "( ?[zZ]| ?[-+][0-9]{2}(?::?[0-9]{2})?)?)?\\z"));
    return pattern;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 512)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto parsed = parseUpdateDateTime(text);

    const auto match = grammar().match(text);
    check(parsed.has_value() <= match.hasMatch(), "a text outside the grammar was read", text);
    if (match.hasMatch() && !parsed) {
        // Only the range may refuse a text of the grammar, and only far from today.
        const qint64 year = match.captured(1).toLongLong();
        check(std::llabs(year) > 270'000, "a text of the grammar within the range was refused",
              text);
    }
    if (!parsed)
        return 0;

    check(std::llabs(parsed->microsecondsSinceEpoch) <= limitUs, "result out of range", text);
    check(parsed->toDateTime().isValid(), "result not a valid QDateTime", text);
    check(!parsed->isLaterThan(parsed->toDateTime().addMSecs(1)), "later than a later time", text);
    check(parsed->isLaterThan(parsed->toDateTime().addMSecs(-1)), "not later than an earlier time",
          text);

    const QString canonical = toText(parsed->microsecondsSinceEpoch);
    const auto again = parseUpdateDateTime(canonical);
    check(again.has_value(), "its canonical UTC form was refused", canonical);
    check(*again == *parsed, "its canonical UTC form reads differently", text);

    check(!parseUpdateDateTime(text + QLatin1Char('\n')), "read with a line break after it", text);
    return 0;
}
