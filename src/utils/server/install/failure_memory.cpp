/*
 * Decides whether a failed publication is still held back, what to remember after an attempt, and
 * how that record is stored. recall() and rememberAfter() work only on their arguments, including
 * the time, and touch no settings. A caller loads the record, passes it through them, and hands
 * both the loaded and the new record to keepFailedPublication(), which writes only a difference.
 * There is room for one publication: a new fault replaces the previous record.
 */
#include "utils/server/install/failure_memory.h"

#include "utils/server/server_log.h"

#include <QSettings>

#include <memory>

namespace {

// The record's group of the user's values (the policy never holds it), and its keys.
const QString groupKey = QStringLiteral("failedUpdate");

QString key(QStringView name)
{
    return groupKey + u'/' + name.toString();
}

// With fallbacks off, only values stored at this very location count as the record.
std::unique_ptr<QSettings> openUserSettings(const UpdateSettingsLocations &locations)
{
    auto settings = std::make_unique<QSettings>(locations.user.path, locations.user.format);
    settings->setFallbacksEnabled(false);
    return settings;
}

QString describePublication(const UpdateDateTime &published)
{
    return published.toDateTime().toString(Qt::ISODateWithMs);
}

} // namespace

// Holds back only the exact publication that failed; another date-time is free at once. With a
// failure at 10:00 and a pause of 3600000 ms, retryAt is 11:00: at 10:59 the publication is held
// back, at 11:00 sharp it is not.
Recollection recall(const std::optional<FailedPublication> &stored, const UpdateDateTime &offered,
                    const QDateTime &now, std::chrono::milliseconds pause)
{
    if (!stored || stored->published != offered)
        return {};
    const QDateTime retryAt = stored->failedAt.addMSecs(pause.count());
    if (now >= retryAt)
        return {};
    return {true, retryAt, !stored->announced};
}

std::optional<FailedPublication> rememberAfter(const std::optional<FailedPublication> &stored,
                                               const UpdateDateTime &offered,
                                               AttemptOutcome outcome, const QString &reason,
                                               const QDateTime &now)
{
    switch (outcome) {
    case AttemptOutcome::Succeeded:
        return std::nullopt;
    case AttemptOutcome::PublicationFault:
        // Starts a fresh pause at `now`, even for a publication already on record, with announced
        // false so that the next holding back is logged again.
        return FailedPublication{offered, reason, now.toUTC(), false};
    case AttemptOutcome::HeldBack:
        if (stored) {
            FailedPublication announced = *stored;
            announced.announced = true;
            return announced;
        }
        return stored;
    case AttemptOutcome::OtherFault:
        break;
    }
    return stored;
}

QString heldBackRecord(const FailedPublication &failed, const QDateTime &retryAt)
{
    // One arg() call with four values fills the places in a single pass, so a "%1" inside the
    // reason is left as text.
    return QStringLiteral("The build published at %1 is not downloaded again before %2: "
                          "its update failed at %3: %4")
        .arg(describePublication(failed.published), retryAt.toLocalTime().toString(Qt::ISODate),
             failed.failedAt.toLocalTime().toString(Qt::ISODate), failed.reason);
}

std::optional<FailedPublication> loadFailedPublication(const UpdateSettingsLocations &locations)
{
    const auto user = openUserSettings(locations);
    bool ok = false;
    const qint64 published = user->value(key(u"publication")).toString().toLongLong(&ok);
    const QDateTime at =
        QDateTime::fromString(user->value(key(u"at")).toString(), Qt::ISODateWithMs);
    // A missing or unreadable publication number or failure time means no record at all, since
    // recall() needs both. A missing reason merely reads as empty, and a missing announced flag as
    // false.
    if (!ok || !at.isValid())
        return std::nullopt;
    FailedPublication failure;
    failure.published.microsecondsSinceEpoch = published;
    failure.reason = user->value(key(u"reason")).toString();
    failure.failedAt = at;
    const QString announced = user->value(key(u"announced")).toString().trimmed().toLower();
    failure.announced = announced == u"true" || announced == u"1";
    return failure;
}

void keepFailedPublication(const UpdateSettingsLocations &locations,
                           const std::optional<FailedPublication> &before,
                           const std::optional<FailedPublication> &after)
{
    if (before == after)
        return;
    const auto user = openUserSettings(locations);
    if (!after) {
        // Removing the group drops its four keys together, so no half record stays behind.
        user->remove(groupKey);
    } else {
        user->setValue(key(u"publication"),
                       QString::number(after->published.microsecondsSinceEpoch));
        user->setValue(key(u"reason"), after->reason);
        user->setValue(key(u"at"), after->failedAt.toUTC().toString(Qt::ISODateWithMs));
        user->setValue(key(u"announced"),
                       after->announced ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // sync() writes now instead of at some later moment, so that status() reports this write. A
    // failure is only a warning: the caller goes on, but the change may not be remembered.
    user->sync();
    if (user->status() != QSettings::NoError)
        qCWarning(lcUpdate).noquote()
            << "the failed publication could not be kept in" << locations.user.path;
}
