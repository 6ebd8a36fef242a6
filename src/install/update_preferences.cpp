#include "install/update_preferences.h"

#include "ardelo_config.h"
#include "validator/server_debug.h"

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

// QSettings hands a value over in the kind it was stored in: from a file a text, or a list
// where the text holds a comma; from the registry a text, a list (REG_MULTI_SZ) or a number
// (REG_DWORD, REG_QWORD). Only a text and, where a number is meant, a number are read: a
// list's first item, or a number taken for a window, would be a guess.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

QString describeValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList)
        return QStringLiteral("a list (%1)").arg(value.toStringList().join(QStringLiteral(", ")));
    if (isNumber(value))
        return QStringLiteral("the number %1").arg(value.toString());
    if (!value.isValid())
        return QStringLiteral("no value");
    return QStringLiteral("a value of kind %1").arg(QString::fromLatin1(value.metaType().name()));
}

void ignoreBadValue(const platform::SettingsLocation &location, QStringView key,
                    const QVariant &value, const QString &expected)
{
    qCWarning(lcUpdate).noquote() << "ignored the setting" << key << "=" << describeValue(value)
                                  << "of" << describe(location) << "- it must be" << expected;
}

std::optional<QString> readText(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString().trimmed();
}

// A number, or a text that reads as one: a file holds nothing but texts.
std::optional<double> readNumber(const QVariant &value)
{
    if (isNumber(value))
        return value.toDouble();
    const auto text = readText(value);
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double number = text->toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

// More than ten years is no interval but a typing slip; it would overflow the clock.
constexpr double longestHours = 24.0 * 3660;

std::optional<double> readHours(const QVariant &value, double shortest, bool zeroAllowed)
{
    const auto hours = readNumber(value);
    if (!hours || !std::isfinite(*hours) || *hours < 0 || *hours < shortest ||
        (*hours == 0 && !zeroAllowed) || *hours > longestHours)
        return std::nullopt;
    return hours;
}

QString hoursRange(double shortest, bool zeroAllowed)
{
    if (shortest > 0 || zeroAllowed)
        return QStringLiteral("a number of hours from %1 to %2").arg(shortest).arg(longestHours);
    return QStringLiteral("a number of hours above 0, up to %1").arg(longestHours);
}

std::optional<bool> readBool(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (isNumber(value)) {
        const double number = value.toDouble();
        if (number == 0 || number == 1)
            return number == 1;
        return std::nullopt;
    }
    const auto text = readText(value);
    if (!text)
        return std::nullopt;
    const QString lower = text->toLower();
    if (lower == u"true" || lower == u"1")
        return true;
    if (lower == u"false" || lower == u"0")
        return false;
    return std::nullopt;
}

std::chrono::milliseconds fromHours(double hours)
{
    return std::chrono::milliseconds(std::llround(hours * 3600.0 * 1000.0));
}

double toHours(std::chrono::milliseconds interval)
{
    return double(interval.count()) / (3600.0 * 1000.0);
}

// Applies, in order, each layer's readable value of `key` with `apply`, which says whether
// it could read it; one it could not is warned about as not being `expected`.
template <typename Apply>
void layered(const QList<std::pair<platform::SettingsLocation, QSettings *>> &layers,
             QStringView key, const QString &expected, Apply apply)
{
    for (const auto &[location, settings] : layers) {
        const QString name = key.toString();
        if (!settings->contains(name))
            continue;
        const QVariant value = settings->value(name);
        if (!apply(value))
            ignoreBadValue(location, key, value, expected);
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

std::chrono::milliseconds shortestCheckIntervalFromBuild()
{
    return fromHours(double(ARDELO_CHECK_HOURS_MIN));
}

UpdatePreferences readUpdatePreferences(const UpdateSettingsLocations &locations,
                                        std::chrono::milliseconds shortestCheckInterval)
{
    const auto user = open(locations.user);
    const auto policy = open(locations.policy);
    // The user's first, the policy's over them: a policy value that cannot be read leaves
    // the user's in force, as browsers treat an invalid policy.
    const QList<std::pair<platform::SettingsLocation, QSettings *>> layers{
        {locations.user, user.get()}, {locations.policy, policy.get()}};

    UpdatePreferences preferences;
    const double shortestCheck = toHours(shortestCheckInterval);
    layered(layers, update_keys::checkHours, hoursRange(shortestCheck, false),
            [&](const QVariant &value) {
                const auto hours = readHours(value, shortestCheck, false);
                if (hours)
                    preferences.checkInterval = fromHours(*hours);
                return hours.has_value();
            });
    layered(layers, update_keys::rolloutHours, hoursRange(0, true), [&](const QVariant &value) {
        const auto hours = readHours(value, 0, true);
        if (hours)
            preferences.rolloutSpread = fromHours(*hours);
        return hours.has_value();
    });
    // Only an empty text means at once: a list read as empty would switch the window off.
    layered(layers, update_keys::window, QStringLiteral("HH:MM-HH:MM, or empty"),
            [&](const QVariant &value) {
                const auto text = readText(value);
                if (!text)
                    return false;
                if (text->isEmpty()) {
                    preferences.window.reset();
                    return true;
                }
                const auto window = parseMaintenanceWindow(*text);
                if (window)
                    preferences.window = window;
                return window.has_value();
            });
    layered(layers, update_keys::automatic, QStringLiteral("true or false"),
            [&](const QVariant &value) {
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
