#pragma once

#include <QDateTime>
#include <QStringView>

#include <optional>

// Reads the date-time text that the update service publishes in lastUpdate.txt: an
// ISO-8601-like date with optional time, fraction and zone, where values past their
// range carry over into the next unit. Zone-less texts are local time. Nothing else may
// stand before or after it; anything that does not follow the format gives nothing.
std::optional<QDateTime> parseUpdateDateTime(QStringView text);
