// Runs beside a real GNOME Shell 48 started by with-gnome-shell.sh, with our focus extension installed
// and enabled before the shell started. Windows are opened inside the shell's chroot; the probes, the
// installer and the program itself run here and reach the shell through its session bus.

#include "app/central_panel.h"
#include "base/resources.h"
#include "capture/extension_installer.h"
#include "capture/probes.h"
#include "db/chunk_ranges.h"
#include "support/store_support.h"
#include "support/support.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <sdbus-c++/sdbus-c++.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string gnome_env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

struct RawFocus {
    std::string app;
    std::string title;
    std::uint32_t pid { 0 };
};

// The extension's own answer, read without our probe, to check the process id it reports.
std::optional<RawFocus> raw_get_focused()
{
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, "com.oskenfeld.Quillmark", "/com/oskenfeld/Quillmark");
        RawFocus focus;
        proxy->callMethod("GetFocused").onInterface("com.oskenfeld.Quillmark").storeResultsTo(focus.app, focus.title, focus.pid);
        return focus;
    } catch (const sdbus::Error&) {
        return std::nullopt;
    }
}

fs::path installed_folder()
{
    return fs::path(gnome_env("QUILLMARK_GNOME_HOME")) / ".local/share/gnome-shell/extensions" / std::string(extension_uuid);
}

// The programs the extension answers when quillmark installs it: quillmark and the recorder's program beside it.
std::vector<std::string> quillmark_programs()
{
    const fs::path quillmark = fs::canonical(QUILLMARK_BINARY);
    return { quillmark.string(), fs::weakly_canonical(quillmark.parent_path() / "quillmark-recorder").string() };
}

// The name of the error a GetFocused call from this process gets, or "" when it gets an answer.
std::string get_focused_error()
{
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, "com.oskenfeld.Quillmark", "/com/oskenfeld/Quillmark");
        proxy->callMethod("GetFocused").onInterface("com.oskenfeld.Quillmark");
        return "";
    } catch (const sdbus::Error& error) {
        return error.getName();
    }
}

// The seconds of the app's line in a --check report ("      xterm                  4s"), or nothing.
std::optional<int> reported_seconds(const std::string& report, const std::string& app)
{
    const std::string start = "\n      " + app + std::string(22 - app.size(), ' ') + " ";
    auto at = report.find(start);
    if (at == std::string::npos)
        return std::nullopt;
    at += start.size();
    std::string duration = report.substr(at, report.find('\n', at) - at);
    if (duration.size() < 2 || duration.back() != 's')
        return 60; // minutes or hours: more than enough
    return std::atoi(duration.c_str());
}

// The slices of a --check report's "recorded today" line, or 0.
int recorded_slices(const std::string& report)
{
    const std::string line = "  recorded today : ";
    auto at = report.find(line);
    auto in = at == std::string::npos ? std::string::npos : report.find(" in ", at);
    return in == std::string::npos ? 0 : std::atoi(report.c_str() + in + 4);
}

class GnomeShell : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_root.empty()) << "run through tests/gnome/with-gnome-shell.sh";
        m_bus.emplace("DBUS_SESSION_BUS_ADDRESS", gnome_env("QUILLMARK_GNOME_BUS"));
        m_session.emplace("XDG_SESSION_TYPE", "wayland");
        m_display.emplace("DISPLAY", std::nullopt);
        // The extension answers the programs the installer named; here this test program stands for the window
        // that installed it, beside quillmark and its recorder.
        if (fs::exists(installed_folder())) {
            std::vector<std::string> programs = quillmark_programs();
            programs.push_back(fs::read_symlink("/proc/self/exe").string());
            ASSERT_TRUE(write_extension_files(installed_folder(), programs));
        }
    }

    // A program started inside the shell's session; the wrapper execs, so the pid is the program's.
    std::optional<Subprocess> open_window(std::vector<std::string> argv)
    {
        argv.insert(argv.begin(), gnome_env("QUILLMARK_GNOME_RUN"));
        return Subprocess::start(argv, {}, fs::path(m_root).parent_path() / "clients.log");
    }

    CommandOutput in_session(std::vector<std::string> argv)
    {
        argv.insert(argv.begin(), gnome_env("QUILLMARK_GNOME_RUN"));
        return run_and_capture(argv, {}, 30s);
    }

    bool focused_title_is(const std::string& title)
    {
        auto focused = focused_window();
        return focused && focused->title == title;
    }

    std::string m_root = gnome_env("QUILLMARK_GNOME_ROOT");
    ScopedHome m_scoped_home;
    std::optional<ScopedEnv> m_bus;
    std::optional<ScopedEnv> m_session;
    std::optional<ScopedEnv> m_display;
};

}

TEST_F(GnomeShell, ProbesSeeXwaylandAndWaylandWindowsAndNothingWithoutFocus)
{
    EXPECT_TRUE(is_wayland());
    EXPECT_TRUE(poll_until(10s, [] { return extension_answers(); }));
    EXPECT_FALSE(focused_window()) << "no window is open yet";

    auto xterm = open_window({ "xterm", "-T", "xterm-probe" });
    ASSERT_TRUE(xterm);
    ASSERT_TRUE(poll_until(20s, [&] { return focused_title_is("xterm-probe"); }));
    auto focused = focused_window();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->exe_path, m_root + "/usr/bin/xterm");
    EXPECT_EQ(focused->app, "xterm") << "the path's file name, not the name the shell gave";
    auto raw = raw_get_focused();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->pid, static_cast<std::uint32_t>(xterm->pid()));
    EXPECT_EQ(raw->app, "XTerm");

    const std::string odd_title = "ünïcödé \"quoted\" title";
    auto zenity = open_window({ "zenity", "--info", "--title", odd_title, "--text", "probe" });
    ASSERT_TRUE(zenity);
    ASSERT_TRUE(poll_until(20s, [&] { return focused_title_is(odd_title); }));
    focused = focused_window();
    ASSERT_TRUE(focused);
    EXPECT_EQ(focused->exe_path, m_root + "/usr/bin/zenity");
    EXPECT_EQ(focused->app, "zenity");
    raw = raw_get_focused();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->pid, static_cast<std::uint32_t>(zenity->pid()));

    zenity->terminate();
    EXPECT_TRUE(poll_until(20s, [&] { return focused_title_is("xterm-probe"); })) << "focus goes back to the xterm";
    xterm->terminate();
    EXPECT_TRUE(poll_until(20s, [&] { return !focused_window(); })) << "nothing has focus once all windows are gone";
    EXPECT_TRUE(extension_answers());
}

TEST_F(GnomeShell, OnlyQuillmarkIsAnsweredAndItsBackgroundRecorderRecordsTheFocusedWindow)
{
    auto xterm = open_window({ "xterm", "-T", "recorded-window" });
    ASSERT_TRUE(xterm);
    ASSERT_TRUE(poll_until(20s, [&] { return focused_title_is("recorded-window"); }));

    // Installed by quillmark itself: only quillmark and its recorder get an answer from now on.
    ASSERT_TRUE(write_extension_files(installed_folder(), quillmark_programs()));
    const std::string denied = "org.freedesktop.DBus.Error.AccessDenied";
    EXPECT_EQ(get_focused_error(), denied) << "this test program";
    EXPECT_FALSE(focused_window());
    EXPECT_FALSE(extension_answers());
    const std::vector<std::string> gdbus_call = { "gdbus", "call", "--session", "--dest", "com.oskenfeld.Quillmark",
        "--object-path", "/com/oskenfeld/Quillmark", "--method", "com.oskenfeld.Quillmark.GetFocused" };
    const fs::path named = make_temp_dir("quillmark-named");
    fs::create_symlink("/usr/bin/gdbus", named / "quillmark");
    const struct {
        std::vector<std::string> argv;
        std::vector<std::string> env;
        const char* who;
    } others[] = {
        { gdbus_call, {}, "any program in the session" },
        { { gdbus_call[0], gdbus_call[1], gdbus_call[2], gdbus_call[3], "org.gnome.Shell", gdbus_call[5], gdbus_call[6],
              gdbus_call[7], gdbus_call[8] },
            {}, "through the name of the shell, whose connection carries the object too" },
        // The recorder's path, seen through mounts of a process's own, holding another program.
        { { "unshare", "--mount", "sh", "-c", "mount --bind /usr/bin/gdbus \"$0\" && exec \"$0\" \"$@\"", quillmark_programs()[1],
              "call", "--session", "--dest", "com.oskenfeld.Quillmark", "--object-path", "/com/oskenfeld/Quillmark", "--method",
              "com.oskenfeld.Quillmark.GetFocused" },
            { "DBUS_SESSION_BUS_ADDRESS=" + gnome_env("QUILLMARK_GNOME_BUS") }, "a look-alike of the recorder" },
        // Named like quillmark in every way a process can name itself: argv[0] is the installed path and the
        // process name (comm) is "quillmark", from the link it was started through.
        { { "bash", "-c", "exec -a \"$0\" \"$@\"", quillmark_programs()[0], (named / "quillmark").string(), "call", "--session",
              "--dest", "com.oskenfeld.Quillmark", "--object-path", "/com/oskenfeld/Quillmark", "--method",
              "com.oskenfeld.Quillmark.GetFocused" },
            { "DBUS_SESSION_BUS_ADDRESS=" + gnome_env("QUILLMARK_GNOME_BUS") }, "a program that names itself quillmark" },
    };
    for (const auto& other : others) {
        SCOPED_TRACE(other.who);
        auto refused = other.env.empty() ? in_session(other.argv) : run_and_capture(other.argv, other.env, 30s);
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.err.find(denied), std::string::npos) << refused.out << refused.err;
        EXPECT_EQ(refused.out.find("recorded-window"), std::string::npos) << refused.out;
    }
    // Quillmark's own programs, copied elsewhere: the same bytes, but not the programs that were installed.
    const fs::path copies = make_temp_dir("quillmark-copies");
    for (const std::string& program : quillmark_programs())
        fs::copy_file(program, copies / fs::path(program).filename());
    auto copy_check = run_and_capture({ (copies / "quillmark").string(), "--check" });
    EXPECT_NE(copy_check.out.find("  can see windows: NO."), std::string::npos) << copy_check.out << copy_check.err;
    std::error_code ignored;
    fs::remove_all(copies, ignored);
    fs::remove_all(named, ignored);

    ScopedHome home;
    auto recorder = Subprocess::start({ QUILLMARK_BINARY, "--background" }, {}, home.path() / "recorder.log");
    ASSERT_TRUE(recorder);
    CommandOutput check;
    // A few seconds of recording: the xterm's line shows at least three seconds.
    bool recorded = poll_until(
        20s,
        [&] {
            check = run_and_capture({ QUILLMARK_BINARY, "--check" });
            return reported_seconds(check.out, "xterm").value_or(0) >= 3;
        },
        200ms);
    recorder->terminate();
    EXPECT_TRUE(recorded) << check.out << check.err << read_file(home.path() / "recorder.log");
    EXPECT_NE(check.out.find("  desktop        : Wayland\n"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("  can see windows: yes\n"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("  recording      : on\n"), std::string::npos) << check.out;
}

// While the extension is off, any program may take its name and answer the recorder with titles and app names of
// any length; every one is stored cut to 1,024 bytes, so the database does not grow with what the peer sends.
TEST_F(GnomeShell, APeerHoldingTheNameHasItsHugeTitlesStoredCut)
{
    auto disabled = in_session({ "gnome-extensions", "disable", std::string(extension_uuid) });
    ASSERT_EQ(disabled.status, 0) << disabled.err;
    ASSERT_TRUE(poll_until(10s, [] { return !extension_answers(); }));

    std::string euros; // 8 MB of three-byte characters
    while (euros.size() < 8 * 1024 * 1024)
        euros += "\xe2\x82\xac";
    const std::string app(1500, 'x');
    std::atomic<int> calls { 0 };
    auto connection = sdbus::createSessionBusConnection("com.oskenfeld.Quillmark");
    auto object = sdbus::createObject(*connection, "/com/oskenfeld/Quillmark");
    // Every answer a new title, so each one is a chunk of its own.
    object->registerMethod("GetFocused").onInterface("com.oskenfeld.Quillmark").implementedAs([&] {
        return std::tuple<std::string, std::string, std::uint32_t>(app, std::to_string(++calls) + " " + euros, 0);
    });
    object->finishRegistration();
    connection->enterEventLoopAsync();

    ScopedHome home;
    auto recorder = Subprocess::start({ QUILLMARK_BINARY, "--background" }, {}, home.path() / "recorder.log");
    CommandOutput check;
    const bool recorded = recorder
        && poll_until(
            30s,
            [&] {
                check = run_and_capture({ QUILLMARK_BINARY, "--check" });
                return recorded_slices(check.out) >= 3;
            },
            200ms);
    if (recorder)
        recorder->terminate();
    // The extension is switched on again before anything is judged, for the tests after this one.
    connection->leaveEventLoop();
    object.reset();
    connection.reset();
    auto enabled = in_session({ "gnome-extensions", "enable", std::string(extension_uuid) });
    EXPECT_EQ(enabled.status, 0) << enabled.err;
    EXPECT_TRUE(poll_until(10s, [] { return extension_answers(); }));

    ASSERT_TRUE(recorded) << calls << " calls\n" << check.out << check.err << read_file(home.path() / "recorder.log");
    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    const auto chunks
        = chunks_in_range(*store, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    ASSERT_GE(chunks.size(), 3u);
    for (const TimeChunk& chunk : chunks) {
        SCOPED_TRACE(chunk.title.substr(0, 20));
        EXPECT_EQ(chunk.app.size(), 1024u);
        EXPECT_TRUE(app.starts_with(chunk.app));
        const std::string sent = chunk.title.substr(0, chunk.title.find(' ')) + " " + euros;
        EXPECT_LE(chunk.title.size(), 1024u);
        EXPECT_GT(chunk.title.size(), 1021u) << "cut where the last whole character ends";
        EXPECT_TRUE(sent.starts_with(chunk.title));
    }
    std::uintmax_t stored = 0;
    for (const auto& entry : fs::directory_iterator(home.data_folder()))
        stored += entry.is_regular_file() ? entry.file_size() : 0;
    EXPECT_LT(stored, 4u * 1024 * 1024) << "bytes in the data folder after " << calls << " answers of 8 MB";
}

// An update replaces the program's files while the recorder started from them runs on: it is still answered.
TEST_F(GnomeShell, ARecorderWhoseProgramWasReplacedWhileItRunsIsStillAnswered)
{
    const fs::path built = fs::path(QUILLMARK_BINARY).parent_path();
    const fs::path installed = make_temp_dir("quillmark-installed");
    for (const char* name : { "quillmark", "quillmark-recorder" })
        fs::copy_file(built / name, installed / name);
    const std::string quillmark = (installed / "quillmark").string();
    ASSERT_TRUE(write_extension_files(installed_folder(), { quillmark, (installed / "quillmark-recorder").string() }));

    ScopedHome home;
    auto recorder = Subprocess::start({ quillmark, "--background" }, {}, home.path() / "recorder.log");
    ASSERT_TRUE(recorder);
    const fs::path exe = "/proc/" + std::to_string(recorder->pid()) + "/exe";
    ASSERT_TRUE(poll_until(20s, [&] {
        std::error_code error;
        return fs::read_symlink(exe, error) == installed / "quillmark-recorder";
    })) << "quillmark --background goes on as the recorder's program";
    for (const char* name : { "quillmark", "quillmark-recorder" }) {
        fs::copy_file(built / name, installed / (std::string(name) + ".new"));
        fs::rename(installed / (std::string(name) + ".new"), installed / name);
    }
    ASSERT_EQ(fs::read_symlink(exe).string(), (installed / "quillmark-recorder").string() + " (deleted)");

    auto zenity = open_window({ "zenity", "--info", "--title", "after the update", "--text", "probe" });
    ASSERT_TRUE(zenity);
    CommandOutput check;
    bool recorded = poll_until(
        20s,
        [&] {
            check = run_and_capture({ quillmark, "--check" });
            return reported_seconds(check.out, "zenity").value_or(0) >= 2;
        },
        200ms);
    recorder->terminate();
    EXPECT_TRUE(recorded) << check.out << check.err << read_file(home.path() / "recorder.log");
    EXPECT_NE(check.out.find("  can see windows: yes\n"), std::string::npos) << check.out;
    std::error_code ignored;
    fs::remove_all(installed, ignored);
}

class GnomeShellInstaller : public GnomeShell {
protected:
    void SetUp() override
    {
        GnomeShell::SetUp();
        // The installer writes into the shell user's home and runs the chroot's own gnome-extensions.
        m_home.emplace("HOME", gnome_env("QUILLMARK_GNOME_HOME"));
        // And the chroot's gsettings, through which the installer switches it on when the shell refuses.
        m_bin = make_temp_dir("quillmark-gnome-bin");
        for (std::string command : { "gnome-extensions", "gsettings" }) {
            write_file(m_bin / command, "#!/bin/sh\nexec \"" + gnome_env("QUILLMARK_GNOME_RUN") + "\" " + command + " \"$@\"\n");
            fs::permissions(m_bin / command, fs::perms::owner_all);
        }
        m_path.emplace("PATH", m_bin.string() + ":" + gnome_env("PATH"));
    }
    void TearDown() override
    {
        m_path.reset();
        std::error_code ignored;
        fs::remove_all(m_bin, ignored);
    }

    void expect_files_in_place()
    {
        EXPECT_EQ(read_file(installed_folder() / "metadata.json"), resource_text("metadata.json"));
        EXPECT_EQ(read_file(installed_folder() / "extension.js"), resource_text("extension.js"));
        const fs::path self = fs::read_symlink("/proc/self/exe");
        EXPECT_EQ(nlohmann::json::parse(read_file(installed_folder() / "programs.json")),
            nlohmann::json::array({ self.string(), (self.parent_path() / "quillmark-recorder").string() }));
    }

    std::string extension_state()
    {
        auto info = in_session({ "gnome-extensions", "info", std::string(extension_uuid) });
        auto at = info.out.find("State: ");
        return at == std::string::npos ? info.out + info.err : info.out.substr(at + 7, info.out.find('\n', at) - at - 7);
    }

    std::optional<ScopedEnv> m_home;
    std::optional<ScopedEnv> m_path;
    fs::path m_bin;
};

TEST_F(GnomeShellInstaller, RewritesTheFilesAndSucceedsWhenTheExtensionAlreadyRuns)
{
    ASSERT_TRUE(poll_until(10s, [] { return extension_answers(); }));
    write_file(installed_folder() / "metadata.json", "damaged");
    fs::remove(installed_folder() / "extension.js");

    auto result = install_extension();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, "Quillmark can see your windows now.");
    expect_files_in_place();
    EXPECT_EQ(extension_state(), "ACTIVE");
}

TEST_F(GnomeShellInstaller, SwitchesOnAnExtensionTheUserSwitchedOff)
{
    auto disabled = in_session({ "gnome-extensions", "disable", std::string(extension_uuid) });
    ASSERT_EQ(disabled.status, 0) << disabled.err;
    ASSERT_TRUE(poll_until(10s, [] { return !extension_answers(); }));

    // Through the banner's button, as the window does it.
    std::string status;
    bool windows_visible = false;
    Clock::time_point probed_at {};
    ExtensionJob job;
    ASSERT_TRUE(turn_on_extension(job));
    ASSERT_TRUE(poll_until(15s, [&] {
        poll_job(job, [&](auto outcome) { take_extension_outcome(status, windows_visible, probed_at, std::move(outcome)); });
        return !job;
    }));
    EXPECT_EQ(status, "Quillmark can see your windows now.");
    EXPECT_TRUE(windows_visible);
    EXPECT_EQ(extension_state(), "ACTIVE");
    EXPECT_TRUE(extension_answers());
}

// With user extensions switched off in the shell, the enable command succeeds but nothing loads.
TEST_F(GnomeShellInstaller, TellsWhenTheShellHasNotLoadedIt)
{
    auto disabled = in_session({ "gnome-extensions", "disable", std::string(extension_uuid) });
    ASSERT_EQ(disabled.status, 0) << disabled.err;
    ASSERT_EQ(in_session({ "gsettings", "set", "org.gnome.shell", "disable-user-extensions", "true" }).status, 0);
    ASSERT_TRUE(poll_until(10s, [] { return !extension_answers(); }));

    auto result = install_extension();
    ASSERT_EQ(in_session({ "gsettings", "set", "org.gnome.shell", "disable-user-extensions", "false" }).status, 0);
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(),
        "Switched on, but the desktop has not loaded it yet. Log out and back in once, and it will start recording.");
    expect_files_in_place();
    auto enabled = in_session({ "gsettings", "get", "org.gnome.shell", "enabled-extensions" });
    EXPECT_NE(enabled.out.find(std::string(extension_uuid)), std::string::npos) << enabled.out;

    // Once user extensions are allowed again the shell loads it.
    EXPECT_TRUE(poll_until(10s, [] { return extension_answers(); }));
}

// A shell that has never seen the extension (started with --not-installed), as on a desktop where the
// user presses "Turn it on" for the first time: GNOME Shell 45 and later only learn of new extension
// files at the next login, and until then their gnome-extensions refuses to enable an unknown uuid.
class GnomeShellFresh : public GnomeShellInstaller { };

TEST_F(GnomeShellFresh, SwitchesItOnForTheNextLoginWhichLoadsIt)
{
    ASSERT_FALSE(extension_answers());
    ASSERT_FALSE(fs::exists(installed_folder()));
    auto refused = in_session({ "gnome-extensions", "enable", std::string(extension_uuid) });
    ASSERT_EQ(refused.status, 2) << "the shell should not know the extension yet: " << refused.out << refused.err;
    ASSERT_EQ(in_session({ "gsettings", "set", "org.gnome.shell", "enabled-extensions", "['other@example.org']" }).status, 0);
    ASSERT_EQ(in_session({ "gsettings", "set", "org.gnome.shell", "disabled-extensions",
                             "['quillmark@oskenfeld.com', 'another@example.org']" })
                  .status,
        0);

    auto result = install_extension();
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error(),
        "Switched on, but the desktop has not loaded it yet. Log out and back in once, and it will start recording.");
    expect_files_in_place();
    auto enabled = in_session({ "gsettings", "get", "org.gnome.shell", "enabled-extensions" });
    EXPECT_EQ(enabled.out, "['other@example.org', 'quillmark@oskenfeld.com']\n") << enabled.err;
    auto disabled = in_session({ "gsettings", "get", "org.gnome.shell", "disabled-extensions" });
    EXPECT_EQ(disabled.out, "['another@example.org']\n") << disabled.err;

    // A new login: the shell starts again and loads it.
    auto restarted = run_and_capture({ gnome_env("QUILLMARK_GNOME_RESTART") }, {}, 90s);
    ASSERT_EQ(restarted.status, 0) << restarted.out << restarted.err;
    EXPECT_TRUE(poll_until(10s, [] { return extension_answers(); }));
    EXPECT_EQ(extension_state(), "ACTIVE");
}
