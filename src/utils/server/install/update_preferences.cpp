#include "utils/server/install/update_preferences.h"

#include "utils/server/server_log.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>

#include <cmath>
#include <memory>

namespace {

std::unique_ptr<QSettings> open(const platform::SettingsLocation &location)
{
    auto settings = std::make_unique<QSettings>(location.path, location.format);
    // The layers are put together here, in one order; QSettings' own fallbacks would add
    // the system's files beneath the user's.
    settings->setFallbacksEnabled(false);
    return settings;
}

QString describe(const platform::SettingsLocation &location)
{
    return location.path;
}

void ignoreBadValue(const platform::SettingsLocation &location, QStringView key,
                    const QVariant &value)
{
    qCWarning(lcUpdate).noquote() << "ignored the setting" << key << "=" << value.toString() << "of"
                                  << describe(location) << "which cannot be read: it is ignored";
}

std::optional<double> readHours(const QVariant &value, bool zeroAllowed)
{
    bool ok = false;
    const double hours = value.toString().trimmed().toDouble(&ok);
    // More than ten years is no interval but a typing slip; it would overflow the clock.
    if (!ok || !std::isfinite(hours) || hours < 0 || (hours == 0 && !zeroAllowed) ||
        hours > 24.0 * 3660)
        return std::nullopt;
    return hours;
}

std::optional<bool> readBool(const QVariant &value)
{
    const QString text = value.toString().trimmed().toLower();
    if (text == u"true" || text == u"1")
        return true;
    if (text == u"false" || text == u"0")
        return false;
    return std::nullopt;
}

std::chrono::milliseconds fromHours(double hours)
{
    return std::chrono::milliseconds(std::llround(hours * 3600.0 * 1000.0));
}

// Applies, in order, each layer's readable value of `key` with `apply`, which says whether
// it could read it.
template <typename Apply>
void layered(const QList<std::pair<platform::SettingsLocation, QSettings *>> &layers,
             QStringView key, Apply apply)
{
    for (const auto &[location, settings] : layers) {
        const QString name = key.toString();
        if (!settings->contains(name))
            continue;
        const QVariant value = settings->value(name);
        if (!apply(value))
            ignoreBadValue(location, key, value);
    }
}

} // namespace

std::optional<MaintenanceWindow> parseMaintenanceWindow(QStringView text)
{
    static const QRegularExpression form(
        QStringLiteral("^\\s*([01][0-9]|2[0-3]):([0-5][0-9])\\s*-\\s*([01][0-9]|2[0-3]):([0-5]["
                       "0-9])\\s*$"));
    const auto match = form.match(text.toString());
    if (!match.hasMatch())
        return std::nullopt;
    const auto number = [&match](int group) { return match.capturedView(group).toInt(); };
    const MaintenanceWindow window{QTime(number(1), number(2)), QTime(number(3), number(4))};
    if (window.start == window.end)
        return std::nullopt;
    return window;
}

UpdateSettingsLocations UpdateSettingsLocations::forThisMachine()
{
    return {platform::userSettingsLocation(), platform::policySettingsLocation()};
}

UpdatePreferences readUpdatePreferences(const UpdateSettingsLocations &locations)
{
    const auto user = open(locations.user);
    const auto policy = open(locations.policy);
    // The user's first, the policy's over them.
    const QList<std::pair<platform::SettingsLocation, QSettings *>> layers{
        {locations.user, user.get()}, {locations.policy, policy.get()}};

    UpdatePreferences preferences;
    layered(layers, update_keys::checkHours, [&](const QVariant &value) {
        const auto hours = readHours(value, false);
        if (hours)
            preferences.checkInterval = fromHours(*hours);
        return hours.has_value();
    });
    layered(layers, update_keys::rolloutHours, [&](const QVariant &value) {
        const auto hours = readHours(value, true);
        if (hours)
            preferences.rolloutSpread = fromHours(*hours);
        return hours.has_value();
    });
    layered(layers, update_keys::window, [&](const QVariant &value) {
        const QString text = value.toString().trimmed();
        if (text.isEmpty()) {
            preferences.window.reset();
            return true;
        }
        const auto window = parseMaintenanceWindow(text);
        if (window)
            preferences.window = window;
        return window.has_value();
    });
    layered(layers, update_keys::automatic, [&](const QVariant &value) {
        const auto on = readBool(value);
        if (on)
            preferences.automatic = *on;
        return on.has_value();
    });
    return preferences;
}

double rolloutDraw(const UpdateSettingsLocations &locations)
{
    const auto user = open(locations.user);
    const QString key = update_keys::rolloutDraw.toString();
    bool ok = false;
    const double kept = user->value(key).toString().toDouble(&ok);
    if (ok && kept >= 0 && kept < 1)
        return kept;
    const double draw = QRandomGenerator::global()->generateDouble();
    // Kept as text, so that it reads back the same from a file and from the registry.
    user->setValue(key, QString::number(draw, 'g', 17));
    user->sync();
    if (user->status() != QSettings::NoError)
        qCWarning(lcUpdate).noquote()
            << "the rollout draw could not be kept in" << describe(locations.user);
    return draw;
}
