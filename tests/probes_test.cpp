#include "capture/probes.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t atom_window = 33;

}

TEST(IsWayland, ReadsTheSessionTypeInAnyCaseOrAnyWaylandDisplay)
{
    const struct {
        std::optional<std::string> session_type;
        std::optional<std::string> wayland_display;
        bool wayland;
    } cases[] = {
        { "wayland", std::nullopt, true },
        { "WAYLAND", std::nullopt, true },
        { "x11", "", true },
        { "x11", std::nullopt, false },
        { std::nullopt, std::nullopt, false },
        { "tty", "wayland-0", true },
        { "waylandish", std::nullopt, false },
    };
    for (const auto& c : cases) {
        ScopedEnv session("XDG_SESSION_TYPE", c.session_type);
        ScopedEnv display("WAYLAND_DISPLAY", c.wayland_display);
        EXPECT_EQ(is_wayland(), c.wayland) << c.session_type.value_or("(unset)") << " / "
                                           << c.wayland_display.value_or("(unset)");
    }
}

TEST(LastPathPart, IsTheTextAfterTheLastSlash)
{
    EXPECT_EQ(last_path_part("/usr/bin/xterm"), "xterm");
    EXPECT_EQ(last_path_part("/opt/app/"), "");
    EXPECT_EQ(last_path_part("plain"), "plain");
    EXPECT_EQ(last_path_part(""), "");
}

TEST(WindowText, KeepsAtMost1024BytesAndSplitsNoCharacter)
{
    const std::string a1030(1030, 'a');
    std::string two_byte_across = "a"; // then "é" at bytes 1-2, 3-4, ..., 1023-1024: the last one crosses the bound
    for (int i = 0; i < 600; ++i)
        two_byte_across += "\xc3\xa9";
    std::string four_byte_across(1022, 'b'); // a four-byte character at 1022-1025
    four_byte_across += "\xf0\x9f\x98\x80tail";
    std::string invalid_near_end(1020, 'c'); // the replacement character makes it grow past the bound
    invalid_near_end += "\xff\xfe";
    const struct {
        std::string in;
        std::string out;
        const char* why;
    } cases[] = {
        { "Bank statement - March", "Bank statement - March", "a short text stays" },
        { std::string(1024, 'a'), std::string(1024, 'a'), "exactly the bound stays" },
        { a1030, std::string(1024, 'a'), "plain bytes are cut at the bound" },
        { two_byte_across, two_byte_across.substr(0, 1023), "a two-byte character across the bound goes" },
        { four_byte_across, std::string(1022, 'b'), "a four-byte character across the bound goes" },
        { invalid_near_end, std::string(1020, 'c') + "\xef\xbf\xbd", "replaced bytes count as what they became" },
        { "bad \xff byte", "bad \xef\xbf\xbd byte", "invalid UTF-8 is replaced" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(window_text(c.in), c.out);
    }
}

TEST(ReadExeLink, ReadsTheProgramPathOfALiveProcessOnly)
{
    auto own = read_exe_link(static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, fs::read_symlink("/proc/self/exe").string());
    EXPECT_FALSE(read_exe_link(0));
    EXPECT_FALSE(read_exe_link(0x7ffffffe));
}

class X11Probes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok());
        dir = make_temp_dir("quillmark-x11-probes");
    }
    void TearDown() override { fs::remove_all(dir); }

    ScopedEnv no_session { "XDG_SESSION_TYPE", std::nullopt };
    ScopedEnv no_wayland { "WAYLAND_DISPLAY", std::nullopt };
    ScopedXServer x { ScopedXServer::WindowManager::Openbox };
    fs::path dir;
};

TEST_F(X11Probes, FindsTheProgramAndTitleOfTheActiveWindow)
{
    const struct {
        std::vector<std::string> arguments;
        std::optional<std::string> title; // nothing: the probe finds nothing
        const char* why;
    } cases[] = {
        { { "--net-wm-name", "Report \xc3\xbc draft", "--wm-name", "legacy" }, "Report \xc3\xbc draft",
            "_NET_WM_NAME wins over WM_NAME" },
        { { "--wm-name", "only the old name" }, "only the old name", "WM_NAME when _NET_WM_NAME is missing" },
        { { "--net-wm-name", "", "--wm-name", "fallback" }, "fallback", "WM_NAME when _NET_WM_NAME is empty" },
        { {}, "", "no title at all is an empty title" },
        { { "--net-wm-name", "bad \xff bytes" }, "bad \xef\xbf\xbd bytes", "invalid UTF-8 is replaced" },
        { { "--net-wm-name", "no pid", "--no-pid" }, std::nullopt, "a window without _NET_WM_PID" },
        { { "--net-wm-name", "pid zero", "--pid", "0" }, std::nullopt, "a window with pid 0" },
        { { "--net-wm-name", "gone", "--pid", "2147483646" }, std::nullopt, "a pid whose link cannot be read" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto window = open_active_window(dir, c.arguments);
        ASSERT_TRUE(window.process);
        ASSERT_EQ(active_window(), window.id);
        auto focused = x11_focused_window();
        if (!c.title) {
            EXPECT_FALSE(focused);
            continue;
        }
        ASSERT_TRUE(focused);
        EXPECT_EQ(focused->title, *c.title);
        EXPECT_EQ(focused->exe_path, test_window_path());
        EXPECT_EQ(focused->app, "quillmark_test_window");
    }
}

TEST_F(X11Probes, ReadsARealXtermAndFollowsFocus)
{
    auto xterm = Subprocess::start({ "xterm", "-T", "xterm probe title" });
    ASSERT_TRUE(xterm);
    auto title_is = [](const std::string& title) {
        return [title] {
            auto focused = x11_focused_window();
            return focused && focused->title == title;
        };
    };
    ASSERT_TRUE(poll_until(15s, title_is("xterm probe title")));
    auto focused = x11_focused_window();
    EXPECT_EQ(focused->exe_path, fs::canonical("/proc/" + std::to_string(xterm->pid()) + "/exe").string());
    EXPECT_EQ(focused->app, "xterm");

    auto window = open_active_window(dir, { "--net-wm-name", "second window" });
    EXPECT_TRUE(poll_until(10s, title_is("second window")));
    window.process->terminate();
    EXPECT_TRUE(poll_until(10s, title_is("xterm probe title"))) << "focus goes back when the window closes";
}

TEST_F(X11Probes, IdleTimeGrowsAndDropsAfterInput)
{
    ASSERT_TRUE(poll_until(5s, [] { return x11_idle_seconds() >= 1; }));
    ASSERT_EQ(run_and_capture({ "xdotool", "mousemove", "200", "200" }).status, 0);
    EXPECT_EQ(x11_idle_seconds(), 0u);
}

TEST_F(X11Probes, AStoppedServerHoldsEachProbeAtMostASecond)
{
    auto window = open_active_window(dir, { "--net-wm-name", "before the stop" });
    ASSERT_TRUE(window.process);
    auto shows_window = [] {
        auto focused = x11_focused_window();
        return focused && focused->title == "before the stop";
    };
    ASSERT_TRUE(poll_until(10s, shows_window));

    ASSERT_EQ(kill(x.server_pid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume { x.server_pid() };
    // The first pass meets the kept connection, the later ones a set-up that cannot finish.
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(x11_idle_seconds(), 0u);
        auto idle_done = std::chrono::steady_clock::now();
        EXPECT_FALSE(x11_focused_window());
        auto focus_done = std::chrono::steady_clock::now();
        EXPECT_LT(idle_done - started, 1500ms);
        EXPECT_LT(focus_done - idle_done, 1500ms);
    }

    ASSERT_EQ(kill(x.server_pid(), SIGCONT), 0);
    EXPECT_TRUE(poll_until(10s, shows_window)) << "the probes connect again once the server runs";
}

TEST(X11ProbesKeptConnection, FollowsTheServerGoingAwayAndAnotherComing)
{
    ScopedEnv no_session("XDG_SESSION_TYPE", std::nullopt);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    fs::path dir = make_temp_dir("quillmark-x11-kept");
    auto finds = [](const std::string& title) {
        return [title] {
            auto focused = x11_focused_window();
            return focused && focused->title == title;
        };
    };
    {
        ScopedXServer first(ScopedXServer::WindowManager::Openbox);
        ASSERT_TRUE(first.ok());
        auto window = open_active_window(dir, { "--net-wm-name", "first server" });
        ASSERT_TRUE(window.process);
        ASSERT_TRUE(poll_until(10s, finds("first server")));
        ASSERT_TRUE(poll_until(5s, [] { return x11_idle_seconds() >= 1; }));

        // Gone while DISPLAY still names it.
        ASSERT_EQ(kill(first.server_pid(), SIGKILL), 0);
        EXPECT_TRUE(poll_until(10s, [] { return !x11_focused_window(); }));
        EXPECT_EQ(x11_idle_seconds(), 0u);
        EXPECT_FALSE(x11_focused_window());
    }
    ScopedXServer second(ScopedXServer::WindowManager::Openbox);
    ASSERT_TRUE(second.ok());
    auto window = open_active_window(dir, { "--net-wm-name", "second server" });
    ASSERT_TRUE(window.process);
    EXPECT_TRUE(poll_until(10s, finds("second server")));
    EXPECT_TRUE(poll_until(5s, [] { return x11_idle_seconds() >= 1; }));
    fs::remove_all(dir);
}

TEST(X11ProbesWithoutScreenSaver, IdleIsAlwaysZero)
{
    ScopedXServer x(ScopedXServer::WindowManager::None, { "-extension", "MIT-SCREEN-SAVER" });
    ASSERT_TRUE(x.ok());
    ScopedEnv no_session("XDG_SESSION_TYPE", std::nullopt);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(poll_until(1500ms, [] { return idle_seconds() != 0; }));
}

TEST(X11ProbesWithoutServer, FindNothingAndZeroIdle)
{
    {
        ScopedEnv display("DISPLAY", ":9999");
        EXPECT_FALSE(x11_focused_window());
        EXPECT_EQ(x11_idle_seconds(), 0u);
    }
    ScopedEnv display("DISPLAY", std::nullopt);
    EXPECT_FALSE(x11_focused_window());
    EXPECT_EQ(x11_idle_seconds(), 0u);
}

TEST(X11ProbesWithoutServer, AServerThatVanishesMidProbeGivesNothing)
{
    std::optional<X11Connection> connection;
    {
        ScopedXServer x;
        ASSERT_TRUE(x.ok());
        auto opened = X11Connection::open();
        ASSERT_TRUE(opened);
        connection.emplace(std::move(*opened));
        ASSERT_TRUE(connection->intern_atom("_NET_ACTIVE_WINDOW"));
    }
    EXPECT_FALSE(connection->intern_atom("_NET_WM_PID"));
    EXPECT_FALSE(connection->get_u32_property(connection->root(), 1, atom_window));
    EXPECT_FALSE(connection->get_wm_name(connection->root(), 1, 1));
}

namespace {

using FocusReply = std::tuple<std::string, std::string, std::uint32_t>;

// Stands in for the shell extension on the test's session bus; the handler decides the answer.
class StandInExtension {
public:
    template<typename Handler>
    explicit StandInExtension(Handler handler)
    {
        m_connection = sdbus::createSessionBusConnection("com.oskenfeld.Quillmark");
        m_object = sdbus::createObject(*m_connection, "/com/oskenfeld/Quillmark");
        m_object->registerMethod("GetFocused").onInterface("com.oskenfeld.Quillmark").implementedAs(std::move(handler));
        m_object->finishRegistration();
        m_connection->enterEventLoopAsync();
    }
    ~StandInExtension()
    {
        m_connection->leaveEventLoop();
        m_object.reset();
    }

private:
    std::unique_ptr<sdbus::IConnection> m_connection;
    std::unique_ptr<sdbus::IObject> m_object;
};

}

class WaylandProbes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.ok()); }
    ScopedSessionBus bus;
    ScopedEnv session { "XDG_SESSION_TYPE", "wayland" };
};

TEST_F(WaylandProbes, FocusComesFromGetFocusedAndTheProgramFromItsPid)
{
    const std::string own_path = fs::read_symlink("/proc/self/exe").string();
    const std::string own_name = fs::path(own_path).filename().string();
    const std::uint32_t own_pid = static_cast<std::uint32_t>(getpid());
    const struct {
        FocusReply reply;
        std::optional<FocusedWindow> expected;
        const char* why;
    } cases[] = {
        { { "Editor", "notes.txt", own_pid }, FocusedWindow { own_path, own_name, "notes.txt" },
            "the path from the pid; the reported name is dropped" },
        { { "Editor", "notes.txt", 2147483646 }, FocusedWindow { "", "Editor", "notes.txt" },
            "an unreadable link keeps the reported name" },
        { { "Editor", "", 0 }, FocusedWindow { "", "Editor", "" }, "pid 0 with a name" },
        { { "", "", 0 }, std::nullopt, "nothing has focus" },
        { { "", "a title", 0 }, std::nullopt, "no name and pid 0 is nothing, whatever the title" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        StandInExtension extension([reply = c.reply] { return reply; });
        auto focused = focused_window();
        ASSERT_EQ(focused.has_value(), c.expected.has_value());
        if (!focused)
            continue;
        EXPECT_EQ(focused->exe_path, c.expected->exe_path);
        EXPECT_EQ(focused->app, c.expected->app);
        EXPECT_EQ(focused->title, c.expected->title);
        EXPECT_TRUE(extension_answers());
    }
}

TEST_F(WaylandProbes, BadPeersReadAsNothingInFront)
{
    EXPECT_FALSE(focused_window()) << "no extension on the bus";
    EXPECT_FALSE(extension_answers());
    {
        StandInExtension two_texts([] { return std::tuple<std::string, std::string>("Editor", "title"); });
        EXPECT_FALSE(focused_window()) << "a reply one value short";
        EXPECT_TRUE(extension_answers()) << "any reply counts as an answer";
    }
    {
        StandInExtension three_texts([] { return std::tuple<std::string, std::string, std::string>("a", "b", "c"); });
        EXPECT_FALSE(focused_window()) << "a text where the pid should be";
    }
    {
        StandInExtension failing([]() -> FocusReply { throw sdbus::Error("com.oskenfeld.Quillmark.Failed", "no"); });
        EXPECT_FALSE(focused_window());
        EXPECT_FALSE(extension_answers()) << "an error reply is no answer";
    }
    {
        StandInExtension hung([]() -> FocusReply {
            std::this_thread::sleep_for(1500ms);
            return { "late", "", 0 };
        });
        auto started = std::chrono::steady_clock::now();
        EXPECT_FALSE(focused_window());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "a hung peer costs at most about a second";
    }
}

// A peer that took the extension's name sends titles and app names of any length; the recorder would store them.
TEST_F(WaylandProbes, HugeTextsFromWhoeverOwnsTheNameAreCut)
{
    std::string title; // 8 MB of three-byte characters, the 342nd of which crosses the bound
    while (title.size() < 8 * 1024 * 1024)
        title += "\xe2\x82\xac";
    const std::string app(1500, 'x');
    StandInExtension hostile([&] { return FocusReply(app, title, 0); });
    // Carrying 8 MB through the bus daemon takes a good part of the probe's second; a busy machine may miss it.
    std::optional<FocusedWindow> focused;
    ASSERT_TRUE(poll_until(20s, [&] { return (focused = focused_window()).has_value(); }));
    EXPECT_EQ(focused->title, title.substr(0, 1023));
    EXPECT_EQ(focused->app, std::string(1024, 'x'));
    EXPECT_EQ(focused->exe_path, "");
}

TEST_F(WaylandProbes, NoSessionBusAtAll)
{
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_FALSE(focused_window());
    EXPECT_FALSE(extension_answers());
    EXPECT_EQ(idle_seconds(), 0u);
}

TEST_F(WaylandProbes, IdleTimeComesFromMuttersIdleMonitor)
{
    EXPECT_EQ(idle_seconds(), 0u) << "no idle monitor on the bus";
    fs::path dir = make_temp_dir("quillmark-mutter");
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    auto mutter = Subprocess::start({ "mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "800x600" },
        { "XDG_RUNTIME_DIR=" + (dir / "run").string(), "MUTTER_DEBUG_RESET_IDLETIME=1", "HOME=" + dir.string() },
        dir / "mutter.log");
    ASSERT_TRUE(mutter);
    EXPECT_TRUE(poll_until(15s, [] { return idle_seconds() >= 1; })) << read_file(dir / "mutter.log");
    {
        // Stands for user input: Mutter allows it with MUTTER_DEBUG_RESET_IDLETIME.
        auto connection = sdbus::createSessionBusConnection();
        auto monitor = sdbus::createProxy(*connection, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core");
        EXPECT_NO_THROW(monitor->callMethod("ResetIdletime").onInterface("org.gnome.Mutter.IdleMonitor"));
    }
    EXPECT_EQ(idle_seconds(), 0u);
    mutter->terminate();
    fs::remove_all(dir);
}
