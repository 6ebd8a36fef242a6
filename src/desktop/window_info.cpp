/*
 * Checks that frames and scale factors hold finite numbers; negative or zero sizes pass.
 */
#include "desktop/window_info.h"

#include <cmath>

bool isWellFormed(const QRectF &frame)
{
    return std::isfinite(frame.x()) && std::isfinite(frame.y()) && std::isfinite(frame.width()) &&
           std::isfinite(frame.height());
}

bool isWellFormed(const WindowInfo &info)
{
    if (!isWellFormed(info.frame) || !std::isfinite(info.scaleFactor))
        return false;
    // An absent screen passes; a present one fails on a single NaN, even in visibleFrame alone.
    return !info.screen ||
           (isWellFormed(info.screen->frame) && isWellFormed(info.screen->visibleFrame) &&
            std::isfinite(info.screen->scaleFactor));
}
