#include "install/update_schedule.h"

#include <algorithm>
#include <cmath>

namespace update_schedule {

QDateTime nextCheckAt(const QDateTime &lastCheck, std::chrono::milliseconds interval, double draw)
{
    const double factor = 1.0 - checkJitter + 2.0 * checkJitter * draw;
    return lastCheck.addMSecs(std::llround(double(interval.count()) * factor));
}

QDateTime rolloutAt(const QDateTime &published, double draw, std::chrono::milliseconds spread)
{
    return published.addMSecs(std::llround(double(spread.count()) * draw));
}

QDateTime fetchAt(const QDateTime &published, double draw, std::chrono::milliseconds spread,
                  const QDateTime &now, double lateDraw, std::chrono::milliseconds checkInterval)
{
    // Counted on from `now`, so that the result keeps the zone of `now`.
    const qint64 wait = now.msecsTo(rolloutAt(published, draw, spread));
    if (wait > 0)
        return now.addMSecs(wait);
    const qint64 catchUp = std::min(checkInterval, spread).count();
    return now.addMSecs(std::llround(double(catchUp) * lateDraw));
}

bool insideWindow(const MaintenanceWindow &window, const QDateTime &moment)
{
    const QTime time = moment.time();
    if (window.start < window.end)
        return time >= window.start && time < window.end;
    // Across midnight: the evening's part or the morning's.
    return time >= window.start || time < window.end;
}

namespace {

// The window's opening on `day`, in the zone of `moment`.
QDateTime openingOn(const MaintenanceWindow &window, const QDateTime &moment, const QDate &day)
{
    QDateTime start = moment;
    start.setDate(day);
    start.setTime(window.start);
    // A start that a change of the clocks skips opens as the clocks go on.
    if (!start.isValid()) {
        start = moment;
        start.setDate(day);
        start.setTime(QTime(0, 0));
        start = start.addMSecs(window.start.msecsSinceStartOfDay());
    }
    return start;
}

// The window's first opening at or after `moment`.
QDateTime nextOpening(const MaintenanceWindow &window, const QDateTime &moment)
{
    const QDateTime today = openingOn(window, moment, moment.date());
    return today >= moment ? today : openingOn(window, moment, moment.date().addDays(1));
}

} // namespace

QDateTime nextWindowMoment(const MaintenanceWindow &window, const QDateTime &moment)
{
    return insideWindow(window, moment) ? moment : nextOpening(window, moment);
}

QDateTime swapAt(const QDateTime &published, double draw, const UpdatePreferences &preferences,
                 const QDateTime &now, double placeDraw)
{
    // Counted on from `now`, so that the window is read in the zone of `now`.
    const qint64 wait = now.msecsTo(rolloutAt(published, draw, preferences.rolloutSpread));
    QDateTime allowed = now.addMSecs(wait > 0 ? wait : 0);
    if (!preferences.window)
        return allowed;
    // The swap's own place in the window, on the first night that has it still to come.
    // Placed in what is left of tonight's window instead, the swaps of the panels that
    // fetched within it would crowd towards its end.
    const MaintenanceWindow &window = *preferences.window;
    constexpr qint64 day = 24 * 3600 * 1000;
    // A window never starts where it ends; one across midnight ends the next day.
    const qint64 length = (window.start.msecsTo(window.end) + day) % day;
    const auto place = static_cast<qint64>(std::floor(double(length) * placeDraw));
    return nextOpening(window, allowed.addMSecs(-place)).addMSecs(place);
}

} // namespace update_schedule
