#pragma once

// What the desktop shell tells about the panel's window and the screen that holds it, as
// the window-size service hands it over. Frames are in the toolkit's logical pixels.

#include <QRectF>

#include <optional>

struct ScreenInfo
{
    QRectF frame;
    // The usable area: the screen without task bars and the like.
    QRectF visibleFrame;
    double scaleFactor = 1;
};

struct WindowInfo
{
    // Nothing when the system reports no screen.
    std::optional<ScreenInfo> screen;
    QRectF frame;
    double scaleFactor = 1;
};

// Every number finite: a frame of infinities or NaN would carry through to a window frame
// that no shell can honour. The one check of the shell's numbers, for both directions.
bool isWellFormed(const QRectF &frame);
bool isWellFormed(const WindowInfo &info);
