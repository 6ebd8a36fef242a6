#pragma once

// The panel in the system tray: the validator's state in the icon and its tooltip, and a
// menu to open the window, start or stop the validator, and leave. A second view of the
// controller that the window's screen draws: fed by the same change signal, it keeps no
// state of its own.

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <memory>

class ServerController;
class QAction;
class QMenu;
class QWidget;

class StatusTrayIcon final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusTrayIcon)
public:
    // `window` is what "Abrir" and a click on the icon show; `controller` is the
    // validator's, whose screen is inside it.
    StatusTrayIcon(QWidget *window, ServerController *controller);
    ~StatusTrayIcon() override;

    // Once per run, when the window has gone to the tray: where the panel went.
    void tellStillRunning();

    QSystemTrayIcon *icon() const { return m_icon.get(); }
    QMenu *menu() const { return m_menu.get(); }

private:
    void show(bool running, bool busy);

    QPointer<QWidget> m_window;
    QPointer<ServerController> m_controller;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QAction *m_power = nullptr;
    QIcon m_runningIcon;
    QIcon m_stoppedIcon;
    bool m_told = false;
};
