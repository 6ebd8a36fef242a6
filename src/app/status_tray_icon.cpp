#include "app/status_tray_icon.h"

#include "app/single_instance.h"
#include "platform/platform.h"
#include "screen/app_icon.h"
#include "screen/color_scheme.h"
#include "server/controller_face.h"
#include "server/status_texts.h"

#include <QApplication>
#include <QHelpEvent>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QToolTip>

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

StatusTrayIcon::StatusTrayIcon(QWidget *window, ControllerFace *controller)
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
    connect(controller, &ControllerFace::flagsChanged, this, [this] { show(); });
    connect(controller, &ControllerFace::reachableChanged, this, [this] { show(); });
    connect(controller, &ControllerFace::noticeRaised, this, &StatusTrayIcon::tellNotice);
    connect(controller, &ControllerFace::supervisionChanged, this, [this] {
        show();
        scheduleCount();
    });
    // A fetch beside the running validator shows nothing in the window: the tooltip tells
    // how far it has come. No timer: it follows the pieces as they arrive, and is set only
    // when the figures it shows change, so most pieces change nothing.
    connect(controller, &ControllerFace::backgroundFetchProgressed, this,
            [this](const DownloadProgress &progress) {
                const QString figures = fetchedFiguresText(progress);
                if (m_fetched == figures)
                    return;
                m_fetched = figures;
                redrawToolTip();
            });
    connect(controller, &ControllerFace::backgroundUpdateChanged, this,
            [this](BackgroundUpdater::State state) {
                if (state == BackgroundUpdater::State::Fetching || !m_fetched)
                    return;
                m_fetched.reset();
                redrawToolTip();
            });
    // The count is kept up to date only while someone can read it: while the window or the
    // tooltip shows, or, where the tray does not tell when its tooltip shows, while a wait
    // lasts (one change of the text a second).
    m_countdown.setSingleShot(true);
    m_countdown.setTimerType(Qt::PreciseTimer);
    connect(&m_countdown, &QTimer::timeout, this, &StatusTrayIcon::countDown);
    if (m_window)
        m_window->installEventFilter(this);
    m_icon->installEventFilter(this);
    show();
    // Shown whether or not a tray runs now: the desktop's tray may come up after the panel
    // at login, and the icon appears in it then.
    m_icon->show();
}

StatusTrayIcon::~StatusTrayIcon() = default;

bool StatusTrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_icon.get() && event->type() == QEvent::ToolTip) {
        // Asked for before it is drawn: it shows the time left now, and counts on.
        m_tipAsked = true;
        m_tipAt = static_cast<QHelpEvent *>(event)->globalPos();
        showToolTip();
        scheduleCount();
    } else if (watched == m_window &&
               (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        showToolTip();
        scheduleCount();
    }
    return QObject::eventFilter(watched, event);
}

QString StatusTrayIcon::toolTipText() const
{
    if (m_controller && !m_controller->reachable())
        return serviceUnavailableText();
    if (m_controller && m_controller->running())
        return m_fetched ? QStringLiteral("%1 · descargando actualización %2")
                               .arg(validatorStatusText(true), *m_fetched)
                         : validatorStatusText(true);
    const auto left = m_controller ? m_controller->restartWait() : std::nullopt;
    return left && left->count() > 0 ? restartWaitText(*left) : validatorStatusText(false);
}

void StatusTrayIcon::countDown()
{
    redrawToolTip();
    scheduleCount();
}

void StatusTrayIcon::redrawToolTip()
{
    const QString before = m_icon->toolTip();
    if (m_tipAsked && !QToolTip::isVisible())
        m_tipAsked = false;
    showToolTip();
    // A tooltip already drawn keeps its text: it is drawn again with the new one.
    if (m_tipAsked && QToolTip::text() == before && m_icon->toolTip() != before)
        QToolTip::showText(m_tipAt, m_icon->toolTip());
}

void StatusTrayIcon::scheduleCount()
{
    const qint64 left =
        m_controller ? m_controller->restartWait().value_or(std::chrono::milliseconds(0)).count()
                     : 0;
    // Where the tray shows the tooltip without telling, any moment may be read.
    const bool read =
        (m_window && m_window->isVisible()) || m_tipAsked || !platform::trayTellsOfToolTips();
    if (left <= 0 || !read) {
        m_countdown.stop();
        return;
    }
    // Just after the next whole second, when the count changes.
    const qint64 intoSecond = left % 1000;
    m_countdown.start(std::chrono::milliseconds((intoSecond == 0 ? 1000 : intoSecond) + 5));
}

void StatusTrayIcon::showToolTip()
{
    const QString tip = toolTipText();
    if (m_icon->toolTip() != tip)
        m_icon->setToolTip(tip);
}

void StatusTrayIcon::show()
{
    if (!m_controller)
        return;
    const bool running = m_controller->running();
    const bool busy = m_controller->busy();
    m_icon->setIcon(running ? m_runningIcon : m_stoppedIcon);
    showToolTip();
    m_power->setText(running ? QStringLiteral("Detener validador")
                             : QStringLiteral("Iniciar validador"));
    // The overlay holds every control of the window while it shows; the menu too (and the
    // controller refuses the press then).
    m_power->setEnabled(!busy);
}

void StatusTrayIcon::tellNotice(NoticeKind kind, const QString &text)
{
    // The window's bars tell it while the window shows.
    if (!m_noticesAsBalloons || (m_window && m_window->isVisible()) || !m_icon->isVisible())
        return;
    m_icon->showMessage(QStringLiteral("Ardelo Validator"), text,
                        kind == NoticeKind::Error ? QSystemTrayIcon::Critical
                                                  : QSystemTrayIcon::Information);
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
