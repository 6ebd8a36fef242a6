#include "app/status_tray_icon.h"

#include "app/single_instance.h"
#include "components/app_icon.h"
#include "components/color_scheme.h"
#include "home_screen.h"
#include "utils/server/server_controller.h"

#include <QApplication>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

namespace {

// The mark with a dot in the status pill's colour in its lower right corner, so that the
// state reads at a glance at the tray's small sizes. Drawn at the size the tray asks for,
// when it asks: nothing of it is made before the window's first frame.
class MarkWithStatus final : public QIconEngine
{
public:
    explicit MarkWithStatus(QColor colour) : m_colour(colour) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        appIcon().paint(painter, rect, Qt::AlignCenter, mode, state);
        const qreal side = qMin(rect.width(), rect.height());
        const qreal dot = side * 0.45;
        const QRectF where(rect.right() + 1 - dot, rect.bottom() + 1 - dot, dot, dot);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(palette::black, qMax(1.0, side / 16.0)));
        painter->setBrush(m_colour);
        painter->drawEllipse(where.adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap drawn(size);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return drawn;
    }

    QIconEngine *clone() const override { return new MarkWithStatus(m_colour); }

private:
    QColor m_colour;
};

QIcon markWithStatus(const QColor &colour)
{
    return QIcon(new MarkWithStatus(colour));
}

} // namespace

StatusTrayIcon::StatusTrayIcon(QWidget *window, ServerController *controller)
    : m_window(window), m_controller(controller), m_menu(std::make_unique<QMenu>()),
      m_icon(std::make_unique<QSystemTrayIcon>()),
      m_runningIcon(markWithStatus(palette::statusGreen)),
      m_stoppedIcon(markWithStatus(palette::materialRed))
{
    m_menu->addAction(QStringLiteral("Abrir"), this, [this] {
        if (m_window)
            bringWindowToFront(m_window);
    });
    m_power = m_menu->addAction(QString(), this, [this] {
        if (m_controller)
            m_controller->pressPower();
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
    connect(controller, &ServerController::flagsChanged, this,
            [this](bool running, bool busy) { show(running, busy); });
    show(controller->running(), controller->busy());
    // Shown whether or not a tray runs now: the desktop's tray may come up after the panel
    // at login, and the icon appears in it then.
    m_icon->show();
}

StatusTrayIcon::~StatusTrayIcon() = default;

void StatusTrayIcon::show(bool running, bool busy)
{
    m_icon->setIcon(running ? m_runningIcon : m_stoppedIcon);
    m_icon->setToolTip(validatorStatusText(running));
    m_power->setText(running ? QStringLiteral("Detener validador")
                             : QStringLiteral("Iniciar validador"));
    // The overlay holds every control of the window while it shows; the menu too (and the
    // controller refuses the press then).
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
