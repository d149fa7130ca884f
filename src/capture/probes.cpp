#include "capture/probes.h"

#include "base/unicode.h"

#include <sdbus-c++/sdbus-c++.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdlib>
#include <limits.h>
#include <memory>
#include <poll.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::chrono::milliseconds reply_timeout { 1000 };

constexpr std::uint32_t atom_wm_name = 39;
constexpr std::uint32_t atom_string = 31;
constexpr std::uint32_t atom_cardinal = 6;
constexpr std::uint32_t atom_window = 33;

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template<typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Waits for the reply to one request, at most reply_timeout; nothing on an error reply, a broken
// connection or the time-out (the connection is closed after the probe anyway).
template<typename T>
XcbReply<T> wait_for_reply(xcb_connection_t* connection, unsigned int sequence)
{
    auto deadline = std::chrono::steady_clock::now() + reply_timeout;
    if (xcb_flush(connection) <= 0)
        return nullptr;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection, sequence, &reply, &error)) {
            std::free(error);
            return XcbReply<T>(static_cast<T*>(reply));
        }
        if (xcb_connection_has_error(connection))
            return nullptr;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return nullptr;
        pollfd descriptor { xcb_get_file_descriptor(connection), POLLIN, 0 };
        ::poll(&descriptor, 1, static_cast<int>(left.count()));
    }
}

XcbReply<xcb_get_property_reply_t> get_property(xcb_connection_t* connection, std::uint32_t window,
    std::uint32_t property, std::uint32_t type, std::uint32_t long_length)
{
    auto cookie = xcb_get_property(connection, 0, window, property, type, 0, long_length);
    return wait_for_reply<xcb_get_property_reply_t>(connection, cookie.sequence);
}

constexpr const char* extension_name = "com.oskenfeld.Quillmark";
constexpr const char* extension_path = "/com/oskenfeld/Quillmark";
constexpr const char* mutter_name = "org.gnome.Mutter.IdleMonitor";
constexpr const char* mutter_path = "/org/gnome/Mutter/IdleMonitor/Core";

struct GetFocusedReply {
    std::string app;
    std::string title;
    std::uint32_t pid { 0 };
};

// One GetFocused call over a new session-bus connection; read takes the reply while the connection is open.
// Nothing when the call fails or read throws.
template<typename Read>
auto ask_get_focused(Read read, std::chrono::milliseconds timeout = reply_timeout)
    -> std::optional<decltype(read(std::declval<sdbus::MethodReply&>()))>
{
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, extension_name, extension_path);
        auto call = proxy->createMethodCall(extension_name, "GetFocused");
        auto reply = proxy->callMethod(call, timeout);
        return read(reply);
    } catch (const sdbus::Error&) {
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<GetFocusedReply> call_get_focused()
{
    auto focused = ask_get_focused([](sdbus::MethodReply& reply) -> std::optional<GetFocusedReply> {
        GetFocusedReply values;
        reply >> values.app >> values.title >> values.pid;
        if (!reply)
            return std::nullopt;
        return values;
    });
    return focused ? *focused : std::nullopt;
}

}

bool is_wayland()
{
    if (const char* session = std::getenv("XDG_SESSION_TYPE")) {
        // ASCII case only: the locale must not decide.
        std::string_view text(session);
        constexpr std::string_view wayland = "wayland";
        bool same = text.size() == wayland.size();
        for (std::size_t i = 0; same && i < text.size(); ++i) {
            char c = text[i];
            same = (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == wayland[i];
        }
        if (same)
            return true;
    }
    return std::getenv("WAYLAND_DISPLAY") != nullptr;
}

std::optional<FocusedWindow> focused_window()
{
    return is_wayland() ? wayland_focused_window() : x11_focused_window();
}

std::uint64_t idle_seconds()
{
    return is_wayland() ? wayland_idle_seconds() : x11_idle_seconds();
}

bool extension_answers(std::chrono::milliseconds timeout)
{
    // Any reply counts: the extension is there, whatever it says.
    return ask_get_focused([](sdbus::MethodReply&) { return true; }, timeout).has_value();
}

std::string_view last_path_part(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> read_exe_link(std::uint32_t pid)
{
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string target(PATH_MAX, '\0');
    for (;;) {
        ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
        if (length <= 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return sanitize_utf8(target);
        }
        target.resize(target.size() * 2);
    }
}

std::optional<FocusedWindow> wayland_focused_window()
{
    auto reply = call_get_focused();
    if (!reply)
        return std::nullopt;
    if (reply->pid == 0 && reply->app.empty())
        return std::nullopt;
    FocusedWindow window;
    // The pid, not the name the shell reports, says which program it is.
    if (auto path = reply->pid != 0 ? read_exe_link(reply->pid) : std::nullopt) {
        window.app = std::string(last_path_part(*path));
        window.exe_path = std::move(*path);
    } else {
        window.app = sanitize_utf8(reply->app);
    }
    window.title = sanitize_utf8(reply->title);
    return window;
}

std::uint64_t wayland_idle_seconds()
{
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, mutter_name, mutter_path);
        auto call = proxy->createMethodCall(mutter_name, "GetIdletime");
        auto reply = proxy->callMethod(call, reply_timeout);
        std::uint64_t milliseconds = 0;
        reply >> milliseconds;
        if (!reply)
            return 0;
        return milliseconds / 1000;
    } catch (const sdbus::Error&) {
        return 0;
    } catch (const std::exception&) {
        return 0;
    }
}

std::optional<X11Connection> X11Connection::open()
{
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    return X11Connection(connection, screens.data->root);
}

X11Connection::X11Connection(X11Connection&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr))
    , m_root(other.m_root)
{
}

X11Connection::~X11Connection()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

std::optional<std::uint32_t> X11Connection::intern_atom(std::string_view name)
{
    auto cookie = xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    auto reply = wait_for_reply<xcb_intern_atom_reply_t>(m_connection, cookie.sequence);
    if (!reply)
        return std::nullopt;
    return reply->atom;
}

std::optional<std::uint32_t> X11Connection::get_u32_property(std::uint32_t window, std::uint32_t property,
    std::uint32_t type)
{
    auto reply = get_property(m_connection, window, property, type, 1);
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

std::optional<std::string> X11Connection::get_text_property(std::uint32_t window, std::uint32_t property,
    std::uint32_t type)
{
    auto reply = get_property(m_connection, window, property, type, 256);
    if (!reply || reply->type != type || reply->format != 8)
        return std::nullopt;
    int length = xcb_get_property_value_length(reply.get());
    const char* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return sanitize_utf8(std::string_view(bytes, static_cast<std::size_t>(length > 0 ? length : 0)));
}

std::optional<std::string> X11Connection::get_wm_name(std::uint32_t window, std::uint32_t net_wm_name,
    std::uint32_t utf8_string)
{
    if (auto title = get_text_property(window, net_wm_name, utf8_string); title && !title->empty())
        return title;
    return get_text_property(window, atom_wm_name, atom_string);
}

std::optional<FocusedWindow> x11_focused_window()
{
    auto connection = X11Connection::open();
    if (!connection)
        return std::nullopt;
    auto active_atom = connection->intern_atom("_NET_ACTIVE_WINDOW");
    auto utf8_atom = connection->intern_atom("UTF8_STRING");
    auto name_atom = connection->intern_atom("_NET_WM_NAME");
    auto pid_atom = connection->intern_atom("_NET_WM_PID");
    if (!active_atom || !utf8_atom || !name_atom || !pid_atom)
        return std::nullopt;
    auto window = connection->get_u32_property(connection->root(), *active_atom, atom_window);
    if (!window || *window == 0)
        return std::nullopt;
    std::string title = connection->get_wm_name(*window, *name_atom, *utf8_atom).value_or("");
    auto pid = connection->get_u32_property(*window, *pid_atom, atom_cardinal);
    if (!pid || *pid == 0)
        return std::nullopt;
    auto path = read_exe_link(*pid);
    if (!path)
        return std::nullopt;
    FocusedWindow focused;
    focused.app = std::string(last_path_part(*path));
    focused.exe_path = std::move(*path);
    focused.title = std::move(title);
    return focused;
}

std::uint64_t x11_idle_seconds()
{
    auto connection = X11Connection::open();
    if (!connection)
        return 0;
    xcb_connection_t* c = connection->handle();
    constexpr std::string_view name = "MIT-SCREEN-SAVER";
    auto query = xcb_query_extension(c, static_cast<std::uint16_t>(name.size()), name.data());
    auto extension = wait_for_reply<xcb_query_extension_reply_t>(c, query.sequence);
    if (!extension || !extension->present)
        return 0;
    // QueryInfo is sent with the opcode just learnt: xcb's own extension lookup would send a second,
    // unbounded QueryExtension.
    xcb_screensaver_query_info_request_t request {};
    request.minor_opcode = XCB_SCREENSAVER_QUERY_INFO;
    request.drawable = connection->root();
    // xcb uses the two entries before the request for itself.
    iovec parts[4] {};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof(request);
    parts[3].iov_base = nullptr;
    parts[3].iov_len = -sizeof(request) & 3;
    xcb_protocol_request_t protocol { 2, nullptr, extension->major_opcode, 0 };
    unsigned int sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &protocol);
    if (sequence == 0)
        return 0;
    auto info = wait_for_reply<xcb_screensaver_query_info_reply_t>(c, sequence);
    if (!info)
        return 0;
    return info->ms_since_user_input / 1000;
}
