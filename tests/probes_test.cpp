/*
 * Tests the focus and idle probes on both display paths. X11 cases run a scratch X server, mostly
 * with a window manager, and open helper windows whose title properties and pid come from
 * command-line arguments. They then compare what the probes report, and some stop, kill or replace
 * the server to check that the probes give up within about a second and connect again. Wayland
 * cases export a GetFocused method on a private session bus and check how each reply, and each
 * malformed, failing or slow peer, is read. Text cutting and X11 text decoding are checked as
 * plain functions over byte-level cases.
 */
#include "capture/probes.h"
#include "capture/recorder.h"
#include "capture/x11_text.h"
#include "db/chunk_ranges.h"
#include "db/search.h"
#include "db/store.h"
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

// Handed as the property type to get_u32_property in the vanished-server test below.
constexpr std::uint32_t atom_window = 33;

}

TEST(IsWayland, ReadsTheSessionTypeInAnyCaseOrAnyWaylandDisplay)
{
    // Each row sets or unsets both variables. A set but empty WAYLAND_DISPLAY still counts as
    // Wayland. The session type must equal "wayland" in any case, so "waylandish" does not count.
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
        // Both overrides are scoped to the loop body, so each row starts from its own values.
        ScopedEnv session("XDG_SESSION_TYPE", c.session_type);
        ScopedEnv display("WAYLAND_DISPLAY", c.wayland_display);
        EXPECT_EQ(is_wayland(), c.wayland) << c.session_type.value_or("(unset)") << " / "
                                           << c.wayland_display.value_or("(unset)");
    }
}

TEST(LastPathPart, IsTheTextAfterTheLastSlash)
{
    EXPECT_EQ(last_path_part("/usr/bin/xterm"), "xterm");
    // A trailing slash leaves nothing after it, so the result is empty rather than the directory's
    // name.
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
    // Worked example: 1,020 'c' bytes plus two invalid bytes become 1,020 bytes plus two
    // three-byte replacement characters, 1,026 bytes in all. Only the first replacement fits
    // within 1,024, so the result is 1,023 bytes.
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
    // The test's own process is alive, so its link must match /proc/self/exe. Pid 0 and a very
    // large pid are expected to give nothing.
    auto own = read_exe_link(static_cast<std::uint32_t>(getpid()));
    ASSERT_TRUE(own);
    EXPECT_EQ(*own, fs::read_symlink("/proc/self/exe").string());
    EXPECT_FALSE(read_exe_link(0));
    EXPECT_FALSE(read_exe_link(0x7ffffffe));
}

// Fixture for X11 probe tests. Both Wayland variables are unset, an Openbox session is started on
// a scratch X server, and each test gets a temporary directory that TearDown removes. Members are
// built in declaration order, so the variables are cleared before the server comes up.
class X11Probes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A server that failed to start ends the test here; every later step needs it running.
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
    // Each row starts a helper window with these arguments. A missing title means the whole probe
    // must return nothing. That happens for a window whose pid is absent or zero, or whose program
    // link cannot be read.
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
        { { "--wm-name",
              "R\xe9sum\xe9 notes Gr\xfc\xdf"
              "e" },
            "R\u00e9sum\u00e9 notes Gr\u00fc\u00dfe", "WM_NAME as STRING is Latin-1" },
        // As Xlib's Xutf8TextListToTextProperty writes "Ωmega ✓ é" and "日本語".
        { { "--wm-name", "\x1b-F\xd9mega \x1b%G\xe2\x9c\x93\x1b%@ \x1b-A\xe9 \x1b$(BF|K\\8l", "--wm-name-type", "COMPOUND_TEXT" },
            "\u03a9mega \u2713 \u00e9 \u65e5\u672c\u8a9e", "WM_NAME as COMPOUND_TEXT is decoded" },
        { { "--wm-name", "caf\xc3\xa9", "--wm-name-type", "UTF8_STRING" }, "caf\u00e9", "WM_NAME as UTF8_STRING is UTF-8" },
        { { "--wm-name", "not a text", "--wm-name-type", "INTEGER" }, "", "WM_NAME of a type that is no text" },
        { { "--net-wm-name", "no pid", "--no-pid" }, std::nullopt, "a window without _NET_WM_PID" },
        { { "--net-wm-name", "pid zero", "--pid", "0" }, std::nullopt, "a window with pid 0" },
        { { "--net-wm-name", "gone", "--pid", "2147483646" }, std::nullopt, "a pid whose link cannot be read" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto window = open_active_window(dir, c.arguments);
        ASSERT_TRUE(window.process);
        // Checks that the window manager has focused the new window before the probe runs, so a
        // failure points at the probe and not at timing.
        ASSERT_EQ(active_window(), window.id);
        auto focused = x11_focused_window();
        if (!c.title) {
            EXPECT_FALSE(focused);
            continue;
        }
        ASSERT_TRUE(focused);
        EXPECT_EQ(focused->title, *c.title);
        // The program path comes from the window's pid, and the app name is that path's last part.
        EXPECT_EQ(focused->exe_path, test_window_path());
        EXPECT_EQ(focused->app, "quillmark_test_window");
    }
}

TEST_F(X11Probes, ALatin1TitleIsRecordedAsItsTextAndFoundBySearch)
{
    // Store::open runs under a scoped home, so the recording is expected to be the store's only
    // chunk.
    ScopedHome home;
    auto store = Store::open();
    ASSERT_TRUE(store) << store.error();
    auto window = open_active_window(dir,
        { "--wm-name",
            "R\xe9sum\xe9 notes Gr\xfc\xdf"
            "e" });
    ASSERT_TRUE(window.process);
    ASSERT_EQ(active_window(), window.id);

    // The real probes, with the clock and the sleep held still.
    RecorderProbes probes;
    // The recorder's sleeps advance this fake clock. After three passes starting at 1,800,000,000,
    // the single chunk is expected to span exactly 3 seconds.
    std::int64_t now = 1'800'000'000;
    probes.now = [&] { return now; };
    probes.sleep = [&] { ++now; };
    auto [sender, receiver] = make_recorder_ping();
    RecorderState state = start_recording(*store);
    for (int pass = 0; pass < 3; ++pass)
        recorder_pass(*store, state, receiver, probes);

    const std::string title = "R\u00e9sum\u00e9 notes Gr\u00fc\u00dfe";
    // now + 1 puts the end of the range past the final clock value.
    auto chunks = chunks_in_range(*store, 0, now + 1);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].title, title);
    EXPECT_EQ(chunks[0].end - chunks[0].start, 3);
    // The queries differ from the stored title in letter case, including the non-ASCII letters,
    // and one covers only part of a word. Each must still find the single chunk.
    for (const char* query : { "R\u00e9sum\u00e9", "gr\u00fc\u00dfe", "NOTES GR\u00dc" }) {
        auto found = search_chunks(*store, query, 200);
        ASSERT_EQ(found.size(), 1u) << query;
        EXPECT_EQ(found[0].title, title);
    }
}

TEST(X11Text, ReadsEachTypeAsItsTextInUtf8)
{
    // Each row gives raw property bytes and their declared type. For compound text, the row's why
    // names the character set that its escapes select, and the expected text holds the same
    // characters in UTF-8.
    const struct {
        std::string_view bytes;
        X11TextType type;
        std::string_view text;
        const char* why;
    } cases[] = {
        { "plain", X11TextType::String, "plain", "ASCII is itself" },
        { "\xa0\xe9\xff", X11TextType::String, "\u00a0\u00e9\u00ff", "STRING is Latin-1" },
        { "caf\xc3\xa9 \xff", X11TextType::Utf8String, "caf\u00e9 \ufffd", "UTF8_STRING, invalid bytes replaced" },
        { "R\xe9sum\xe9", X11TextType::CompoundText, "R\u00e9sum\u00e9", "compound text starts with Latin-1 on the right" },
        { "\x1b-B\xb1\xb9", X11TextType::CompoundText, "\u0105\u0161", "Latin-2" },
        { "\x1b-L\xb0\xb1", X11TextType::CompoundText, "\u0410\u0411", "Cyrillic" },
        { "\x1b-F\xe1\x1b-A\xe1", X11TextType::CompoundText, "\u03b1\u00e1", "Greek, then Latin-1 again" },
        { "\x1b$(BF|K\\8l\x1b(B ok", X11TextType::CompoundText, "\u65e5\u672c\u8a9e ok", "JIS X0208 on the left" },
        { "\x1b$)B\xc6\xfc\xcb\xdc", X11TextType::CompoundText, "\u65e5\u672c", "JIS X0208 on the right" },
        { "\x1b$)A\xd6\xd0\xce\xc4", X11TextType::CompoundText, "\u4e2d\u6587", "GB 2312" },
        { "\x1b$)C\xc7\xd1\xb1\xdb", X11TextType::CompoundText, "\ud55c\uae00", "KS C 5601" },
        { "\x1b)I\xb1\xb2", X11TextType::CompoundText, "\uff71\uff72", "half-width katakana" },
        { "\x1b(J\\~", X11TextType::CompoundText, "\u00a5\u203e", "JIS Roman" },
        { "\x1b%G\xe2\x9c\x93\x1b%@ done \xe9", X11TextType::CompoundText, "\u2713 done \u00e9", "a UTF-8 segment" },
        { "\x1b-B\xb1\x1b%G\xe2\x9c\x93\x1b%@\xb1", X11TextType::CompoundText, "\u0105\u2713\u0105",
            "designations outlast a UTF-8 segment" },
        { "\x1b%G\xf0\x9f\x98\x80", X11TextType::CompoundText, "\U0001f600", "a UTF-8 segment left open" },
        { "\x1b%/1\x80\x89utf-8\x02\xe2\x9c\x93!", X11TextType::CompoundText, "\u2713!", "an extended UTF-8 segment" },
        { "\x1b%/2\x80\x87"
          "big5\x02\xa4\xa4!",
            X11TextType::CompoundText, "\ufffd!", "an extended segment of another kind" },
        { "\x9b"
          "1]abc\x9b]",
            X11TextType::CompoundText, "abc", "direction marks are dropped" },
        { "ab\x1b-Zab\xe9", X11TextType::CompoundText, "abab\ufffd", "an unknown set on the right" },
        { "a\x85"
          "b\x1b",
            X11TextType::CompoundText,
            "a\ufffd"
            "b\ufffd",
            "a C1 control and a cut escape" },
        { "tab\there", X11TextType::CompoundText, "tab\there", "C0 controls stay as in the other types" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(x11_text_to_utf8(c.bytes, c.type), c.text) << c.why;
}

TEST(X11Text, KeepsAtMost1024BytesCutWhereACharacterEnds)
{
    // Worked example: 1,024 Latin-1 bytes become 2,048 UTF-8 bytes, and the cut keeps 512 whole
    // characters, exactly 1,024 bytes. With a leading "a", 1 + 2 × 511 = 1,023 is the most that
    // fits without splitting a character.
    const std::string latin1(1024, '\xe9');
    std::string text = x11_text_to_utf8(latin1, X11TextType::String);
    EXPECT_EQ(text.size(), 1024u);
    EXPECT_EQ(text.substr(1020), "\u00e9\u00e9");
    text = x11_text_to_utf8("a" + latin1, X11TextType::String);
    EXPECT_EQ(text.size(), 1023u) << "an é does not fit in the last byte";
    // Bytes after the UTF-8 escape count as decoded text. 1,000 + 3 × 3 = 1,009 bytes stay whole,
    // while 1,020 + 2 × 3 = 1,026 is cut to 1,023 bytes, keeping one check mark.
    text = x11_text_to_utf8("\x1b%G" + std::string(1000, 'x') + "\u2713\u2713\u2713", X11TextType::CompoundText);
    EXPECT_EQ(text, std::string(1000, 'x') + "\u2713\u2713\u2713") << "1,009 bytes stay whole";
    text = x11_text_to_utf8("\x1b%G" + std::string(1020, 'x') + "\u2713\u2713", X11TextType::CompoundText);
    EXPECT_EQ(text, std::string(1020, 'x') + "\u2713");
}

TEST_F(X11Probes, ReadsARealXtermAndFollowsFocus)
{
    // xterm maps its window on its own schedule, so the test polls for up to 15 seconds until the
    // probe reports its title.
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
    // The expected path is resolved through /proc for xterm's pid, the same source the probe
    // reads.
    EXPECT_EQ(focused->exe_path, fs::canonical("/proc/" + std::to_string(xterm->pid()) + "/exe").string());
    EXPECT_EQ(focused->app, "xterm");

    // Focus must move to the new window and come back to xterm once it closes, so each probe call
    // reflects the focus at that moment.
    auto window = open_active_window(dir, { "--net-wm-name", "second window" });
    EXPECT_TRUE(poll_until(10s, title_is("second window")));
    window.process->terminate();
    EXPECT_TRUE(poll_until(10s, title_is("xterm probe title"))) << "focus goes back when the window closes";
}

TEST_F(X11Probes, IdleTimeGrowsAndDropsAfterInput)
{
    // Waits for at least one second without input, then sends mouse motion; the next read must
    // drop to zero.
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

    // SIGSTOP freezes the server without closing its socket, so requests hang instead of failing
    // and the probes must give up on their own.
    ASSERT_EQ(kill(x.server_pid(), SIGSTOP), 0);
    // Sends SIGCONT when the scope ends, so an assertion that ends the test early still leaves the
    // server running for the fixture's teardown.
    struct Resume {
        pid_t pid;
        ~Resume() { kill(pid, SIGCONT); }
    } resume { x.server_pid() };
    // The first pass meets the kept connection, the later ones a set-up that cannot finish.
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        auto started = std::chrono::steady_clock::now();
        // A probe that cannot get an answer reports zero idle and no window.
        EXPECT_EQ(x11_idle_seconds(), 0u);
        auto idle_done = std::chrono::steady_clock::now();
        EXPECT_FALSE(x11_focused_window());
        auto focus_done = std::chrono::steady_clock::now();
        // The 1.5-second bound leaves room above the one-second limit in the test's name. Each
        // probe is timed on its own.
        EXPECT_LT(idle_done - started, 1500ms);
        EXPECT_LT(focus_done - idle_done, 1500ms);
    }

    ASSERT_EQ(kill(x.server_pid(), SIGCONT), 0);
    EXPECT_TRUE(poll_until(10s, shows_window)) << "the probes connect again once the server runs";
}

// Without a fixture, this test controls each server's lifetime. The first server is killed while
// DISPLAY still names it. A second one starts only after the first's scope ends, and the same
// probe functions must find its window.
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
        // Both probes have now talked to the first server before it is killed.
        ASSERT_TRUE(poll_until(5s, [] { return x11_idle_seconds() >= 1; }));

        // Gone while DISPLAY still names it.
        ASSERT_EQ(kill(first.server_pid(), SIGKILL), 0);
        // Polling allows the probe to notice the dead server on a later call rather than the first
        // one.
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
    // The server is started without the MIT-SCREEN-SAVER extension. EXPECT_FALSE on poll_until
    // asserts that idle_seconds() never reads above zero for 1.5 seconds.
    ScopedXServer x(ScopedXServer::WindowManager::None, { "-extension", "MIT-SCREEN-SAVER" });
    ASSERT_TRUE(x.ok());
    ScopedEnv no_session("XDG_SESSION_TYPE", std::nullopt);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(poll_until(1500ms, [] { return idle_seconds() != 0; }));
}

TEST(X11ProbesWithoutServer, FindNothingAndZeroIdle)
{
    {
        // ":9999" names a display with no server. After this scope, DISPLAY is unset entirely.
        // Both must read as no window and zero idle.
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
    // The connection outlives the scoped server. It is opened and shown to work while the server
    // runs, then used after the server is gone, where each call must return nothing instead of
    // throwing.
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
    EXPECT_FALSE(connection->get_wm_name(connection->root(), 1, 1, 1));
}

namespace {

using FocusReply = std::tuple<std::string, std::string, std::uint32_t>;

// Stands in for the shell extension on the test's session bus; the handler decides the answer.
class StandInExtension {
public:
    // Claims the bus name and exports GetFocused, whose reply signature sdbus-c++ derives from the
    // handler's return type. It runs the event loop on its own thread so calls from the test
    // thread get answered. A handler returning two or three strings therefore produces the
    // malformed replies used below.
    template<typename Handler>
    explicit StandInExtension(Handler handler)
    {
        m_connection = sdbus::createSessionBusConnection("com.oskenfeld.Quillmark");
        m_object = sdbus::createObject(*m_connection, "/com/oskenfeld/Quillmark");
        m_object->registerMethod("GetFocused").onInterface("com.oskenfeld.Quillmark").implementedAs(std::move(handler));
        m_object->finishRegistration();
        m_connection->enterEventLoopAsync();
    }
    // The loop is stopped before the object is destroyed, so no call can reach the handler during
    // teardown; the connection is destroyed last, with the members.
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

// Each Wayland test runs against a private session bus, with the session type set to wayland so
// the probes take the bus path.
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
    // Reply fields are app name, title and pid. A readable pid replaces the reported name with the
    // program's file name. With an unreadable link, the reported name stays and the path is empty.
    // An empty name with pid 0 means nothing has focus, whatever the title.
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
        // A new object is built for each row. The previous row's object has already been
        // destroyed, so only this row's handler answers.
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

// Any reply, even one of the wrong shape, makes extension_answers() true, while focused_window()
// rejects it. An error reply counts as no answer. A handler that sleeps 1.5 s must be given up on
// within 2 s.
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
    // The result is kept from inside the predicate, so the checks below use the call that
    // succeeded.
    ASSERT_TRUE(poll_until(20s, [&] { return (focused = focused_window()).has_value(); }));
    // 341 three-byte characters fill 1,023 bytes; the 342nd would end at byte 1,026, so it is
    // dropped. The 1,500-byte ASCII app name is cut at exactly 1,024, and pid 0 gives an empty
    // path.
    EXPECT_EQ(focused->title, title.substr(0, 1023));
    EXPECT_EQ(focused->app, std::string(1024, 'x'));
    EXPECT_EQ(focused->exe_path, "");
}

TEST_F(WaylandProbes, NoSessionBusAtAll)
{
    // The address points at a socket that does not exist, so there is no bus: no window, no answer
    // and zero idle.
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    EXPECT_FALSE(focused_window());
    EXPECT_FALSE(extension_answers());
    EXPECT_EQ(idle_seconds(), 0u);
}

TEST_F(WaylandProbes, IdleTimeComesFromMuttersIdleMonitor)
{
    EXPECT_EQ(idle_seconds(), 0u) << "no idle monitor on the bus";
    fs::path dir = make_temp_dir("quillmark-mutter");
    // The runtime directory is made owner-only, replacing any umask bits. The compositor's HOME is
    // the temporary directory too.
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
    auto mutter = Subprocess::start({ "mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", "800x600" },
        { "XDG_RUNTIME_DIR=" + (dir / "run").string(), "MUTTER_DEBUG_RESET_IDLETIME=1", "HOME=" + dir.string() },
        dir / "mutter.log");
    ASSERT_TRUE(mutter);
    // The mutter log is attached to the expectation, so it is printed only when idle time never
    // appears.
    EXPECT_TRUE(poll_until(15s, [] { return idle_seconds() >= 1; })) << read_file(dir / "mutter.log");
    {
        // Stands for user input: Mutter allows it with MUTTER_DEBUG_RESET_IDLETIME.
        auto connection = sdbus::createSessionBusConnection();
        auto monitor = sdbus::createProxy(*connection, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core");
        EXPECT_NO_THROW(monitor->callMethod("ResetIdletime").onInterface("org.gnome.Mutter.IdleMonitor"));
    }
    // Right after the reset, the idle time must read zero.
    EXPECT_EQ(idle_seconds(), 0u);
    mutter->terminate();
    fs::remove_all(dir);
}
