/*
 * Finds the focused window's program and title, and how long the user has been idle, choosing by
 * session type. On Wayland it asks the focus extension and the compositor's idle monitor over the
 * session bus, opening a new bus connection for each call. On X11 it reads EWMH properties and the
 * screen-saver extension's idle time over one connection, which is kept between calls in kept_x11
 * under kept_mutex. Connections are set up on a detached thread, and every reply wait is bounded,
 * so a server that never answers holds a caller for about a second at most. A connection whose
 * wait ran out counts as unusable and is replaced on the next probe. The program is named from
 * /proc/<pid>/exe, not from what the window reports about itself.
 */
#include "capture/probes.h"

#include "base/unicode.h"
#include "base/x_open_lock.h"
#include "capture/x11_text.h"

#include <sdbus-c++/sdbus-c++.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <limits.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// reply_timeout bounds each X reply wait and each bus call; connect_timeout bounds how long open()
// waits for a set-up to finish.
constexpr std::chrono::milliseconds reply_timeout { 1000 };
constexpr std::chrono::milliseconds connect_timeout { 1000 };

// Predefined atoms of the core X protocol, which need no InternAtom round trip; a type of 0 asks
// for a property of any type.
constexpr std::uint32_t atom_wm_name = 39;
constexpr std::uint32_t atom_string = 31;
constexpr std::uint32_t atom_cardinal = 6;
constexpr std::uint32_t atom_window = 33;
constexpr std::uint32_t any_property_type = 0;

// XCB hands out replies allocated with malloc that the caller must free, so XcbReply frees them
// with std::free.
struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template<typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// Null whenever await_reply gives nothing: a timed-out wait, a broken connection, or an X error in
// place of the reply.
template<typename T>
XcbReply<T> wait_for_reply(X11Connection& connection, unsigned int sequence)
{
    return XcbReply<T>(static_cast<T*>(connection.await_reply(sequence)));
}

// An X connection set-up on a thread of its own: a server that accepts the socket but never answers
// (a stopped one) would otherwise hold the caller for as long as it stays stopped.
struct ConnectAttempt {
    // Shared through shared_ptr by the connecting thread and every waiting open(), so it lives
    // until the last of them lets go. The fields from done onward are guarded by mutex. The
    // destructor disconnects a connection that no caller took, for instance one that finished
    // after its attempt was replaced by an attempt for another display.
    std::string display;
    std::mutex mutex;
    std::condition_variable finished;
    bool done { false };
    xcb_connection_t* connection { nullptr };
    int screen_number { 0 };

    ~ConnectAttempt()
    {
        if (connection)
            xcb_disconnect(connection);
    }
};

std::mutex connect_mutex;
// The set-up that did not finish in time, whose result the next open takes; guarded by connect_mutex.
std::shared_ptr<ConnectAttempt> unfinished_connect;

// The thread holds the shared_ptr by value, so the attempt outlives a caller that stopped waiting.
// x_open_mutex is held only around xcb_connect, and the result is published under the attempt's
// own mutex before waiters are woken. A thread that cannot be created gives nullptr, which open()
// treats as a failure.
std::shared_ptr<ConnectAttempt> start_connect(const std::string& display)
{
    auto attempt = std::make_shared<ConnectAttempt>();
    attempt->display = display;
    try {
        std::thread([attempt] {
            int screen_number = 0;
            xcb_connection_t* connection = nullptr;
            {
                std::lock_guard x_open(x_open_mutex());
                connection = xcb_connect(attempt->display.c_str(), &screen_number);
            }
            {
                std::lock_guard lock(attempt->mutex);
                attempt->connection = connection;
                attempt->screen_number = screen_number;
                attempt->done = true;
            }
            attempt->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return attempt;
}

// Atom numbers are given out by the server, so they are learnt once per connection and forgotten
// with it.
struct EwmhAtoms {
    std::uint32_t active_window { 0 };
    std::uint32_t utf8_string { 0 };
    std::uint32_t net_wm_name { 0 };
    std::uint32_t net_wm_pid { 0 };
    std::uint32_t compound_text { 0 };
};

// The probes' one connection, kept between passes with what it learnt of the server.
struct KeptX11 {
    std::optional<X11Connection> connection;
    std::string display; // DISPLAY when it was opened
    std::optional<EwmhAtoms> atoms;
    std::optional<std::uint8_t> screensaver_opcode; // 0: the server lacks MIT-SCREEN-SAVER
    std::uint32_t last_window { 0 }; // the window in front at the last focus probe

    // Atom numbers, the extension opcode and the last window all belong to the server this
    // connection reached, so they are reset together with it.
    void drop()
    {
        connection.reset();
        display.clear();
        atoms.reset();
        screensaver_opcode.reset();
        last_window = 0;
    }
};

// Serialises every X11 probe, so the focus and idle probes never use the connection at the same
// time. A caller can wait here for as long as another probe spends on connecting and replies.
std::mutex kept_mutex;
KeptX11 kept_x11; // guarded by kept_mutex

// Runs a probe on the kept connection, opened first when there is none or DISPLAY names another
// server. A connection that failed during the probe is dropped; the next probe opens a new one.
template<typename Result, typename Probe>
Result with_kept_connection(Result nothing, Probe probe)
{
    std::lock_guard lock(kept_mutex);
    const char* named = std::getenv("DISPLAY");
    std::string display = named ? named : "";
    // A changed DISPLAY, or a connection that ran late or failed, is dropped before the probe; the
    // check after the probe drops one that failed during it, so the next call starts clean.
    if (kept_x11.connection && (kept_x11.display != display || !kept_x11.connection->usable()))
        kept_x11.drop();
    if (!kept_x11.connection) {
        auto opened = X11Connection::open();
        if (!opened)
            return nothing;
        kept_x11.connection.emplace(std::move(*opened));
        kept_x11.display = display;
    }
    Result result = probe(kept_x11);
    if (!kept_x11.connection->usable())
        kept_x11.drop();
    return result;
}

// long_length counts 32-bit units: 1 reads one value, and 256 reads at most 1024 bytes of text.
XcbReply<xcb_get_property_reply_t> get_property(
    X11Connection& connection, std::uint32_t window, std::uint32_t property, std::uint32_t type, std::uint32_t long_length)
{
    auto cookie = xcb_get_property(connection.handle(), 0, window, property, type, 0, long_length);
    return wait_for_reply<xcb_get_property_reply_t>(connection, cookie.sequence);
}

constexpr const char* extension_name = "com.oskenfeld.Quillmark";
constexpr const char* extension_path = "/com/oskenfeld/Quillmark";
constexpr const char* mutter_name = "org.gnome.Mutter.IdleMonitor";
constexpr const char* mutter_path = "/org/gnome/Mutter/IdleMonitor/Core";

// The three values in the order GetFocused sends them.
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
    // The bus connection stays open until read has run, because read receives the reply inside
    // this scope. Any exception, from the bus or from read, gives nothing.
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
    // The reply is checked after reading, so a reply that did not hold a string, a string and a
    // 32-bit number gives nothing.
    auto focused = ask_get_focused([](sdbus::MethodReply& reply) -> std::optional<GetFocusedReply> {
        GetFocusedReply values;
        reply >> values.app >> values.title >> values.pid;
        if (!reply)
            return std::nullopt;
        return values;
    });
    // Flattens the two layers of nothing: either the call failed, or its values did not read.
    return focused ? *focused : std::nullopt;
}

}

bool is_wayland()
{
    // "Wayland" or "WAYLAND" matches as well as "wayland".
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
    // Any WAYLAND_DISPLAY, even an empty one, counts as Wayland, whatever XDG_SESSION_TYPE says.
    return std::getenv("WAYLAND_DISPLAY") != nullptr;
}

std::optional<FocusedWindow> focused_window()
{
    return is_wayland() ? wayland_focused_window() : x11_focused_window();
}

// Whole seconds rounded down; each probe gives 0 on failure, so a failed probe reads as a user who
// is active.
std::uint64_t idle_seconds()
{
    return is_wayland() ? wayland_idle_seconds() : x11_idle_seconds();
}

std::string window_text(std::string_view bytes)
{
    // Only the start is kept; the few bytes past the bound decide how its last character reads.
    std::string clean = sanitize_utf8(bytes.substr(0, longest_window_text + 4));
    // Sanitizing can lengthen the text (one stray byte becomes the three bytes of U+FFFD), so the
    // bound is applied afterwards, cutting at a character boundary.
    return std::string(utf8_prefix(clean, longest_window_text));
}

bool extension_answers(std::chrono::milliseconds timeout)
{
    // Any reply counts: the extension is there, whatever it says.
    return ask_get_focused([](sdbus::MethodReply&) { return true; }, timeout).has_value();
}

// "/usr/bin/editor" gives "editor"; a path that ends in a slash gives an empty name.
std::string_view last_path_part(std::string_view path)
{
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// readlink neither ends its result with a NUL nor reports when it cut the path short, so a result
// that fills the buffer might be cut. The buffer is then doubled and the link read again until the
// result fits. A length of 0 or less (no such process, or no access) gives nothing. The result is
// sanitized, so a path that is not UTF-8 still yields valid text.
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
    // A reply with neither a pid nor a name names no window.
    if (reply->pid == 0 && reply->app.empty())
        return std::nullopt;
    FocusedWindow window;
    // The pid, not the name the shell reports, says which program it is.
    if (auto path = reply->pid != 0 ? read_exe_link(reply->pid) : std::nullopt) {
        window.app = std::string(last_path_part(*path));
        window.exe_path = std::move(*path);
    } else {
        // Without a readable link (pid 0, or a process that is gone or not readable) the shell's
        // name is used, bounded like a title, and exe_path stays empty.
        window.app = window_text(reply->app);
    }
    // Whoever owns the extension's name may send any length.
    window.title = window_text(reply->title);
    return window;
}

// The idle monitor's milliseconds rounded down (1999 gives 1). Any failure gives 0.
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

// At most one set-up per display is waited on at a time. A caller that finds an unfinished attempt
// for the same DISPLAY waits on that attempt instead of starting another, so a stopped server
// collects no more connecting threads. An attempt for another display is replaced, and its thread
// still finishes on its own.
std::optional<X11Connection> X11Connection::open()
{
    const char* named = std::getenv("DISPLAY");
    if (!named)
        return std::nullopt;
    std::shared_ptr<ConnectAttempt> attempt;
    {
        std::lock_guard lock(connect_mutex);
        if (unfinished_connect && unfinished_connect->display == named)
            attempt = unfinished_connect;
        else
            attempt = unfinished_connect = start_connect(named);
    }
    if (!attempt)
        return std::nullopt;
    std::unique_lock wait(attempt->mutex);
    // When the wait runs out, the attempt stays in unfinished_connect, and the next open() takes
    // its result.
    if (!attempt->finished.wait_for(wait, connect_timeout, [&] { return attempt->done; }))
        return std::nullopt;
    // Taking the handle leaves null behind, so the attempt's destructor does not disconnect it,
    // and any other waiter sees that it was taken.
    xcb_connection_t* connection = std::exchange(attempt->connection, nullptr);
    int screen_number = attempt->screen_number;
    wait.unlock();
    {
        std::lock_guard lock(connect_mutex);
        // The attempt is cleared only if it is still the current one: another open() may have
        // replaced it with an attempt for another display.
        if (unfinished_connect == attempt)
            unfinished_connect.reset();
    }
    if (!connection)
        return std::nullopt; // another caller took it
    // xcb_connect returns a connection object even when it fails, with its error set, and that
    // object still has to be disconnected.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    // The screen number comes from DISPLAY: ":0.1" steps once to the second screen, and a number
    // past the last screen fails.
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem > 0; ++i)
        xcb_screen_next(&screens);
    if (screens.rem <= 0) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    return X11Connection(connection, screens.data->root);
}

// The source is left without a handle, so its destructor does not disconnect the moved connection.
X11Connection::X11Connection(X11Connection&& other) noexcept
    : m_connection(std::exchange(other.m_connection, nullptr)), m_root(other.m_root), m_late(other.m_late)
{
}

X11Connection::~X11Connection()
{
    if (m_connection)
        xcb_disconnect(m_connection);
}

// Once a wait has run late, every later wait returns null at once and usable() reports false, so
// with_kept_connection drops the connection. Queued requests are flushed first, and a failed flush
// gives null. xcb_poll_for_reply never blocks: it reports true once the reply or an X error has
// arrived, and an error is freed with a null reply returned. Between checks, poll waits on the
// socket for the time left. Any arriving data wakes it, including other replies, so the loop
// checks again.
void* X11Connection::await_reply(unsigned int sequence)
{
    auto deadline = std::chrono::steady_clock::now() + reply_timeout;
    if (m_late || xcb_flush(m_connection) <= 0)
        return nullptr;
    for (;;) {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(m_connection, sequence, &reply, &error)) {
            std::free(error);
            return reply;
        }
        if (xcb_connection_has_error(m_connection))
            return nullptr;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            m_late = true;
            return nullptr;
        }
        pollfd descriptor { xcb_get_file_descriptor(m_connection), POLLIN, 0 };
        ::poll(&descriptor, 1, static_cast<int>(left.count()));
    }
}

// False once the handle is gone, a wait has run late, or xcb has marked the connection broken.
bool X11Connection::usable() const
{
    return m_connection && !m_late && !xcb_connection_has_error(m_connection);
}

// only_if_exists is 0, so a name the server does not know yet is created rather than refused.
std::optional<std::uint32_t> X11Connection::intern_atom(std::string_view name)
{
    auto cookie = xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    auto reply = wait_for_reply<xcb_intern_atom_reply_t>(*this, cookie.sequence);
    if (!reply)
        return std::nullopt;
    return reply->atom;
}

namespace {

// Needs format 32 and at least four bytes (the value length is in bytes). It gives the first
// value, such as the active window's id or a window's pid.
std::optional<std::uint32_t> first_u32(const XcbReply<xcb_get_property_reply_t>& reply)
{
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

// An 8-bit text property as UTF-8, read by the type the reply carries: STRING is Latin-1, COMPOUND_TEXT is
// decoded, and only UTF8_STRING is taken as UTF-8. Any other type is no text. (A property of another type than
// the one asked for comes without its bytes.)
std::optional<std::string> text_of(
    const XcbReply<xcb_get_property_reply_t>& reply, std::uint32_t utf8_string, std::uint32_t compound_text = 0)
{
    if (!reply || reply->format != 8)
        return std::nullopt;
    std::optional<X11TextType> type;
    if (reply->type == atom_string)
        type = X11TextType::String;
    else if (reply->type == utf8_string)
        type = X11TextType::Utf8String;
    else if (compound_text != 0 && reply->type == compound_text)
        type = X11TextType::CompoundText;
    if (!type)
        return std::nullopt;
    // The length is treated as 0 if it comes back negative, before it is used as a size.
    int length = xcb_get_property_value_length(reply.get());
    const char* bytes = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return x11_text_to_utf8(std::string_view(bytes, static_cast<std::size_t>(length > 0 ? length : 0)), *type);
}

// Five sequential round trips, each bounded by reply_timeout. If any one fails, none of the atoms
// is kept, and the caller tries again on its next pass.
std::optional<EwmhAtoms> intern_ewmh_atoms(X11Connection& connection)
{
    auto active_window = connection.intern_atom("_NET_ACTIVE_WINDOW");
    auto utf8_string = connection.intern_atom("UTF8_STRING");
    auto net_wm_name = connection.intern_atom("_NET_WM_NAME");
    auto net_wm_pid = connection.intern_atom("_NET_WM_PID");
    auto compound_text = connection.intern_atom("COMPOUND_TEXT");
    if (!active_window || !utf8_string || !net_wm_name || !net_wm_pid || !compound_text)
        return std::nullopt;
    return EwmhAtoms { *active_window, *utf8_string, *net_wm_name, *net_wm_pid, *compound_text };
}

}

std::optional<std::uint32_t> X11Connection::get_u32_property(std::uint32_t window, std::uint32_t property, std::uint32_t type)
{
    return first_u32(get_property(*this, window, property, type, 1));
}

std::optional<std::string> X11Connection::get_text_property(std::uint32_t window, std::uint32_t property, std::uint32_t type)
{
    return text_of(get_property(*this, window, property, type, 256), type);
}

// WM_NAME is asked for with any type, so its bytes come back whatever type it holds, and text_of
// reads them by the type the reply carries.
std::optional<std::string> X11Connection::get_legacy_name(
    std::uint32_t window, std::uint32_t utf8_string, std::uint32_t compound_text)
{
    return text_of(get_property(*this, window, atom_wm_name, any_property_type, 256), utf8_string, compound_text);
}

// _NET_WM_NAME is preferred; when it is missing or empty, the older WM_NAME is read instead.
std::optional<std::string> X11Connection::get_wm_name(
    std::uint32_t window, std::uint32_t net_wm_name, std::uint32_t utf8_string, std::uint32_t compound_text)
{
    if (auto title = get_text_property(window, net_wm_name, utf8_string); title && !title->empty())
        return title;
    return get_legacy_name(window, utf8_string, compound_text);
}

std::optional<FocusedWindow> x11_focused_window()
{
    return with_kept_connection(std::optional<FocusedWindow> {}, [](KeptX11& kept) -> std::optional<FocusedWindow> {
        X11Connection& connection = *kept.connection;
        if (!kept.atoms)
            kept.atoms = intern_ewmh_atoms(connection);
        if (!kept.atoms)
            return std::nullopt;
        const EwmhAtoms& atoms = *kept.atoms;
        xcb_connection_t* c = connection.handle();
        struct TitleAndPid {
            unsigned int title;
            unsigned int pid;
        };
        auto ask_title_and_pid = [&](std::uint32_t window) {
            return TitleAndPid { xcb_get_property(c, 0, window, atoms.net_wm_name, atoms.utf8_string, 0, 256).sequence,
                xcb_get_property(c, 0, window, atoms.net_wm_pid, atom_cardinal, 0, 1).sequence };
        };
        auto discard = [&](const TitleAndPid& asked) {
            xcb_discard_reply(c, asked.title);
            xcb_discard_reply(c, asked.pid);
        };
        // The window in front seldom changes: the title and pid of the last one are asked in the same
        // batch as the window in front, and asked again only when another window is in front.
        auto active_cookie = xcb_get_property(c, 0, connection.root(), atoms.active_window, atom_window, 0, 1);
        std::optional<TitleAndPid> asked;
        if (kept.last_window != 0)
            asked = ask_title_and_pid(kept.last_window);
        auto window = first_u32(wait_for_reply<xcb_get_property_reply_t>(connection, active_cookie.sequence));
        // guessed is the window found by the previous pass. last_window now holds the current one,
        // or 0 when there is none.
        const std::uint32_t guessed = std::exchange(kept.last_window, window.value_or(0));
        if (asked && (!window || *window != guessed)) {
            // Discarded replies are freed by xcb as they arrive, so they never pile up in its
            // queue.
            discard(*asked);
            asked.reset();
        }
        // A window of 0 means that nothing is in front.
        if (!window || *window == 0)
            return std::nullopt;
        if (!asked)
            asked = ask_title_and_pid(*window);
        auto title = text_of(wait_for_reply<xcb_get_property_reply_t>(connection, asked->title), atoms.utf8_string);
        auto pid = first_u32(wait_for_reply<xcb_get_property_reply_t>(connection, asked->pid));
        // A window without _NET_WM_PID gives nothing, because its program cannot be named.
        if (!pid || *pid == 0)
            return std::nullopt;
        if (!title || title->empty())
            title = connection.get_legacy_name(*window, atoms.utf8_string, atoms.compound_text);
        auto path = read_exe_link(*pid);
        if (!path)
            return std::nullopt;
        FocusedWindow focused;
        focused.app = std::string(last_path_part(*path));
        focused.exe_path = std::move(*path);
        focused.title = std::move(title).value_or("");
        return focused;
    });
}

std::uint64_t x11_idle_seconds()
{
    return with_kept_connection(std::uint64_t { 0 }, [](KeptX11& kept) -> std::uint64_t {
        X11Connection& connection = *kept.connection;
        xcb_connection_t* c = connection.handle();
        // The opcode is learnt once per connection; 0 records that the extension is absent, so the
        // server is not asked again until a new connection is opened.
        if (!kept.screensaver_opcode) {
            constexpr std::string_view name = "MIT-SCREEN-SAVER";
            auto query = xcb_query_extension(c, static_cast<std::uint16_t>(name.size()), name.data());
            auto extension = wait_for_reply<xcb_query_extension_reply_t>(connection, query.sequence);
            if (!extension)
                return 0;
            kept.screensaver_opcode = extension->present ? extension->major_opcode : 0;
        }
        if (*kept.screensaver_opcode == 0)
            return 0;
        // QueryInfo is sent with the opcode learnt once: xcb's own extension lookup would send a
        // second, unbounded QueryExtension.
        xcb_screensaver_query_info_request_t request {};
        request.minor_opcode = XCB_SCREENSAVER_QUERY_INFO;
        request.drawable = connection.root();
        // xcb uses the two entries before the request for itself.
        iovec parts[4] {};
        parts[2].iov_base = &request;
        parts[2].iov_len = sizeof(request);
        parts[3].iov_base = nullptr;
        // Pads the request to a multiple of four bytes: -8 & 3 is 0 for this 8-byte request, while
        // a 6-byte one would get 2.
        parts[3].iov_len = -sizeof(request) & 3;
        // Two parts and no extension named, so xcb takes the opcode as the major one, keeps the
        // minor opcode already set in the request, and fills in the length itself. isvoid is 0
        // because a reply comes back.
        xcb_protocol_request_t protocol { 2, nullptr, *kept.screensaver_opcode, 0 };
        unsigned int sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &protocol);
        // A sequence of 0 means the request could not be sent.
        if (sequence == 0)
            return 0;
        auto info = wait_for_reply<xcb_screensaver_query_info_reply_t>(connection, sequence);
        if (!info)
            return 0;
        // Milliseconds since the last input, rounded down to whole seconds.
        return info->ms_since_user_input / 1000;
    });
}
