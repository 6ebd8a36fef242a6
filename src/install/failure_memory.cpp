#include "install/failure_memory.h"

#include "install/update_settings.h"
#include "validator/server_debug.h"

#include <QCryptographicHash>
#include <QSettings>

#include <memory>

namespace {

// The record's group of the user's values (the policy never holds it), and its keys.
const QString groupKey = QStringLiteral("failedUpdate");

QString key(QStringView name)
{
    return groupKey + u'/' + name.toString();
}

std::unique_ptr<QSettings> openUserSettings(const UpdateSettingsLocations &locations)
{
    auto settings = std::make_unique<QSettings>(locations.user.path, locations.user.format);
    settings->setFallbacksEnabled(false);
    return settings;
}

QString describePublication(const PublicationId &publication)
{
    if (!publication.published)
        return QStringLiteral("The build published without a date-time");
    return QStringLiteral("The build published at %1")
        .arg(publication.published->toDateTime().toString(Qt::ISODateWithMs));
}

} // namespace

PublicationId PublicationId::of(std::optional<UpdateDateTime> published,
                                std::optional<QByteArrayView> signature)
{
    return {published,
            signature ? QCryptographicHash::hash(*signature, QCryptographicHash::Sha256).toHex()
                      : refusedSignature.toByteArray()};
}

Recollection recall(const std::optional<FailedPublication> &stored, const PublicationId &offered,
                    const QDateTime &now, std::chrono::milliseconds pause)
{
    if (!stored || stored->publication != offered)
        return {};
    const QDateTime retryAt = stored->failedAt.addMSecs(pause.count());
    if (now >= retryAt)
        return {};
    return {true, retryAt, !stored->announced};
}

std::optional<FailedPublication> rememberAfter(const std::optional<FailedPublication> &stored,
                                               const PublicationId &offered, AttemptOutcome outcome,
                                               const QString &reason, const QDateTime &now)
{
    switch (outcome) {
    case AttemptOutcome::Succeeded:
        return std::nullopt;
    case AttemptOutcome::PublicationFault:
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
    return QStringLiteral("%1 is not downloaded again before %2: its update failed at %3: %4")
        .arg(describePublication(failed.publication), retryAt.toLocalTime().toString(Qt::ISODate),
             failed.failedAt.toLocalTime().toString(Qt::ISODate), failed.reason);
}

std::optional<FailedPublication> loadFailedPublication(const UpdateSettingsLocations &locations)
{
    const auto user = openUserSettings(locations);
    // A record from before the signature was kept names no publication that can be offered.
    const QString published = user->value(key(u"publication")).toString();
    const QByteArray signature = user->value(key(u"signature")).toString().toLatin1();
    const QDateTime at =
        QDateTime::fromString(user->value(key(u"at")).toString(), Qt::ISODateWithMs);
    bool ok = true;
    const qint64 microseconds = published.isEmpty() ? 0 : published.toLongLong(&ok);
    if (!ok || signature.isEmpty() || !at.isValid())
        return std::nullopt;
    FailedPublication failure;
    if (!published.isEmpty())
        failure.publication.published = UpdateDateTime{microseconds};
    failure.publication.signatureDigest = signature;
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
        user->remove(groupKey);
    } else {
        const auto &published = after->publication.published;
        user->setValue(key(u"publication"),
                       published ? QString::number(published->microsecondsSinceEpoch) : QString());
        user->setValue(key(u"signature"), QString::fromLatin1(after->publication.signatureDigest));
        user->setValue(key(u"reason"), after->reason);
        user->setValue(key(u"at"), after->failedAt.toUTC().toString(Qt::ISODateWithMs));
        user->setValue(key(u"announced"),
                       after->announced ? QStringLiteral("true") : QStringLiteral("false"));
    }
    user->sync();
    if (user->status() != QSettings::NoError)
        qCWarning(lcUpdate).noquote()
            << "the failed publication could not be kept in" << locations.user.path;
}

FailureMemory::FailureMemory(const UpdateSettings &settings)
    : m_locations(settings.updateLocations()), m_pause(settings.failedPublicationPause),
      m_stored(loadFailedPublication(m_locations)), m_now(QDateTime::currentDateTimeUtc())
{
}

Recollection FailureMemory::recall(const PublicationId &offered)
{
    m_offered = offered;
    return ::recall(m_stored, offered, m_now, m_pause);
}

QString FailureMemory::heldBackRecord(const Recollection &recollection) const
{
    // NOLINTNEXTLINE(bugprone-unchecked-optional-access): only a stored record holds back
    return ::heldBackRecord(*m_stored, recollection.retryAt);
}

void FailureMemory::settle(AttemptOutcome outcome, const QString &reason)
{
    if (!m_offered)
        return;
    keepFailedPublication(
        m_locations, m_stored,
        rememberAfter(m_stored, *m_offered, outcome, reason, QDateTime::currentDateTimeUtc()));
}
