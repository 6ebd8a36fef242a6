#include "home_screen.h"

#include "components/bundled_image.h"
#include "components/busy_overlay.h"
#include "components/color_scheme.h"
#include "components/icon_button.h"
#include "components/main_button.h"
#include "components/secondary_button.h"
#include "components/status_pill.h"
#include "utils/server.h"
#include "utils/server/update_progress.h"
#include "utils/toast.h"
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
constexpr int _automaticStartDelayMs = 500;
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

} // namespace

ServerControl ServerControl::real()
{
    return {
        [](QWidget *context) { return startServer(context); },
        [] { return stopServer(); },
        [](QWidget *context) { return updateApp(context); },
    };
}

HomeScreen::HomeScreen(QWidget *parent, ServerControl control)
    : QWidget(parent), _control(std::move(control)),
      _power(
          new IconButton(QStringLiteral("power_settings_new_rounded"), palette::statusGreen, this)),
      _pill(new StatusPill(this))
{
    setObjectName(QStringLiteral("homeScreen"));
    _power->setObjectName(QStringLiteral("powerButton"));
    _power->setAccessibleName(QStringLiteral("Encender o apagar el validador"));
    connect(_power, &QAbstractButton::clicked, this, [this] { onPowerPressed(); });
    _pill->setObjectName(QStringLiteral("statusPill"));

    auto button = [this](auto *created, const char *name) {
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
    top->addWidget(_power, 0, Qt::AlignVCenter);
    top->addWidget(_pill, 0, Qt::AlignVCenter);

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
    _overlay = new BusyOverlay(QStringLiteral("Actualizando validador"), this);
    _overlay->hide();
    // The download figures of the updates that this screen began, under the overlay's text.
    const UpdateProgressFeed &progress = UpdateProgressFeed::instance();
    connect(&progress, &UpdateProgressFeed::began, _overlay, [this](QWidget *begunBy) {
        if (begunBy == context())
            _overlay->clearProgress();
    });
    connect(&progress, &UpdateProgressFeed::progressed, _overlay,
            [this](QWidget *begunBy, qint64 received, qint64 total, bool complete) {
                if (begunBy == context())
                    _overlay->showProgress(received, total, complete);
            });

    _redraw();

    if (_control.start)
        QTimer::singleShot(_automaticStartDelayMs, this, [this] { _automaticStart(); });
}

void HomeScreen::setRunning(bool running)
{
    setFlags(running, _busy);
}

void HomeScreen::setBusy(bool busy)
{
    setFlags(_running, busy);
}

void HomeScreen::setFlags(bool running, bool busy)
{
    _running = running;
    _busy = busy;
    _redraw();
}

void HomeScreen::_redraw()
{
    _power->setIconColour(_running ? palette::materialRed : palette::statusGreen);
    if (_running)
        _pill->setStatus(QStringLiteral("Validador activo"), palette::statusGreen, palette::black);
    else
        _pill->setStatus(QStringLiteral("Validador detenido"), palette::materialRed,
                         palette::white);

    if (_busy && _overlay->isHidden()) {
        // The keyboard must not reach the power button beneath the overlay either.
        _power->setFocusPolicy(Qt::NoFocus);
        _power->clearFocus();
        _overlay->raise();
        _overlay->show();
    } else if (!_busy && !_overlay->isHidden()) {
        _overlay->hide();
        _power->setFocusPolicy(Qt::TabFocus);
    }
    update();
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
    if (_running) {
        if (_control.stop)
            _stop();
    } else if (_control.start) {
        _start();
    }
}

// The openers take the running flag as it stands at the click and are not waited for: a
// second click while the first still waits for the server starts a second opener.

void HomeScreen::onClientsPressed()
{
    launchClientsURL(context(), _running);
}

void HomeScreen::onAdminPressed()
{
    launchAdminURL(context(), _running);
}

void HomeScreen::onConfigPressed()
{
    launchConfigURL(context(), _running);
}

void HomeScreen::onLogsPressed()
{
    launchLogsURL(context(), _running);
}

void HomeScreen::onUpdatePressed()
{
    if (_control.update)
        _update();
}

void HomeScreen::_automaticStart()
{
    // The operator may have pressed the power button first; one start is enough.
    if (_startBegun || _busy || _running)
        return;
    _start();
}

// The actions below run on after the press has returned. Each step that waits may outlive
// the screen (the window closed meanwhile), so `self` is checked after every wait.

QCoro::Task<void> HomeScreen::_start()
{
    QPointer<HomeScreen> self(this);
    _startBegun = true;
    setBusy(true);
    bool started = false;
    try {
        started = co_await _control.start(context());
    } catch (const std::exception &error) {
        if (self)
            _reportUnexpected(error.what());
    }
    if (self)
        setFlags(started, false);
}

QCoro::Task<void> HomeScreen::_stop()
{
    QPointer<HomeScreen> self(this);
    try {
        co_await _control.stop();
    } catch (const std::exception &error) {
        if (self)
            _reportUnexpected(error.what());
    }
    if (self)
        setRunning(false);
}

QCoro::Task<void> HomeScreen::_update()
{
    QPointer<HomeScreen> self(this);
    // The update ends the running server, so the status turns to stopped at once.
    setFlags(false, true);
    try {
        co_await _control.update(context());
    } catch (const std::exception &error) {
        if (self)
            _reportUnexpected(error.what());
    }
    if (self)
        setBusy(false);
}

void HomeScreen::_reportUnexpected(const char *what)
{
    qWarning("server action ended unexpectedly: %s", what);
    showErrorToast(context(), QStringLiteral("Error inesperado, intente nuevamente"));
}
