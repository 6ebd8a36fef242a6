// Times a window's first frame as the X server shows it, the way a compositor would see it:
// paints the screen's root in a colour that no window here draws, prints "ready", then
// follows the next top-level window to be mapped through the DAMAGE extension and prints
// "drawn-ns N" (the monotonic clock, as bench/gui_startup.py reads it) once no pixel of the
// window is the root's colour any more. With --size WxH only a frame of that size counts,
// so that a window shown first at another size is timed when it is drawn as it stays.
//
//   bench_frame_watcher [--size WxH] [--timeout-ms MS] [--verbose]
// --verbose tells on standard error, at each look, how many pixels still show the root.
// Exits 1 when there is no display or no DAMAGE, 2 when no frame came within the timeout.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>

namespace {

// Magenta: no window of the panel or of its yardsticks draws it, not even as a blend
// (their colours mix amber, greens, reds and greys with white and black).
constexpr uint32_t rootColour = 0xFF00FF;

long long nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <typename T> Reply<T> owned(T *reply)
{
    return Reply<T>(reply, &std::free);
}

class Watcher
{
public:
    Watcher(xcb_connection_t *connection, int wantedWidth, int wantedHeight, bool verbose)
        : m_connection(connection), m_wantedWidth(wantedWidth), m_wantedHeight(wantedHeight),
          m_verbose(verbose)
    {
    }

    bool start()
    {
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_root = screen->root;
        const auto damage = owned(xcb_damage_query_version_reply(
            m_connection, xcb_damage_query_version(m_connection, 1, 1), nullptr));
        if (!damage) {
            std::fputs("the X server has no DAMAGE extension\n", stderr);
            return false;
        }
        const uint32_t background = rootColour;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_BACK_PIXEL, &background);
        xcb_clear_area(m_connection, 0, m_root, 0, 0, 0, 0);
        const uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &events);
        // A round trip: the colour and the selection are in force before "ready".
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
        m_damageEvent =
            xcb_get_extension_data(m_connection, &xcb_damage_id)->first_event + XCB_DAMAGE_NOTIFY;
        return true;
    }

    // True once the followed window's frame is whole; `heardNs` is when the event came.
    bool handle(const xcb_generic_event_t &event, long long heardNs)
    {
        const uint8_t type = event.response_type & 0x7f;
        if (type == XCB_MAP_NOTIFY && m_window == XCB_NONE) {
            const auto &mapped = reinterpret_cast<const xcb_map_notify_event_t &>(event);
            if (mapped.event != m_root || mapped.override_redirect)
                return false;
            m_window = mapped.window;
            m_damage = xcb_generate_id(m_connection);
            xcb_damage_create(m_connection, m_damage, m_window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
            return whole(heardNs);
        }
        if (m_window == XCB_NONE)
            return false;
        if (type == m_damageEvent) {
            xcb_damage_subtract(m_connection, m_damage, XCB_NONE, XCB_NONE);
            return whole(heardNs);
        }
        if (type == XCB_CONFIGURE_NOTIFY &&
            reinterpret_cast<const xcb_configure_notify_event_t &>(event).window == m_window)
            return whole(heardNs);
        return false;
    }

private:
    bool whole(long long heardNs)
    {
        const auto geometry = owned(xcb_get_geometry_reply(
            m_connection, xcb_get_geometry(m_connection, m_window), nullptr));
        if (!geometry)
            return false;
        if (m_wantedWidth > 0 &&
            (geometry->width != m_wantedWidth || geometry->height != m_wantedHeight))
            return false;
        const auto image = owned(
            xcb_get_image_reply(m_connection,
                                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, 0,
                                              0, geometry->width, geometry->height, ~0u),
                                nullptr));
        // Depth 24 in 32-bit pixels, the layout of Xvfb's default screen.
        if (!image || image->depth != 24)
            return false;
        const uint8_t *pixels = xcb_get_image_data(image.get());
        const int count = xcb_get_image_data_length(image.get()) / 4;
        int left = 0;
        for (int i = 0; i < count; ++i) {
            uint32_t pixel;
            std::memcpy(&pixel, pixels + 4 * i, 4);
            left += (pixel & 0xFFFFFF) == rootColour;
            if (left && !m_verbose)
                return false;
        }
        if (m_verbose)
            std::fprintf(stderr, "%lld %dx%d: %d pixels of the root's colour\n", heardNs,
                         geometry->width, geometry->height, left);
        if (left)
            return false;
        std::printf("drawn-ns %lld %dx%d\n", heardNs, geometry->width, geometry->height);
        std::fflush(stdout);
        return true;
    }

    xcb_connection_t *m_connection;
    int m_wantedWidth;
    int m_wantedHeight;
    bool m_verbose;
    xcb_window_t m_root = XCB_NONE;
    xcb_window_t m_window = XCB_NONE;
    xcb_damage_damage_t m_damage = XCB_NONE;
    uint8_t m_damageEvent = 0;
};

} // namespace

int main(int argc, char *argv[])
{
    int width = 0;
    int height = 0;
    long long timeoutMs = 30000;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc)
            std::sscanf(argv[++i], "%dx%d", &width, &height);
        else if (std::strcmp(argv[i], "--timeout-ms") == 0 && i + 1 < argc)
            timeoutMs = std::atoll(argv[++i]);
    }

    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fputs("no X display\n", stderr);
        return 1;
    }
    Watcher watcher(connection, width, height, verbose);
    if (!watcher.start())
        return 1;
    std::puts("ready");
    std::fflush(stdout);

    const long long deadline = nowNs() + timeoutMs * 1000000;
    while (nowNs() < deadline) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
            const auto held = owned(event);
            if (watcher.handle(*event, nowNs())) {
                xcb_disconnect(connection);
                return 0;
            }
        }
        if (xcb_connection_has_error(connection))
            break;
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&descriptor, 1, int((deadline - nowNs()) / 1000000) + 1);
    }
    std::fputs("no whole frame came\n", stderr);
    xcb_disconnect(connection);
    return 2;
}
