/*
 * Lays out the panel and keeps it in step with the controller. Button presses go out either to the
 * controller or to the page openers; changes come back as signals, and redraw then reads the flags
 * afresh and sets the power icon, the pill and the overlay from them. Notices from the controller
 * and from the openers meet in showNotice, which raises a bar. The overlay covers the controls
 * while the controller is busy and receives the download figures directly, without a redraw.
 */
#include "screen/home_screen.h"

#include "screen/bundled_image.h"
#include "screen/busy_overlay.h"
#include "screen/color_scheme.h"
#include "screen/icon_button.h"
#include "screen/main_button.h"
#include "screen/secondary_button.h"
#include "screen/status_pill.h"
#include "screen/toast_bar.h"
#include "server/status_texts.h"
#include "web/web.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

namespace {

constexpr int margin = 20;
constexpr int logoWidth = 150;

// The logo at a fixed width, its height following the image's aspect ratio.
class Logo final : public QWidget
{
public:
    explicit Logo(QWidget *parent)
        : QWidget(parent), m_image(QPixmap::fromImage(
                               bundledImage(QStringLiteral(":/assets/images/ardelo_logo.argb"))))
    {
        // A null image has no width to divide by, so it gets height 0 and the logo takes no
        // vertical room. An image of 300 by 90 pixels would give 150 * 90 / 300 = 45.
        const int height =
            m_image.isNull() ? 0 : qRound(double(logoWidth) * m_image.height() / m_image.width());
        setFixedSize(logoWidth, height);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(rect(), m_image);
    }

private:
    QPixmap m_image;
};

} // namespace

// Builds the controls, then the overlay, then the connections, and draws last: redraw uses
// m_overlay, which has no value until it is created in the body.
HomeScreen::HomeScreen(ControllerFace &controller, QWidget *parent)
    : QWidget(parent), m_controller(&controller),
      m_notifier(notifierOf(this, &HomeScreen::showNotice)),
      m_power(
          new IconButton(QStringLiteral("power_settings_new_rounded"), palette::statusGreen, this)),
      m_pill(new StatusPill(this))
{
    setObjectName(QStringLiteral("homeScreen"));
    m_power->setObjectName(QStringLiteral("powerButton"));
    m_power->setAccessibleName(QStringLiteral("Encender o apagar el validador"));
    // The press only forwards the request; the icon and the pill change when the controller
    // signals new flags.
    connect(m_power, &QAbstractButton::clicked, this, [this] { m_controller->pressPower(); });
    m_pill->setObjectName(QStringLiteral("statusPill"));

    // Names a new button and hands it back with its own type, so creation and naming fit in one
    // expression.
    auto button = [](auto *created, const char *name) {
        created->setObjectName(QString::fromLatin1(name));
        return created;
    };
    auto *clients =
        button(new MainButton(
                   QStringLiteral("people_alt"), QStringLiteral("Interfaz para clientes"),
                   [this] { onClientsPressed(); }, this),
               "clientsButton");
    auto *admin =
        button(new MainButton(
                   QStringLiteral("admin_panel_settings"),
                   QStringLiteral("Interfaz administrativa"), [this] { onAdminPressed(); }, this),
               "adminButton");
    auto *config = button(new SecondaryButton(
                              QStringLiteral("settings"), QStringLiteral("Configuración"),
                              [this] { onConfigPressed(); }, this),
                          "configButton");
    auto *logs = button(
        new SecondaryButton(
            QStringLiteral("file_copy"), QStringLiteral("Logs"), [this] { onLogsPressed(); }, this),
        "logsButton");
    auto *update = button(new SecondaryButton(
                              QStringLiteral("sync"), QStringLiteral("Actualizar"),
                              [this] { m_controller->pressUpdate(); }, this),
                          "updateButton");

    auto *top = new QHBoxLayout;
    top->setSpacing(0);
    top->addWidget(new Logo(this), 0, Qt::AlignVCenter);
    top->addStretch();
    top->addWidget(m_power, 0, Qt::AlignVCenter);
    top->addWidget(m_pill, 0, Qt::AlignVCenter);

    auto *large = new QHBoxLayout;
    large->setSpacing(0);
    large->addWidget(clients);
    large->addStretch();
    large->addWidget(admin);

    auto *small = new QHBoxLayout;
    small->setSpacing(0);
    small->addWidget(config);
    small->addStretch();
    small->addWidget(logs);
    small->addStretch();
    small->addWidget(update);

    // Being given the screen as parent makes this the screen's layout; the rows made without a
    // parent are taken over when they are added to it.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(0);
    column->addLayout(top);
    column->addSpacing(20);
    column->addLayout(large);
    column->addSpacing(30);
    column->addLayout(small);
    column->addStretch();

    // Made last so that it lies above every control.
    m_overlay = new BusyOverlay(QStringLiteral("Actualizando validador"), this);
    // An explicit hide is needed, since Qt would otherwise show this child along with the screen.
    // It also makes isHidden() true for the first redraw.
    m_overlay->hide();

    connect(m_controller, &ControllerFace::flagsChanged, this, [this] { redraw(); });
    connect(m_controller, &ControllerFace::reachableChanged, this, [this] { redraw(); });
    connect(m_controller, &ControllerFace::noticeRaised, this, &HomeScreen::showNotice);
    // The download figures of an update, under the overlay's text.
    connect(m_controller, &ControllerFace::updateProgressCleared, m_overlay,
            &BusyOverlay::clearProgress);
    // The overlay is the context object, so the connection ends when the overlay is destroyed.
    connect(m_controller, &ControllerFace::updateProgressed, m_overlay,
            [this](const DownloadProgress &progress) {
                m_overlay->showProgress(progress.received, progress.total, progress.complete);
            });

    // The signals report later changes only; this call draws the state the controller is already
    // in.
    redraw();
}

void HomeScreen::redraw()
{
    const bool running = m_controller->running();
    const bool busy = m_controller->busy();
    m_power->setIconColour(running ? palette::materialRed : palette::statusGreen);
    // Reachability is tested first because it outranks the running flag: with the service out of
    // reach the pill says so even if running is still true. The power icon follows the running
    // flag alone.
    if (!m_controller->reachable())
        m_pill->setStatus(serviceUnavailableText(), palette::materialRed, palette::white);
    else if (running)
        m_pill->setStatus(validatorStatusText(true), palette::statusGreen, palette::black);
    else
        m_pill->setStatus(validatorStatusText(false), palette::materialRed, palette::white);

    // Acts only when the busy flag and the overlay disagree, so repeated signals don't raise it or
    // move the focus again. isHidden() is used because isVisible() is also false while the screen
    // itself isn't shown, though the overlay may already be due to appear with it.
    if (busy && m_overlay->isHidden()) {
        // The keyboard must not reach the power button beneath the overlay either.
        m_power->setFocusPolicy(Qt::NoFocus);
        // Changing the policy doesn't take away focus the button already has, so it is dropped
        // separately.
        m_power->clearFocus();
        // Puts the overlay above sibling widgets created after it as well.
        m_overlay->raise();
        m_overlay->show();
    } else if (!busy && !m_overlay->isHidden()) {
        // Hiding also clears the download figures, through the overlay's own hideEvent.
        m_overlay->hide();
        // This must match the policy set in IconButton's constructor, or the button behaves
        // differently after the first busy spell.
        m_power->setFocusPolicy(Qt::TabFocus);
    }
    update();
}

void HomeScreen::showNotice(NoticeKind kind, const QString &text)
{
    // Every kind other than Error is shown as information.
    raiseToastBar(this, kind == NoticeKind::Error ? ToastKind::Error : ToastKind::Information,
                  text);
}

void HomeScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::black);
}

// The openers take the running flag as it stands at the click and are not waited for: a
// second click while the first still waits for the server starts a second opener.

void HomeScreen::onClientsPressed()
{
    // The flag is passed on and not tested here, so the button responds with the validator stopped
    // too.
    launchClientsURL(m_notifier, m_controller->running());
}

void HomeScreen::onAdminPressed()
{
    launchAdminURL(m_notifier, m_controller->running());
}

void HomeScreen::onConfigPressed()
{
    launchConfigURL(m_notifier, m_controller->running());
}

void HomeScreen::onLogsPressed()
{
    launchLogsURL(m_notifier, m_controller->running());
}
