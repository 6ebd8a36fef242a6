#pragma once

// The application root: the window titled "Ardelo Validator", in the amber material theme,
// holding the home screen as its only screen, and the tray icon beside it, both drawing the
// controller that the application made. Creating it sends the start-up requests to the
// window-size service; the window is centred when the shell answers.

#include "base/result.h"
#include "desktop/window_info.h"
#include "screen/home_screen.h"
#include "server/controller_face.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class StatusTrayIcon;
class WindowSizeService;

inline constexpr double windowWidth = 580;
inline constexpr double windowHeight = 460;

// The frame that centres the 580 x 460 window in the usable area of the screen that `info`
// names. Nothing when it names no screen or is not well formed. The position is not
// rounded; an area smaller than the window gives a negative offset.
std::optional<QRectF> centredWindowFrame(const WindowInfo &info);

// Sends "setWindowFrame" for a "getWindowInfo" reply when it can be centred on; any other
// reply, failed or malformed, leaves the window as the shell made it. `onPlaced`, when
// given, runs once the window is where the reply leaves it: after the frame's own reply,
// whatever it says, or at once when no frame is sent.
void centreWindow(WindowSizeService &service, const Result<WindowInfo> &reply,
                  std::function<void()> onPlaced = {});

class MyApp final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MyApp)
public:
    static const QString title;

    // The screen and the tray draw `controller`, which must outlive the root. Uses
    // `windowSize` (which must outlive it too) when given, otherwise a service of its own,
    // and points it at this window.
    explicit MyApp(ControllerFace &controller, WindowSizeService *windowSize = nullptr);

    ~MyApp() override;

    // Shows the window once the shell has answered the start-up requests, so that its first
    // frame is already titled, sized and placed as it stays: a window shown before the
    // replies is mapped at the shell's first size and place and then jumps.
    void showWhenPlaced();

    HomeScreen *homeScreen() const { return m_home; }
    StatusTrayIcon *trayIcon() const { return m_tray.get(); }

protected:
    // While a tray shows the panel, closing the window only hides it there, and the
    // validator stays watched; without one, or when the session ends, the panel ends.
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placed();

    HomeScreen *m_home = nullptr;
    std::unique_ptr<StatusTrayIcon> m_tray;
    bool m_sessionEnding = false;
    bool m_quitting = false;
    bool m_placed = false;
    bool m_showWhenPlaced = false;
};
