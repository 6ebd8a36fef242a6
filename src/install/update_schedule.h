#pragma once

#include "install/update_preferences.h"

#include <QDateTime>

#include <chrono>
#include <optional>

// When a panel looks at the update service and when it takes a publication in the
// background: plain functions of times and draws, so that the product and the fleet bench
// run the same rules and the tests can walk them as tables. Times keep the zone they come
// in: the product hands in local times, since the window is local.
namespace update_schedule {

// How far a check interval strays either way, so that panels started together drift apart.
inline constexpr double checkJitter = 0.10;

// The next look at the service: `interval` after `lastCheck`, stretched or shrunk by up to
// a tenth as `draw` (in [0, 1)) says: 0 is the earliest, 0.5 the interval itself.
QDateTime nextCheckAt(const QDateTime &lastCheck, std::chrono::milliseconds interval, double draw);

// From when a panel with the rollout draw `draw` (in [0, 1)) may take the publication dated
// `published` in the background: `draw` of `spread` after it.
QDateTime rolloutAt(const QDateTime &published, double draw, std::chrono::milliseconds spread);

// When a panel that has seen the publication dated `published` at `now` fetches it in the
// background: at the moment its rollout draw allows, not at the next check after it, since
// the checks of panels started together stay in step for days and would fetch in bursts.
// Where that moment has passed already (the panel learns of the publication late), at a
// moment drawn by `lateDraw` (in [0, 1)) within the shorter of `checkInterval` and `spread`
// from now, so that a burst of checks that learn of it together does not fetch together.
QDateTime fetchAt(const QDateTime &published, double draw, std::chrono::milliseconds spread,
                  const QDateTime &now, double lateDraw, std::chrono::milliseconds checkInterval);

// Whether the time of day of `moment` lies inside `window` (its start included, its end not).
bool insideWindow(const MaintenanceWindow &window, const QDateTime &moment);

// The first moment at or after `moment` inside `window`: `moment` itself when it is inside,
// else the window's next start.
QDateTime nextWindowMoment(const MaintenanceWindow &window, const QDateTime &moment);

// When a build published at `published` and already fetched may be swapped in, for a panel
// with `draw` and `preferences`, seen at `now`: once the rollout allows it, and inside the
// window (at once without one), at the swap's own place in it, `placeDraw` (in [0, 1)) of the
// way through, on the first night that still has that place to come. Never before `now`. At
// the window's opening, a fleet that waited for the same night would restart together, each
// start asking the service, and count its next checks from that same moment.
QDateTime swapAt(const QDateTime &published, double draw, const UpdatePreferences &preferences,
                 const QDateTime &now, double placeDraw);

} // namespace update_schedule
