#pragma once

// The memory of a publication whose update failed by its own fault: the same broken
// publication would fail the same way, and fetching it again and again only costs the
// service and the line its whole size each time. The rules are plain functions of the
// record kept, the publication offered and the time; the record is read and written by
// the two functions at the end, with the user's values.

#include "install/update_date_time.h"
#include "install/update_preferences.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

struct UpdateSettings;

// What the memory knows a publication by: its date-time, when the service gave one, and a
// digest of its signature file as the service sent it, so that a publication fixed in place
// (the same date-time, a new signature) is another one and is tried at once.
struct PublicationId
{
    std::optional<UpdateDateTime> published;
    // The SHA-256 of the signature file in hexadecimal, or refusedSignature.
    QByteArray signatureDigest;

    static constexpr QByteArrayView refusedSignature = "refused";
    // `signature` as sent; nothing when the service refused to send it.
    static PublicationId of(std::optional<UpdateDateTime> published,
                            std::optional<QByteArrayView> signature);

    friend bool operator==(const PublicationId &, const PublicationId &) = default;
};

// A publication whose update failed for a reason that lies in the publication itself.
struct FailedPublication
{
    PublicationId publication;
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

Recollection recall(const std::optional<FailedPublication> &stored, const PublicationId &offered,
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
                                               const PublicationId &offered, AttemptOutcome outcome,
                                               const QString &reason, const QDateTime &now);

// The "Error updating: " record that says why a publication is left alone.
QString heldBackRecord(const FailedPublication &failed, const QDateTime &retryAt);

// One automatic attempt's dealings with the memory: the record read once as it begins, the
// publication offered recalled, and the record written once as it ends.
class FailureMemory final
{
    Q_DISABLE_COPY_MOVE(FailureMemory)
public:
    explicit FailureMemory(const UpdateSettings &settings);
    ~FailureMemory() = default;

    // What the memory makes of `offered`, which the attempt is then about.
    Recollection recall(const PublicationId &offered);
    // Why the publication recalled last is held back, for the log.
    QString heldBackRecord(const Recollection &recollection) const;
    // Keeps what the attempt came to; nothing changes when no publication was recalled.
    void settle(AttemptOutcome outcome, const QString &reason = {});

private:
    UpdateSettingsLocations m_locations;
    std::chrono::milliseconds m_pause;
    std::optional<FailedPublication> m_stored;
    QDateTime m_now;
    std::optional<PublicationId> m_offered;
};

// The record kept with the user's values (failedUpdate/…), if any.
std::optional<FailedPublication> loadFailedPublication(const UpdateSettingsLocations &locations);
// Keeps `after` in place of `before`, as loaded; nothing is written when they are the same.
void keepFailedPublication(const UpdateSettingsLocations &locations,
                           const std::optional<FailedPublication> &before,
                           const std::optional<FailedPublication> &after);
