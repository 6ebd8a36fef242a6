#include "status_tray_icon.h"

#include "components/app_icon.h"
#include "components/color_scheme.h"
#include "home_screen.h"
#include "single_instance.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

namespace {

const QString runningText = QStringLiteral("Validador activo");
const QString stoppedText = QStringLiteral("Validador detenido");

// The mark with a dot in the status pill's colour in its lower right corner, so that the
// state reads at a glance at the tray's small sizes.
QIcon markWithStatus(const QColor &colour)
{
    QIcon icon;
    const QIcon mark = appIcon();
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap = mark.pixmap(size, size);
        if (pixmap.isNull()) {
            pixmap = QPixmap(size, size);
            pixmap.fill(Qt::transparent);
        }
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal dot = size * 0.45;
        const QRectF where(size - dot, size - dot, dot, dot);
        painter.setPen(QPen(palette::black, qMax(1.0, size / 16.0)));
        painter.setBrush(colour);
        painter.drawEllipse(where.adjusted(0.5, 0.5, -0.5, -0.5));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

StatusTrayIcon::StatusTrayIcon(QWidget *window, HomeScreen *screen)
    : m_window(window), m_screen(screen), m_menu(std::make_unique<QMenu>()),
      m_icon(std::make_unique<QSystemTrayIcon>()),
      m_runningIcon(markWithStatus(palette::statusGreen)),
      m_stoppedIcon(markWithStatus(palette::materialRed))
{
    m_menu->addAction(QStringLiteral("Abrir"), this, [this] {
        if (m_window)
            bringWindowToFront(m_window);
    });
    m_power = m_menu->addAction(QString(), this, [this] {
        if (m_screen && !m_screen->busy())
            m_screen->pressPower();
    });
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("Salir"), qApp, &QCoreApplication::quit);
    m_icon->setContextMenu(m_menu.get());

    connect(
        m_icon.get(), &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) {
            if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) &&
                m_window)
                bringWindowToFront(m_window);
        });
    connect(screen, &HomeScreen::flagsChanged, this,
            [this](bool running, bool busy) { show(running, busy); });
    show(screen->running(), screen->busy());
    // Shown whether or not a tray runs now: the desktop's tray may come up after the panel
    // at login, and the icon appears in it then.
    m_icon->show();
}

StatusTrayIcon::~StatusTrayIcon() = default;

void StatusTrayIcon::show(bool running, bool busy)
{
    m_icon->setIcon(running ? m_runningIcon : m_stoppedIcon);
    m_icon->setToolTip(running ? runningText : stoppedText);
    m_power->setText(running ? QStringLiteral("Detener validador")
                             : QStringLiteral("Iniciar validador"));
    // The overlay holds every control of the window while it shows; the menu too.
    m_power->setEnabled(!busy);
}

void StatusTrayIcon::tellStillRunning()
{
    if (m_told)
        return;
    m_told = true;
    m_icon->showMessage(QStringLiteral("Ardelo Validator"),
                        QStringLiteral("Ardelo Validator sigue en ejecución en la bandeja del "
                                       "sistema"),
                        QSystemTrayIcon::Information);
}
