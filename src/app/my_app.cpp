#include "app/my_app.h"

#include "app/status_tray_icon.h"
#include "desktop/window_debug.h"
#include "desktop/window_size_service.h"
#include "screen/app_icon.h"
#include "screen/color_scheme.h"
#include "screen/home_screen.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLocale>
#include <QPointer>
#include <QSessionManager>
#include <QVBoxLayout>

const QString MyApp::title = QStringLiteral("Ardelo Validator");

std::optional<QRectF> centredWindowFrame(const WindowInfo &info)
{
    if (!isWellFormed(info) || !info.screen)
        return std::nullopt;
    QRectF frame(0, 0, windowWidth, windowHeight);
    frame.moveCenter(info.screen->visibleFrame.center());
    return frame;
}

void centreWindow(WindowSizeService &service, const Result<WindowInfo> &reply,
                  std::function<void()> onPlaced)
{
    const auto frame = reply ? centredWindowFrame(*reply) : std::nullopt;
    if (!reply)
        qCInfo(windowLog) << "window information unavailable, window left in place:"
                          << reply.error();
    else if (!frame)
        qCInfo(windowLog) << "no screen or unexpected window information, window left in place";
    if (!frame) {
        if (onPlaced)
            onPlaced();
        return;
    }
    // A frame the shell refuses leaves the window as it was, which is where it is shown.
    service.setWindowFrame(*frame, [onPlaced = std::move(onPlaced)](const Result<void> &framed) {
        if (!framed)
            qCInfo(windowLog) << "window frame refused, window left in place:" << framed.error();
        if (onPlaced)
            onPlaced();
    });
}

MyApp::MyApp(ControllerFace &controller, WindowSizeService *windowSize)
{
    if (!windowSize)
        windowSize = new WindowSizeService(this);
    windowSize->setWindow(this);

    QGuiApplication::setApplicationDisplayName(title);
    // Wayland shells know a window's icon and menu entry only by this name.
    QGuiApplication::setDesktopFileName(appIconName);
    setWindowIcon(appIcon());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setPalette(paletteFor(lightColorSchemeFromSeed(palette::amber)));

    // Both requests go out before the screen exists, so neither can come after its first frame.
    windowSize->setWindowTitle(title);
    windowSize->getWindowInfo(
        [windowSize, self = QPointer<MyApp>(this)](const Result<WindowInfo> &reply) {
            centreWindow(*windowSize, reply, [self] {
                if (self)
                    self->placed();
            });
        });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_home = new HomeScreen(controller, this);
    layout->addWidget(m_home);

    m_tray = std::make_unique<StatusTrayIcon>(this, &controller);
    // The panel decides when it ends: the window may only go to the tray, and the tray's
    // own windows (its menu, its message) must not end it when they close.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager &) { m_sessionEnding = true; });
    // Ending the panel ("Salir", the session's end) asks every window to close first, and
    // a window that only hides would cancel it.
    qApp->installEventFilter(this);
}

bool MyApp::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::Quit)
        m_quitting = true;
    return QWidget::eventFilter(watched, event);
}

MyApp::~MyApp() = default;

void MyApp::showWhenPlaced()
{
    if (m_placed)
        show();
    else
        m_showWhenPlaced = true;
}

void MyApp::placed()
{
    m_placed = true;
    if (m_showWhenPlaced)
        show();
}

void MyApp::closeEvent(QCloseEvent *event)
{
    if (!m_quitting && !m_sessionEnding && QSystemTrayIcon::isSystemTrayAvailable()) {
        event->ignore();
        hide();
        m_tray->tellStillRunning();
        return;
    }
    event->accept();
    QCoreApplication::quit();
}
