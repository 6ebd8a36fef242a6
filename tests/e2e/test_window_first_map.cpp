// The panel's window reaches the screen where and as it stays: the first time the X server
// maps it, it is already 580 x 460 and centred. A window mapped earlier, at the shell's
// first size and place, shows for a moment before it jumps; whether a frame is painted in
// that moment depends on the machine's timing, the map itself does not, so it is the map
// that the test watches, as a compositor would. Many launches, since a fault that depends
// on the order of replies and events need not show on the first.

#include "support/temp_home.h"
#include "support/timeouts.h"

#include <QProcess>
#include <QRect>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>

namespace {

constexpr int launches = 20;
// Only a guard against a panel that never shows; nothing here waits for the machine's speed.
constexpr int longestWaitMs = 60000;

struct ConnectionCloser
{
    void operator()(xcb_connection_t *connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// A client of the X server that hears every top-level window being created, configured and
// mapped, in the order the server does it.
class MapWatcher final
{
    Q_DISABLE_COPY_MOVE(MapWatcher)
public:
    explicit MapWatcher(const QByteArray &display)
        : m_connection(xcb_connect(display.constData(), nullptr))
    {
        if (xcb_connection_has_error(m_connection.get()))
            return;
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection.get())).data;
        m_root = screen->root;
        m_screen = QSize(screen->width_in_pixels, screen->height_in_pixels);
        const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        // Checked, so that the selection is in force before any panel is started.
        xcb_generic_error_t *error = xcb_request_check(
            m_connection.get(), xcb_change_window_attributes_checked(m_connection.get(), m_root,
                                                                     XCB_CW_EVENT_MASK, &events));
        m_ready = !error;
        std::free(error);
    }

    bool ready() const { return m_ready; }
    QSize screenSize() const { return m_screen; }

    // Forgets what the server has told so far, of windows that are gone by now.
    void drain()
    {
        std::free(xcb_get_input_focus_reply(m_connection.get(),
                                            xcb_get_input_focus(m_connection.get()), nullptr));
        while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection.get())) {
            heard(*event);
            std::free(event);
        }
    }

    // The next top-level window to be mapped, with its geometry as it was mapped.
    std::optional<std::pair<xcb_window_t, QRect>> nextMap()
    {
        QDeadlineTimer deadline(longestWaitMs);
        while (!deadline.hasExpired()) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection.get())) {
                const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> owned(event,
                                                                                       &std::free);
                if (const auto mapped = heard(*event))
                    return mapped;
            }
            if (xcb_connection_has_error(m_connection.get()))
                return std::nullopt;
            pollfd descriptor{xcb_get_file_descriptor(m_connection.get()), POLLIN, 0};
            ::poll(&descriptor, 1, int(qMax<qint64>(1, deadline.remainingTime())));
        }
        return std::nullopt;
    }

    QByteArray title(xcb_window_t window) const
    {
        const auto cookie = xcb_get_property(m_connection.get(), 0, window, XCB_ATOM_WM_NAME,
                                             XCB_GET_PROPERTY_TYPE_ANY, 0, 256);
        std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
            xcb_get_property_reply(m_connection.get(), cookie, nullptr), &std::free);
        if (!reply)
            return {};
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                          xcb_get_property_value_length(reply.get()));
    }

private:
    std::optional<std::pair<xcb_window_t, QRect>> heard(const xcb_generic_event_t &event)
    {
        switch (event.response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
            const auto &created = reinterpret_cast<const xcb_create_notify_event_t &>(event);
            if (created.parent == m_root)
                m_geometry[created.window] =
                    QRect(created.x, created.y, created.width, created.height);
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            const auto &configured = reinterpret_cast<const xcb_configure_notify_event_t &>(event);
            if (configured.event == m_root)
                m_geometry[configured.window] =
                    QRect(configured.x, configured.y, configured.width, configured.height);
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto &mapped = reinterpret_cast<const xcb_map_notify_event_t &>(event);
            // Menus and tooltips place themselves; the shell places the window.
            if (mapped.event == m_root && !mapped.override_redirect)
                return std::make_pair(mapped.window, m_geometry[mapped.window]);
            break;
        }
        case XCB_DESTROY_NOTIFY:
            m_geometry.erase(reinterpret_cast<const xcb_destroy_notify_event_t &>(event).window);
            break;
        default:
            break;
        }
        return std::nullopt;
    }

    Connection m_connection;
    xcb_window_t m_root = XCB_NONE;
    QSize m_screen;
    std::map<xcb_window_t, QRect> m_geometry;
    bool m_ready = false;
};

} // namespace

class TestWindowFirstMap : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The sandbox's X socket folder is its own; this number differs from the other
        // suite's that starts an X server, so both may run at once.
        m_xvfb.start(u"Xvfb"_qs, {QString::fromLatin1(display), u"-nolock"_qs, u"-screen"_qs,
                                  u"0"_qs, u"1280x1024x24"_qs});
        QVERIFY2(m_xvfb.waitForStarted(), "Xvfb is installed by scripts/install-deps.sh");
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(u"/tmp/.X11-unix/X"_qs + QString::fromLatin1(display.mid(1))),
            fixture::scaledTimeout(10000));
    }
    void cleanupTestCase()
    {
        m_xvfb.kill();
        m_xvfb.waitForFinished();
    }

    void firstMapIsCentredAtItsSize()
    {
        fixture::TempHome home;
        MapWatcher watcher(display);
        QVERIFY(watcher.ready());
        const QSize screen = watcher.screenSize();
        // No window manager: the usable area is the whole screen and the window has no frame.
        const QRect centred((screen.width() - 580) / 2, (screen.height() - 460) / 2, 580, 460);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DISPLAY"_qs, QString::fromLatin1(display));
        environment.insert(u"QT_QPA_PLATFORM"_qs, u"xcb"_qs);
        int misplaced = 0;
        QString first;
        for (int launch = 1; launch <= launches; ++launch) {
            // A session of its own each time, so that no launch finds the one before it.
            QTemporaryDir runtime;
            QVERIFY(runtime.isValid());
            environment.insert(u"XDG_RUNTIME_DIR"_qs, runtime.path());
            QProcess panel;
            panel.setProcessEnvironment(environment);
            panel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            panel.start(QStringLiteral(PANEL_BINARY), {});
            QVERIFY(panel.waitForStarted());

            const auto mapped = watcher.nextMap();
            QVERIFY2(mapped, "the panel's window was never mapped");
            // The window mapped is the panel's own: it carries the title.
            QTRY_COMPARE(watcher.title(mapped->first), QByteArray("Ardelo Validator"));
            if (mapped->second != centred) {
                ++misplaced;
                if (first.isEmpty())
                    first = u"launch %1: mapped at %2,%3 %4 x %5"_qs.arg(launch)
                                .arg(mapped->second.x())
                                .arg(mapped->second.y())
                                .arg(mapped->second.width())
                                .arg(mapped->second.height());
            }
            panel.kill();
            panel.waitForFinished();
            watcher.drain();
        }
        QVERIFY2(
            misplaced == 0,
            qPrintable(u"%1 of %2 launches mapped the window elsewhere first (%3)"_qs.arg(misplaced)
                           .arg(launches)
                           .arg(first)));
    }

private:
    const QByteArray display = ":96";
    QProcess m_xvfb;
};

QTEST_MAIN(TestWindowFirstMap)
#include "test_window_first_map.moc"
