#pragma once

// A real system tray for the panel's icon, and what it shows of it. On X: a private X server
// of the suite's own (made before the application, which connects to it as it is made) with
// Debian's trayer as the tray host, which embeds Qt's own window for the icon. On Windows
// (under Wine): the shell's tray of the suite's Wine prefix, which draws the icon, its
// tooltip and its balloons in windows of the shell's process.

#include <QApplication>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QToolTip>
#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace fixture {

#ifdef Q_OS_WIN

namespace detail {

struct ShellSearch
{
    const wchar_t *className;
    LONG styleMask;  // the bits of the window's style looked at
    LONG styleValue; // what they must be
    HWND found = nullptr;
};

// Whether `window` is a visible one of another process, of the class searched for.
inline bool matches(HWND window, const ShellSearch &search)
{
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[64] = {};
    GetClassNameW(window, name, 63);
    return process != GetCurrentProcessId() && IsWindowVisible(window) &&
           wcscmp(name, search.className) == 0 &&
           (GetWindowLongW(window, GWL_STYLE) & search.styleMask) == search.styleValue;
}

// The first visible window of the class `className` of another process (the shell's), at
// the top or inside another, whose style has the bits of `styleMask` set as in `styleValue`.
inline HWND shellWindow(const wchar_t *className, LONG styleMask = 0, LONG styleValue = 0)
{
    ShellSearch search{className, styleMask, styleValue};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto *search = reinterpret_cast<ShellSearch *>(context);
            if (matches(window, *search))
                search->found = window;
            else if (IsWindowVisible(window))
                EnumChildWindows(
                    window,
                    [](HWND child, LPARAM context) -> BOOL {
                        auto *search = reinterpret_cast<ShellSearch *>(context);
                        if (matches(child, *search))
                            search->found = child;
                        return search->found ? FALSE : TRUE;
                    },
                    context);
            return search->found ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Wine's window for the one icon of the suite's prefix.
inline HWND iconWindow()
{
    return shellWindow(L"__winex11_tray_icon");
}

// The shell's tooltip for the icon, or its balloon (a tooltip window of balloon style).
inline HWND toolTipWindow(bool balloon)
{
    // TTS_BALLOON, of commctrl.h.
    constexpr LONG balloonStyle = 0x40;
    return shellWindow(L"tooltips_class32", balloonStyle, balloon ? balloonStyle : 0);
}

inline QPoint centreOf(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return QPoint((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
}

} // namespace detail

class TrayHost
{
public:
    // The shell's tray is the prefix's own, up whenever the prefix is.
    static void prepareDisplay() {}
    static void endDisplay() {}
    void start() {}
    void stop() {}
    // The shell's tray cannot be taken away from a running prefix.
    static bool canBeTakenAway() { return false; }
    // The shell shows the icon's tooltip without a word to the icon's owner.
    static bool tellsOfToolTips() { return false; }

    // What the tray draws for the panel's icon; a null image while it shows none.
    QImage shownIcon() const
    {
        HWND window = detail::iconWindow();
        if (!window)
            return {};
        RECT rect{};
        GetWindowRect(window, &rect);
        return QGuiApplication::primaryScreen()
            ->grabWindow(0, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top)
            .toImage();
    }

    // A click on the icon, by the pointer.
    void clickIcon()
    {
        pointAt(detail::iconWindow());
        INPUT inputs[2] = {};
        inputs[0].type = inputs[1].type = INPUT_MOUSE;
        inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(2, inputs, sizeof(INPUT));
        endToolTip();
    }

    // The pointer rests on the icon, where the tray shows its tooltip.
    void askForToolTip() { pointAt(detail::iconWindow()); }
    // Whether the tray shows the icon's tooltip, whose text, in the shell's process, cannot
    // be read from here.
    bool toolTipShows(const QString &) const { return detail::toolTipWindow(false); }
    // The pointer goes away from the icon, which ends its tooltip.
    void endToolTip()
    {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        SetCursorPos(screen.right() - 5, screen.bottom() - 5);
    }

    // Whether the tray shows a balloon; its text, in the shell's process, cannot be read.
    bool balloonShows(const QString &) const { return detail::toolTipWindow(true); }
    bool balloonGone() const { return !detail::toolTipWindow(true); }
    // The shell's balloon ends by itself, when its time is up.
    void closeBalloon() {}

private:
    static void pointAt(HWND window)
    {
        if (!window)
            return;
        const QPoint centre = detail::centreOf(window);
        SetCursorPos(centre.x(), centre.y());
    }
};

#else

namespace detail {

// The visible window of the class named `className` that Qt made for the tray.
inline QWidget *trayWindow(const char *className)
{
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (widget->inherits(className) && widget->isVisible())
            return widget;
    return nullptr;
}

inline QProcess &displayServer()
{
    static QProcess server;
    return server;
}

inline const QString &display()
{
    static const QString name = u":71"_qs;
    return name;
}

} // namespace detail

class TrayHost
{
public:
    // The X server, before the application.
    static void prepareDisplay()
    {
        QProcess &xvfb = detail::displayServer();
        xvfb.start(u"Xvfb"_qs,
                   {detail::display(), u"-nolock"_qs, u"-screen"_qs, u"0"_qs, u"1280x1024x24"_qs});
        if (!xvfb.waitForStarted())
            qFatal("Xvfb is installed by scripts/install-deps.sh");
        const QString socket = u"/tmp/.X11-unix/X"_qs + detail::display().mid(1);
        for (int tries = 0; tries < 200 && !QFile::exists(socket); ++tries)
            QThread::msleep(50);
        qputenv("DISPLAY", detail::display().toLatin1());
        qputenv("QT_QPA_PLATFORM", "xcb");
        // The tray is found on the X server itself, not over a session bus.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    static void endDisplay()
    {
        detail::displayServer().kill();
        detail::displayServer().waitForFinished();
    }

    void start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_qs, detail::display());
        m_tray.setProcessEnvironment(environment);
        m_tray.start(u"trayer"_qs, {u"--edge"_qs, u"top"_qs, u"--align"_qs, u"right"_qs});
        QVERIFY2(m_tray.waitForStarted(), "trayer is installed by scripts/install-deps.sh");
    }
    void stop()
    {
        m_tray.kill();
        m_tray.waitForFinished();
    }
    static bool canBeTakenAway() { return true; }
    // Qt's window for the icon is asked for the tooltip, which Qt draws.
    static bool tellsOfToolTips() { return true; }

    QImage shownIcon() const
    {
        QWidget *icon = detail::trayWindow("QSystemTrayIconSys");
        return icon ? icon->grab().toImage() : QImage();
    }

    void clickIcon()
    {
        if (QWidget *icon = detail::trayWindow("QSystemTrayIconSys"))
            QTest::mouseClick(icon, Qt::LeftButton);
    }

    // The tray asks Qt's window for the tooltip as the pointer rests on it.
    void askForToolTip()
    {
        if (QWidget *icon = detail::trayWindow("QSystemTrayIconSys")) {
            QHelpEvent ask(QEvent::ToolTip, QPoint(2, 2), icon->mapToGlobal(QPoint(2, 2)));
            QApplication::sendEvent(icon, &ask);
        }
    }
    bool toolTipShows(const QString &text) const
    {
        return QToolTip::isVisible() && QToolTip::text() == text;
    }
    void endToolTip() { QToolTip::hideText(); }

    bool balloonShows(const QString &text) const
    {
        QWidget *balloon = detail::trayWindow("QBalloonTip");
        if (!balloon)
            return false;
        for (const QLabel *label : balloon->findChildren<QLabel *>())
            if (label->text() == text)
                return true;
        return false;
    }
    bool balloonGone() const { return !detail::trayWindow("QBalloonTip"); }
    void closeBalloon()
    {
        if (QWidget *balloon = detail::trayWindow("QBalloonTip"))
            balloon->close();
    }

private:
    QProcess m_tray;
};

#endif

// How many pixels of `image` are about `colour`: the tray's picture of the icon shows its
// status dot in the colour of the validator's state.
inline int pixelsNear(const QImage &image, const QColor &colour)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qAbs(pixel.red() - colour.red()) <= 24 &&
                qAbs(pixel.green() - colour.green()) <= 24 &&
                qAbs(pixel.blue() - colour.blue()) <= 24)
                ++count;
        }
    return count;
}

} // namespace fixture
