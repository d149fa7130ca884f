#pragma once

// Focus and idle probes.
// Covers: the window in front and the idle time, on X11 from the X server (EWMH properties and the
// MIT-SCREEN-SAVER extension) and on GNOME under Wayland over the session bus (our shell extension's
// GetFocused and Mutter's idle monitor). The program path comes from /proc/<pid>/exe.
// Lacks: other Wayland desktops (nothing in front, 0 seconds idle there).
// The X11 probes share one kept connection and the atoms it interned, opened anew after any failure
// or when DISPLAY names another server; the bus probes open their own connection each time. No probe
// reports an error: a failure reads as nothing in front or as 0 seconds idle. Setting up an X
// connection and each reply are awaited at most one second, so a hung server or peer costs a pass,
// not the recorder.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct xcb_connection_t;

struct FocusedWindow {
    std::string exe_path; // target of /proc/<pid>/exe; on Wayland empty when the link cannot be read
    std::string app; // last "/"-separated part of exe_path, or the extension's name without a path
    std::string title;
};

// Titles and app names are kept to at most this many bytes, whoever sent them.
inline constexpr std::size_t longest_window_text = 1024;
// A title or app name as another program sent it: invalid UTF-8 replaced, then cut where a character ends so that
// it holds at most longest_window_text bytes.
std::string window_text(std::string_view bytes);

// XDG_SESSION_TYPE is "wayland" in any case, or WAYLAND_DISPLAY is set at all.
bool is_wayland();

std::optional<FocusedWindow> focused_window();
std::uint64_t idle_seconds();
// True when a GetFocused call over a new session-bus connection gets a reply within the time-out.
bool extension_answers(std::chrono::milliseconds timeout = std::chrono::seconds(1));

std::optional<FocusedWindow> x11_focused_window();
std::uint64_t x11_idle_seconds();
std::optional<FocusedWindow> wayland_focused_window();
std::uint64_t wayland_idle_seconds();

// The target of /proc/<pid>/exe with invalid UTF-8 replaced; nothing when it cannot be read or is empty.
std::optional<std::string> read_exe_link(std::uint32_t pid);
// The last "/"-separated part of a path ("" for a path ending in "/").
std::string_view last_path_part(std::string_view path);

// One client connection to the default display and the root window of its default screen.
class X11Connection {
public:
    // Nothing when the server does not accept the connection within a second. A set-up still under
    // way then (a stopped server) is finished in the background and its result taken by the next open.
    static std::optional<X11Connection> open();
    X11Connection(X11Connection&& other) noexcept;
    X11Connection& operator=(X11Connection&&) = delete;
    X11Connection(const X11Connection&) = delete;
    ~X11Connection();

    std::uint32_t root() const { return m_root; }
    xcb_connection_t* handle() const { return m_connection; }

    std::optional<std::uint32_t> intern_atom(std::string_view name);
    // First item of a 32-bit property of the given type.
    std::optional<std::uint32_t> get_u32_property(std::uint32_t window, std::uint32_t property, std::uint32_t type);
    // An 8-bit text property of the given type (at most 1024 bytes of it) as UTF-8: STRING read as Latin-1, any
    // other type as UTF-8 with invalid sequences replaced.
    std::optional<std::string> get_text_property(std::uint32_t window, std::uint32_t property, std::uint32_t type);
    // WM_NAME in the text type it was set in: STRING (Latin-1), UTF8_STRING or COMPOUND_TEXT.
    std::optional<std::string> get_legacy_name(std::uint32_t window, std::uint32_t utf8_string, std::uint32_t compound_text);
    // _NET_WM_NAME as UTF8_STRING when that reads and is not empty, else WM_NAME.
    std::optional<std::string> get_wm_name(
        std::uint32_t window, std::uint32_t net_wm_name, std::uint32_t utf8_string, std::uint32_t compound_text);

    // The reply to a request already queued (malloc'd: the caller frees it), awaited at most a second;
    // nothing on an error reply, a broken connection or the time-out.
    void* await_reply(unsigned int sequence);
    // False once the connection broke or a reply did not come in time; such a connection is not
    // used again, so a stopped server costs the time-out once, not at every request.
    bool usable() const;

private:
    X11Connection(xcb_connection_t* connection, std::uint32_t root) : m_connection(connection), m_root(root) { }
    xcb_connection_t* m_connection { nullptr };
    std::uint32_t m_root { 0 };
    bool m_late { false };
};
