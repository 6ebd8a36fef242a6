#pragma once

// The panel in the system tray: the validator's state in the icon and its tooltip, and a
// menu to open the window, start or stop the validator, and leave. A second view of the
// controller that the window's screen draws, with its supervision's wait before the next
// try and how far a build fetched in the background has come. Fed by the same change
// signals, it owns none of the validator's state; what it keeps is its own: the figures of
// that fetch as last shown, whether the operator has been told the panel went to the tray,
// and where its tooltip stands while it counts down.

#include "base/notifier.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <optional>

class ControllerFace;
class QAction;
class QMenu;
class QWidget;

class StatusTrayIcon final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(StatusTrayIcon)
public:
    // `window` is what "Abrir" and a click on the icon show; `controller` is the
    // validator's, which the window's screen draws too.
    StatusTrayIcon(QWidget *window, ControllerFace *controller);
    ~StatusTrayIcon() override;

    // Once per run, when the window has gone to the tray: where the panel went.
    void tellStillRunning();
    // Whether that has been told in this run, so that it is not told again.
    bool toldStillRunning() const { return m_told; }
    // Where a system service runs the validator and the panel only mirrors it, nobody may
    // ever open the window: then the notices also show as the tray's balloons while the
    // window is hidden.
    void setNoticesAsBalloons(bool on) { m_noticesAsBalloons = on; }

    QSystemTrayIcon *icon() const { return m_icon.get(); }
    QMenu *menu() const { return m_menu.get(); }
    // Whether the tooltip's count to the next try is kept up to date once a second: only
    // during a wait, while the window or the tooltip shows (or, where the tray does not
    // tell when its tooltip shows, all through the wait).
    bool isCountingDown() const { return m_countdown.isActive(); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show();
    void showToolTip();
    QString toolTipText() const;
    void countDown();
    void scheduleCount();
    // The tooltip's text anew, and the tooltip too where it is drawn already.
    void redrawToolTip();
    void tellNotice(NoticeKind kind, const QString &text);

    QPointer<QWidget> m_window;
    QPointer<ControllerFace> m_controller;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QAction *m_power = nullptr;
    QIcon m_runningIcon;
    QIcon m_stoppedIcon;
    bool m_told = false;
    bool m_noticesAsBalloons = false;
    QTimer m_countdown;
    bool m_tipAsked = false; // the tooltip was asked for and may still show
    QPoint m_tipAt;
    // How far the background fetch under way has come, in the figures the tooltip shows:
    // the whole percent, or the received size when no size was announced.
    std::optional<QString> m_fetched;
};
