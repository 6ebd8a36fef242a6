#pragma once

// The memory of a publication whose update failed by its own fault: the same broken
// publication would fail the same way, and fetching it again and again only costs the
// service and the line its whole size each time. The rules are plain functions of the
// record kept, the publication offered and the time; the record is read and written by
// the two functions at the end, with the user's values.

#include "utils/server/install/update_date_time.h"
#include "utils/server/install/update_preferences.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

// A publication whose update failed for a reason that lies in the publication itself.
struct FailedPublication
{
    UpdateDateTime published;
    QString reason;
    QDateTime failedAt;
    // Whether the log has been told already that it is being left alone.
    bool announced = false;

    friend bool operator==(const FailedPublication &, const FailedPublication &) = default;
};

// What the automatic updates make of an offered publication.
struct Recollection
{
    // It failed by its own fault less than the pause ago: left alone until `retryAt`.
    bool heldBack = false;
    QDateTime retryAt;
    // Held back, and the log not yet told so.
    bool announce = false;
};

Recollection recall(const std::optional<FailedPublication> &stored, const UpdateDateTime &offered,
                    const QDateTime &now, std::chrono::milliseconds pause);

// What an automatic attempt at a publication came to.
enum class AttemptOutcome
{
    Succeeded,
    HeldBack,         // recall() held it back; the log has been told
    PublicationFault, // failed, by a fault of the publication
    OtherFault,       // failed, in the connection or on this machine
};

// The record to keep once an attempt at `offered` at `now` came to `outcome` for `reason`:
// a success forgets, a fault of the publication is remembered, a held-back publication is
// remembered as announced, and any other failure changes nothing.
std::optional<FailedPublication> rememberAfter(const std::optional<FailedPublication> &stored,
                                               const UpdateDateTime &offered,
                                               AttemptOutcome outcome, const QString &reason,
                                               const QDateTime &now);

// The "Error updating: " record that says why a publication is left alone.
QString heldBackRecord(const FailedPublication &failed, const QDateTime &retryAt);

// The record kept with the user's values (failedUpdate/…), if any.
std::optional<FailedPublication> loadFailedPublication(const UpdateSettingsLocations &locations);
// Keeps `after` in place of `before`, as loaded; nothing is written when they are the same.
void keepFailedPublication(const UpdateSettingsLocations &locations,
                           const std::optional<FailedPublication> &before,
                           const std::optional<FailedPublication> &after);
