/*
 * Builds the root widget and gets its window centred on the screen. The constructor points the
 * window-size service at the widget, sets the application-wide look and locale, sends the title
 * and a request for window information, then creates the home screen. The reply goes to
 * centreWindow, which has centredWindowFrame check the map and work out a frame, and sends a
 * usable one back through the same service.
 */
#include "my_app.h"

#include "components/app_icon.h"
#include "components/color_scheme.h"
#include "home_screen.h"
#include "platform/window_size_service.h"

#include <QApplication>
#include <QLocale>
#include <QLoggingCategory>
#include <QVBoxLayout>

#include <cmath>

namespace {

Q_LOGGING_CATEGORY(_log, "ardelo.window")

const QColor _amberSeed(0xFFFFC107);

bool _isDouble(const QVariant &value)
{
    // Non-finite numbers would carry through to a window frame no shell can honour.
    return value.typeId() == QMetaType::Double && std::isfinite(value.toDouble());
}

bool _isNull(const QVariant &value)
{
    return !value.isValid() || value.typeId() == QMetaType::Nullptr;
}

// The first four numbers of a frame member, or nothing when it is not a frame.
std::optional<QVariantList> _frame(const QVariantMap &map, const QString &key)
{
    // An absent key yields an invalid variant, so it fails the type check below just like a member
    // of another type.
    const QVariant member = map.value(key);
    if (member.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = member.toList();
    // The size test has to come first: with fewer than four entries, begin() + 4 would point past
    // the end of the list.
    if (list.size() < 4 || !std::all_of(list.begin(), list.begin() + 4, _isDouble))
        return std::nullopt;
    return list.mid(0, 4);
}

bool _hasDouble(const QVariantMap &map, const QString &key)
{
    return _isDouble(map.value(key));
}

} // namespace

const QString MyApp::title = QStringLiteral("Ardelo Validator");

std::optional<QVariantList> centredWindowFrame(const QVariant &windowInfo)
{
    if (windowInfo.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap info = windowInfo.toMap();
    const QString frameKey = QStringLiteral("frame");
    const QString scaleKey = QStringLiteral("scaleFactor");
    const QString screenKey = QStringLiteral("screen");
    // The window's own frame and scale are checked for shape only; the result is worked out from
    // the screen's visible frame.
    if (!_frame(info, frameKey) || !_hasDouble(info, scaleKey) || !info.contains(screenKey))
        return std::nullopt;
    const QVariant screenMember = info.value(screenKey);
    if (_isNull(screenMember))
        return std::nullopt;
    if (screenMember.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap screen = screenMember.toMap();
    const auto visible = _frame(screen, QStringLiteral("visibleFrame"));
    if (!_frame(screen, frameKey) || !visible || !_hasDouble(screen, scaleKey))
        return std::nullopt;

    // A visible frame of 0, 40, 1920, 1040 gives right 1920 and bottom 1080, so the window lands
    // at 670, 330.
    const double left = (*visible)[0].toDouble();
    const double top = (*visible)[1].toDouble();
    const double right = left + (*visible)[2].toDouble();
    const double bottom = top + (*visible)[3].toDouble();
    const double newLeft = left + (right - left - windowWidth) / 2;
    const double newTop = top + (bottom - top - windowHeight) / 2;
    return QVariantList{newLeft, newTop, windowWidth, windowHeight};
}

void centreWindow(platform::WindowSizeService &service, const platform::WindowSizeReply &reply)
{
    if (!reply.ok()) {
        qCInfo(_log) << "window information unavailable, window left in place:" << reply.error;
        return;
    }
    const auto frame = centredWindowFrame(reply.value);
    if (!frame) {
        qCInfo(_log) << "no screen or unexpected window information, window left in place";
        return;
    }
    service.invokeMethod(QStringLiteral("setWindowFrame"), *frame);
}

MyApp::MyApp(platform::WindowSizeService *windowSize, ServerControl control)
{
    // As a child of this widget, the fallback service is deleted along with it.
    if (!windowSize)
        windowSize = new platform::WindowSizeService(this);
    windowSize->setWindow(this);

    QGuiApplication::setApplicationDisplayName(title);
    // Wayland shells know a window's icon and menu entry only by this name.
    QGuiApplication::setDesktopFileName(appIconName);
    setWindowIcon(appIcon());
    // The default serves QLocale objects constructed without arguments; setLocale then fixes this
    // widget's own locale, which its child widgets inherit.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    QApplication::setPalette(paletteFor(lightColorSchemeFromSeed(_amberSeed)));

    // Both requests go out before the screen exists, so neither can come after its first frame.
    windowSize->invokeMethod(QStringLiteral("setWindowTitle"), title);
    // The pointer is captured by value, since the constructor's parameter may be gone when the
    // reply arrives; the service itself must still exist then.
    windowSize->invokeMethod(
        QStringLiteral("getWindowInfo"), {},
        [windowSize](const platform::WindowSizeReply &reply) { centreWindow(*windowSize, reply); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _home = new HomeScreen(this, std::move(control));
    layout->addWidget(_home);
}
