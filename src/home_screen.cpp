#include "home_screen.h"

#include "components/bundled_image.h"
#include "components/busy_overlay.h"
#include "components/color_scheme.h"
#include "components/icon_button.h"
#include "components/main_button.h"
#include "components/secondary_button.h"
#include "components/status_pill.h"
#include "components/toast.h"
#include "utils/server.h"
#include "utils/server/answer_check.h"
#include "utils/server/background_updater.h"
#include "utils/server/supervisor.h"
#include "utils/url.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

namespace {

constexpr int margin = 20;
constexpr int automaticStartDelayMs = 500;
constexpr int logoWidth = 150;

// The logo at a fixed width, its height following the image's aspect ratio.
class Logo final : public QWidget
{
public:
    explicit Logo(QWidget *parent)
        : QWidget(parent), m_image(QPixmap::fromImage(
                               bundledImage(QStringLiteral(":/assets/images/ardelo_logo.argb"))))
    {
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

// Tells the supervisor, while it is there, of every server a start launches.
LaunchSink toSupervisor(const QPointer<ServerSupervisor> &supervisor)
{
    return [supervisor](const LaunchedServerHandle &server) {
        if (supervisor)
            supervisor->launched(server);
    };
}

} // namespace

ServerControl ServerControl::real(const ServerSettings &settings)
{
    return {
        [settings](QObject *context, LaunchSink onLaunched, UpdateProgressSink onUpdateProgress) {
            return startServer(context, settings, std::move(onLaunched),
                               std::move(onUpdateProgress));
        },
        [] { return stopServer(); },
        [settings](QObject *context, UpdateProgressSink onProgress) {
            return updateApp(context, settings, std::move(onProgress));
        },
        [](std::chrono::milliseconds timeout) { return checkServerAnswer(timeout); },
        settings,
    };
}

HomeScreen::HomeScreen(QWidget *parent, ServerControl control)
    : QWidget(parent), m_control(std::move(control)),
      m_supervisor(new ServerSupervisor(this, m_control.settings, m_control.stop,
                                        m_control.checkAnswer, this)),
      m_backgroundUpdater(new BackgroundUpdater(
          m_control.settings, [this] { return swapInFetchedBuild(); }, this)),
      m_power(
          new IconButton(QStringLiteral("power_settings_new_rounded"), palette::statusGreen, this)),
      m_pill(new StatusPill(this))
{
    setObjectName(QStringLiteral("homeScreen"));
    m_power->setObjectName(QStringLiteral("powerButton"));
    m_power->setAccessibleName(QStringLiteral("Encender o apagar el validador"));
    connect(m_power, &QAbstractButton::clicked, this, [this] { onPowerPressed(); });
    m_pill->setObjectName(QStringLiteral("statusPill"));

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
                              [this] { onUpdatePressed(); }, this),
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
    m_overlay->hide();

    // A server lost while it ran: the status follows at once, and the supervisor decides
    // when it is started again, the same way as the power button starts it.
    connect(m_supervisor, &ServerSupervisor::serverLost, this, [this] { setRunning(false); });
    connect(m_supervisor, &ServerSupervisor::restartDue, this, [this] {
        if (!m_busy && !m_running)
            start(ServerSupervisor::StartBy::Panel);
    });

    // Background updates run while a healthy validator is watched.
    connect(m_supervisor, &ServerSupervisor::watchingChanged, m_backgroundUpdater,
            &BackgroundUpdater::setWatching);

    redraw();

    // Precise: a coarse timer may fire a twentieth early, and the start waits 500 ms.
    QTimer::singleShot(automaticStartDelayMs, Qt::PreciseTimer, this, [this] { automaticStart(); });
}

void HomeScreen::setRunning(bool running)
{
    setFlags(running, m_busy);
}

void HomeScreen::setBusy(bool busy)
{
    setFlags(m_running, busy);
}

void HomeScreen::setFlags(bool running, bool busy)
{
    const bool changed = m_running != running || m_busy != busy;
    m_running = running;
    m_busy = busy;
    redraw();
    if (changed)
        Q_EMIT flagsChanged(m_running, m_busy);
}

UpdateProgressSink HomeScreen::updateProgressSink()
{
    // The download figures, under the overlay's text. An update may outlive the screen.
    const QPointer<BusyOverlay> overlay(m_overlay);
    return {
        [overlay] {
            if (overlay)
                overlay->clearProgress();
        },
        [overlay](const DownloadProgress &progress) {
            if (overlay)
                overlay->showProgress(progress.received, progress.total, progress.complete);
        },
    };
}

void HomeScreen::redraw()
{
    m_power->setIconColour(m_running ? palette::materialRed : palette::statusGreen);
    if (m_running)
        m_pill->setStatus(QStringLiteral("Validador activo"), palette::statusGreen, palette::black);
    else
        m_pill->setStatus(QStringLiteral("Validador detenido"), palette::materialRed,
                          palette::white);

    if (m_busy && m_overlay->isHidden()) {
        // The keyboard must not reach the power button beneath the overlay either.
        m_power->setFocusPolicy(Qt::NoFocus);
        m_power->clearFocus();
        m_overlay->raise();
        m_overlay->show();
    } else if (!m_busy && !m_overlay->isHidden()) {
        m_overlay->hide();
        m_power->setFocusPolicy(Qt::TabFocus);
    }
    update();
}

void HomeScreen::showInformation(const QString &text)
{
    raiseToast(this, ToastKind::Information, text);
}

void HomeScreen::showError(const QString &text)
{
    raiseToast(this, ToastKind::Error, text);
}

void HomeScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::black);
}

void HomeScreen::onPowerPressed()
{
    // The flag as it stands at the press decides: a second press during a stop (the status
    // still reads running) starts a second stop, which does no harm.
    if (m_running)
        stop();
    else
        start();
}

// The openers take the running flag as it stands at the click and are not waited for: a
// second click while the first still waits for the server starts a second opener.

void HomeScreen::onClientsPressed()
{
    launchClientsURL(context(), m_running);
}

void HomeScreen::onAdminPressed()
{
    launchAdminURL(context(), m_running);
}

void HomeScreen::onConfigPressed()
{
    launchConfigURL(context(), m_running);
}

void HomeScreen::onLogsPressed()
{
    launchLogsURL(context(), m_running);
}

void HomeScreen::onUpdatePressed()
{
    runUpdate();
}

void HomeScreen::automaticStart()
{
    // The operator may have pressed the power button first; one start is enough.
    if (m_startBegun || m_busy || m_running)
        return;
    start(ServerSupervisor::StartBy::Panel);
}

// The actions below run on after the press has returned. Each step that waits may outlive
// the screen (the window closed meanwhile), so `self` is checked after every wait.

QCoro::Task<void> HomeScreen::start(ServerSupervisor::StartBy by)
{
    QPointer<HomeScreen> self(this);
    QPointer<ServerSupervisor> supervisor(m_supervisor);
    m_startBegun = true;
    m_supervisor->startBegun(by);
    setBusy(true);
    // Named, not a temporary of the awaited call: GCC 12 destroys such temporaries twice.
    const LaunchSink onLaunched = toSupervisor(supervisor);
    const UpdateProgressSink onUpdateProgress = updateProgressSink();
    bool started = false;
    try {
        started = co_await m_control.start(context(), onLaunched, onUpdateProgress);
    } catch (const std::exception &error) {
        if (self)
            reportUnexpected(error.what());
    }
    if (self) {
        setFlags(started, false);
        m_supervisor->startEnded(started);
    }
}

// The swap of a build fetched in the background, in the maintenance window: the start's own
// sequence under the overlay, with the fetched pair put in place while the server is down.
QCoro::Task<bool> HomeScreen::swapInFetchedBuild()
{
    QPointer<HomeScreen> self(this);
    if (m_busy || !m_running)
        co_return false;
    // Its end is the swap's, not a loss to recover from.
    m_supervisor->startBegun(ServerSupervisor::StartBy::Panel);
    setBusy(true);
    try {
        co_await m_control.stop();
        if (!self)
            co_return false;
        if (const auto installed = co_await installFetchedBuild(m_control.settings); !installed)
            co_await recordFailureInLog(logUpdateErrorPrefix, installed.error(),
                                        m_control.settings.logLimits);
    } catch (const std::exception &error) {
        if (self)
            reportUnexpected(error.what());
    }
    if (!self)
        co_return false;
    // Nobody asked for this start: one that fails is tried again as any other of the panel's.
    co_await start(ServerSupervisor::StartBy::Panel);
    const bool swapped = self && m_running;
    co_return swapped;
}

QCoro::Task<void> HomeScreen::stop()
{
    QPointer<HomeScreen> self(this);
    // The operator's stop is final: nothing starts the server again until asked.
    m_supervisor->stoppedByOperator();
    try {
        co_await m_control.stop();
    } catch (const std::exception &error) {
        if (self)
            reportUnexpected(error.what());
    }
    if (self)
        setRunning(false);
}

QCoro::Task<void> HomeScreen::runUpdate()
{
    QPointer<HomeScreen> self(this);
    // The update ends the running server, so the status turns to stopped at once, and it
    // stays stopped afterwards: no restart follows.
    m_supervisor->stoppedByOperator();
    setFlags(false, true);
    const UpdateProgressSink onProgress = updateProgressSink();
    try {
        co_await m_control.update(context(), onProgress);
    } catch (const std::exception &error) {
        if (self)
            reportUnexpected(error.what());
    }
    if (self)
        setBusy(false);
}

void HomeScreen::reportUnexpected(const char *what)
{
    qWarning("server action ended unexpectedly: %s", what);
    showErrorToast(context(), QStringLiteral("Error inesperado, intente nuevamente"));
}
