#pragma once

// The application root: the window titled "Ardelo Validator", in the amber material theme,
// holding the home screen as its only screen. Creating it sends the start-up requests to
// the window-size service; the window is centred when the shell answers.

#include "home_screen.h"

#include <QVariant>
#include <QWidget>

#include <optional>

namespace platform {
class WindowSizeService;
struct WindowSizeReply;
} // namespace platform

inline constexpr double windowWidth = 580;
inline constexpr double windowHeight = 460;

// The frame [left, top, width, height] that centres the 580 x 460 window in the usable area
// of the screen that `windowInfo` (a "getWindowInfo" reply) names. Nothing when the reply
// has no screen or is not shaped as a window information map: each of its frame and number
// members must be there with its type, doubles and not integers, frames of at least four.
// The position is not rounded; an area smaller than the window gives a negative offset.
std::optional<QVariantList> centredWindowFrame(const QVariant &windowInfo);

// Sends "setWindowFrame" for a "getWindowInfo" reply when it can be centred on; any other
// reply, failed or malformed, leaves the window as the shell made it.
void centreWindow(platform::WindowSizeService &service, const platform::WindowSizeReply &reply);

class MyApp final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MyApp)
public:
    static const QString title;

    // Uses `windowSize` (which must outlive the root) when given, otherwise a service of its
    // own, and points it at this window. The home screen drives the server through `control`.
    explicit MyApp(platform::WindowSizeService *windowSize = nullptr,
                   ServerControl control = ServerControl::real());

    HomeScreen *homeScreen() const { return _home; }

private:
    HomeScreen *_home = nullptr;
};
