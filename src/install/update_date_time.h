#pragma once

#include <QDateTime>
#include <QStringView>
#include <QtGlobal>

#include <optional>

// An instant read from the update service's date-time text. It is kept to the microsecond
// because the text carries microseconds and QDateTime only milliseconds: cutting the text
// down to whole milliseconds would make a time 0.4 ms after the executable's modification
// time look equal to it, and "strictly later" would answer wrongly.
struct UpdateDateTime
{
    // Since 1970-01-01T00:00:00Z; never more than 100,000,000 days away from it, so it fits.
    qint64 microsecondsSinceEpoch = 0;

    // Whether this instant is strictly later than `other` (a millisecond-precision time such
    // as a file's modification time), counting the part below the millisecond. False when
    // `other` is invalid.
    bool isLaterThan(const QDateTime &other) const;

    // The instant in UTC, rounded down to the millisecond (toward the past).
    QDateTime toDateTime() const;

    friend bool operator==(const UpdateDateTime &, const UpdateDateTime &) = default;
};

// Reads the date-time text that the update service publishes in lastUpdate.txt: an
// ISO-8601-like date with optional time, fraction and zone, where values past their
// range carry over into the next unit. Zone-less texts are local time. Nothing else may
// stand before or after it; anything that does not follow the format gives nothing.
std::optional<UpdateDateTime> parseUpdateDateTime(QStringView text);
