/*
 * Runs the built program as a child process with command-line flags, then checks what it prints,
 * its exit status and the files it leaves in a temporary home made by ScopedHome. The CheckMode
 * tests seed the store through Store::open in a block that closes before the child runs, then
 * compare the --check report line by line. The BackgroundMode and WindowMode tests start recorders
 * and read recording.lock, whose text is the pid of the process holding it, to tell which process
 * records. EndToEnd and WindowMode add an X server and a session bus, and the last test calls
 * printable_text and pad_to_width directly.
 */
#include "base/local_time.h"
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/records.h"
#include "db/store.h"
#include "main/status_report.h"
#include "support/store_support.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <limits>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The desktop as the child sees it: X11 unless a test says otherwise.
class X11Session {
    // Both variables are given std::nullopt, and expected_report expects the desktop line to read
    // X11 under this setup. Tests that want Wayland declare their own ScopedEnv after this one, so
    // theirs is applied on top and undone first.
    ScopedEnv m_session { "XDG_SESSION_TYPE", std::nullopt };
    ScopedEnv m_wayland { "WAYLAND_DISPLAY", std::nullopt };
};

// The binary path is put in front, so callers pass only flags. run_and_capture gets an empty extra
// environment. Tests that expect a quick exit shorten the 30-second default to 10s.
CommandOutput quillmark(std::vector<std::string> arguments, std::chrono::milliseconds timeout = 30s)
{
    arguments.insert(arguments.begin(), QUILLMARK_BINARY);
    return run_and_capture(arguments, {}, timeout);
}

// Builds the whole --check output in three parts: the fixed title and desktop lines, then each
// caller line followed by a newline, then the data folder of this home on the last line. For
// example, middle = {"a"} gives the three fixed lines, then "a\n", then the your-day-lives line.
std::string expected_report(const ScopedHome& home, const std::vector<std::string>& middle)
{
    std::string text = "Quillmark\n  desktop        : X11\n  can see windows: yes\n";
    for (const std::string& line : middle)
        text += line + "\n";
    return text + "  your day lives : " + home.data_folder().string() + "\n";
}

// Tests compare this text with std::to_string(pid) to learn which process holds the lock. A
// missing file reads as whatever read_file returns for it, which never equals a pid string.
std::string lock_text(const ScopedHome& home)
{
    return read_file(home.data_folder() / "recording.lock");
}

}

// session is declared before home, so its variables are set before the home exists and restored
// after the home is gone.
class CheckMode : public ::testing::Test {
protected:
    X11Session session;
    ScopedHome home;
};

// A home with no data still gives exit 0, zero totals and no recording.lock.
TEST_F(CheckMode, AnEmptyDayOnAFreshHome)
{
    auto result = quillmark({ "--check" });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
        expected_report(home, { "  recording      : off (no recorder is running)", "  recorded today : 0s in 0 slices" }));
    EXPECT_FALSE(fs::exists(home.data_folder() / "recording.lock")) << "the report starts no recorder";
}

TEST_F(CheckMode, ASeededDay)
{
    {
        auto store = Store::open();
        ASSERT_TRUE(store) << store.error();
        // Chunks start 60 seconds after the start of local_day_bounds(0). The loop below lays them
        // end to end from there.
        std::int64_t day = local_day_bounds(0).start + 60;
        struct Seed {
            const char* app;
            std::int64_t seconds;
            std::string_view kind;
        };
        // The idle and untracked chunks (500 s and 100 s) count among the 9 slices but add nothing
        // to the total. Only five app lines are expected: sixth, with 1 second, has none. The
        // 180-second manual entry also gets no line, although it is longer than two of the apps
        // shown.
        const Seed seeds[] = {
            { "Editor", 2400, chunk_kind::activity },
            { "Ünïcödé", 600, chunk_kind::activity },
            { "evil\x1b[31m\x07\u202e", 300, chunk_kind::activity },
            { "a-program-with-a-very-long-name", 120, chunk_kind::activity },
            { "browser", 59, chunk_kind::activity },
            { "sixth", 1, chunk_kind::activity },
            { "", 500, chunk_kind::idle },
            { "", 100, chunk_kind::untracked },
        };
        for (const Seed& seed : seeds) {
            std::string app = seed.app;
            // Each app is stored under /usr/bin/ plus its name, so the two empty-named chunks get
            // the bare /usr/bin/ path.
            ASSERT_TRUE(insert_captured_chunk(*store, day, day + seed.seconds, "/usr/bin/" + app, app, "a title", seed.kind));
            // Moving day forward by each duration makes the next chunk start where this one ended.
            // After the loop, day is the end of the last chunk, and the manual entry starts there.
            day += seed.seconds;
        }
        EXPECT_TRUE(add_manual_entry(*store, day, day + 180, "call", std::nullopt, std::nullopt));
    }
    auto result = quillmark({ "--check" });
    EXPECT_EQ(result.status, 0) << result.err;
    // 2400 + 600 + 300 + 120 + 59 + 1 captured and 180 by hand: 3660 seconds in 9 slices.
    EXPECT_EQ(result.out,
        expected_report(home,
            {
                "  recording      : off (no recorder is running)",
                "  recorded today : 1h 01m in 9 slices",
                "      Editor                 40m",
                "      Ünïcödé                10m",
                "      evil\xef\xbf\xbd[31m\xef\xbf\xbd\xef\xbf\xbd            5m",
                "      a-program-with-a-very-long-name 2m",
                "      browser                59s",
            }));
}

TEST_F(CheckMode, ReportsPauseOnlyForExactlyOne)
{
    const struct {
        const char* value;
        const char* shown;
    } cases[] = { { "1", "PAUSED" }, { "0", "off (no recorder is running)" }, { " 1", "off (no recorder is running)" },
        { "yes", "off (no recorder is running)" }, { "01", "off (no recorder is running)" } };
    // All cases share one home. Each pass overwrites the paused setting before running the report,
    // so no case depends on the one before it.
    for (const auto& c : cases) {
        {
            auto store = Store::open();
            ASSERT_TRUE(store);
            ASSERT_TRUE(store->set_setting("paused", c.value));
        }
        auto result = quillmark({ "--check" });
        // Only the recording line is searched for, so the rest of the report does not matter here.
        // The value and the whole output are printed on failure.
        EXPECT_NE(result.out.find(std::string("  recording      : ") + c.shown + "\n"), std::string::npos)
            << "'" << c.value << "'\n"
            << result.out;
    }
}

TEST_F(CheckMode, WinsOverBackgroundInEitherOrder)
{
    // --check wins in every order, also beside --minimized. The 10 s timeout and the missing lock
    // afterwards show that no recorder was started.
    for (auto arguments :
        { std::vector<std::string> { "--check", "--background" }, { "--background", "--check" }, { "--minimized", "--check" } }) {
        auto result = quillmark(arguments, 10s);
        EXPECT_EQ(result.status, 0);
        // rfind with position 0 can only match at the very start, so this is a prefix test for the
        // report's title line.
        EXPECT_EQ(result.out.rfind("Quillmark\n", 0), 0u) << result.out;
    }
    EXPECT_FALSE(fs::exists(home.data_folder() / "recording.lock"));
}

TEST_F(CheckMode, WaylandWithoutTheExtensionSaysSo)
{
    // A private session bus is up so the program has a bus to probe. This ScopedEnv comes after
    // the fixture's X11Session, so the child sees wayland.
    ScopedSessionBus bus;
    ASSERT_TRUE(bus.ok());
    ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
    auto result = quillmark({ "--check" });
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("  desktop        : Wayland\n  can see windows: NO. Open Quillmark and press Turn it on.\n"),
        std::string::npos)
        << result.out;
}

TEST_F(CheckMode, RecordingIsOnOnlyWhileARecorderHoldsTheLock)
{
    const fs::path lock = home.data_folder() / "recording.lock";
    // Returns only the recording line, without its newline. If the line is missing it returns the
    // whole output, so the failing comparison shows what was printed.
    auto recording_line = [] {
        std::string out = quillmark({ "--check" }).out;
        auto at = out.find("  recording      : ");
        return at == std::string::npos ? out : out.substr(at, out.find('\n', at) - at);
    };
    // A file naming a live process proves nothing: only a held lock is a recorder.
    auto unrelated = Subprocess::start({ "sleep", "60" });
    ASSERT_TRUE(unrelated);
    fs::create_directories(home.data_folder());
    // The lock text names the live sleep process, which holds no lock, and the report must still
    // say off.
    write_file(lock, std::to_string(unrelated->pid()));
    EXPECT_EQ(recording_line(), "  recording      : off (no recorder is running)");

    auto recorder = Subprocess::start({ QUILLMARK_BINARY, "--background" }, {}, home.path() / "background.log");
    ASSERT_TRUE(recorder);
    // The lock text changing to the recorder's pid is the sign that it has taken the lock.
    ASSERT_TRUE(poll_until(10s, [&] { return lock_text(home) == std::to_string(recorder->pid()); }));
    EXPECT_EQ(recording_line(), "  recording      : on");
    {
        auto store = Store::open();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->set_setting("paused", "1"));
    }
    // The paused setting is read fresh on each report, without restarting the recorder.
    EXPECT_EQ(recording_line(), "  recording      : PAUSED");
    recorder->terminate();
    // The recorder is gone, yet the line still reads PAUSED: the paused setting shows whether or
    // not anyone holds the lock.
    EXPECT_EQ(recording_line(), "  recording      : PAUSED");
    {
        auto store = Store::open();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->set_setting("paused", "0"));
    }
    EXPECT_EQ(recording_line(), "  recording      : off (no recorder is running)");

    fs::remove(lock);
    // A folder, and then a symlink, in place of the lock file each get their own reason. The
    // symlink's target under the home is never created.
    fs::create_directories(lock);
    EXPECT_EQ(recording_line(), "  recording      : off (recording.lock in the data folder is a folder)");
    fs::remove(lock);
    fs::create_symlink(home.path() / "elsewhere", lock);
    EXPECT_EQ(recording_line(), "  recording      : off (recording.lock in the data folder is a link)");
}

TEST_F(CheckMode, AnUnusableDataFolderStopsWithOpenDatabase)
{
    // The parent is created so that only the last path part is wrong: a regular file stands where
    // the data folder belongs.
    fs::create_directories(home.data_folder().parent_path());
    write_file(home.data_folder(), "a file where the folder should be");
    auto result = quillmark({ "--check" });
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.out, "");
    // The report prints nothing to stdout, and stderr must begin with open database.
    EXPECT_EQ(result.err.rfind("open database", 0), 0u) << result.err;
}

class BackgroundMode : public ::testing::Test {
protected:
    // Like quillmark(), but the child is left running. Its stdout and stderr go to background.log
    // in the home, which several tests expect to stay empty.
    std::optional<Subprocess> start(std::vector<std::string> arguments = { "--background" })
    {
        arguments.insert(arguments.begin(), QUILLMARK_BINARY);
        return Subprocess::start(arguments, {}, home.path() / "background.log");
    }
    // Polls for up to 10 s. false means the process never wrote its pid into the lock.
    bool holds_lock(Subprocess& process)
    {
        return poll_until(10s, [&] { return lock_text(home) == std::to_string(process.pid()); });
    }

    X11Session session;
    // DISPLAY is unset for every test in this fixture, so recorders start with no display name in
    // their environment.
    ScopedEnv no_display { "DISPLAY", std::nullopt };
    ScopedHome home;
};

TEST_F(BackgroundMode, ASecondRecorderEndsAtOnceWhileTheFirstRuns)
{
    auto first = start();
    ASSERT_TRUE(first);
    ASSERT_TRUE(holds_lock(*first));
    // A second recorder, with or without --minimized, must exit 0 within 10 s instead of waiting.
    // The first keeps running and keeps its pid in the lock.
    for (auto arguments : { std::vector<std::string> { "--background" }, { "--minimized", "--background" } }) {
        auto second = start(arguments);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->wait_for_exit(10s), 0);
    }
    EXPECT_TRUE(first->running());
    EXPECT_EQ(lock_text(home), std::to_string(first->pid()));
}

TEST_F(BackgroundMode, TakesOverTheLockOfAKilledRecorder)
{
    auto first = start();
    ASSERT_TRUE(first);
    ASSERT_TRUE(holds_lock(*first));
    // SIGKILL cannot be caught, so the first recorder gets no chance to change recording.lock
    // before it dies. The second must take the lock over anyway.
    kill(first->pid(), SIGKILL);
    first->wait_for_exit(10s);
    auto second = start();
    ASSERT_TRUE(second);
    EXPECT_TRUE(holds_lock(*second));
}

TEST_F(BackgroundMode, TakesOverAStaleLockNamingALiveUnrelatedProcess)
{
    auto unrelated = Subprocess::start({ "sleep", "60" });
    ASSERT_TRUE(unrelated);
    // No lock is held by anyone, so a pid of a live, unrelated process in the file must not stop a
    // new recorder.
    write_file(home.data_folder() / "recording.lock", std::to_string(unrelated->pid()));
    auto recorder = start();
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(holds_lock(*recorder));
}

TEST_F(BackgroundMode, ALockFileItCannotUseEndsWithTheReasonAndStatusOne)
{
    // The lock path is a folder that has something inside it.
    fs::create_directories(home.data_folder() / "recording.lock" / "inside");
    for (auto arguments : { std::vector<std::string> { "--background" }, { "--minimized", "--background" } }) {
        // Both flag orders must exit with status 1, with the reason on stderr and nothing on
        // stdout. The folder and its contents are left in place.
        auto result = quillmark(arguments, 10s);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "Error: recording.lock in the data folder is a folder\n");
        EXPECT_EQ(result.out, "");
    }
    EXPECT_TRUE(fs::is_directory(home.data_folder() / "recording.lock" / "inside"));
}

// Files another user's process left in the data folder (as `sudo -E quillmark --background` does) keep this
// user's recorder from storing anything: it stops with the reason, and the report says why.
TEST_F(BackgroundMode, AnotherUsersFilesInTheDataFolderStopItWithTheReason)
{
    // Each case runs the program as unprivileged_id against one file that is root-owned or
    // read-only. Without setpriv the test cannot do this, so it is skipped with a message.
    if (!can_run_unprivileged())
        GTEST_SKIP() << "SKIPPED LOUDLY: setpriv cannot run a program as user " << unprivileged_id << " here";
    struct Case {
        const char* file;
        mode_t mode;
        bool root_owned;
        const char* background_error;
        const char* check_error; // empty: the report prints, with this recording line
        const char* recording_line;
    };
    const Case cases[] = {
        { "recording.lock", 0644, true, "Error: recording.lock in the data folder belongs to another user\n", "",
            "  recording      : off (recording.lock in the data folder belongs to another user)\n" },
        { "recording.lock", 0400, false, "Error: recording.lock in the data folder cannot be opened: Permission denied\n", "",
            "  recording      : off (recording.lock in the data folder cannot be opened: Permission denied)\n" },
        { "marrowby.db-wal", 0644, true, "open database: the database file marrowby.db-wal belongs to another user\n",
            "open database: the database file marrowby.db-wal belongs to another user\n", "" },
        { "marrowby.db-shm", 0644, true, "open database: the database file marrowby.db-shm belongs to another user\n",
            "open database: the database file marrowby.db-shm belongs to another user\n", "" },
        { "marrowby.db-wal", 0400, false, "open database: the database file marrowby.db-wal is read-only\n",
            "open database: the database file marrowby.db-wal is read-only\n", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.root_owned ? " of root" : " without write access"));
        // Each case gets its own home. Store::open runs once in it, as the test's user, before the
        // one file is written.
        ScopedHome fresh;
        ASSERT_TRUE(Store::open());
        const fs::path file = fresh.data_folder() / c.file;
        write_file(file, "");
        // The chown to root comes after the home is handed over, so it is the last owner change
        // this file sees. Non-root cases rely on mode 0400 alone.
        give_to_unprivileged(fresh.path());
        if (c.root_owned) {
            ASSERT_EQ(lchown(file.c_str(), 0, 0), 0);
        }
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);

        CommandOutput background = run_as_unprivileged({ QUILLMARK_BINARY, "--background" }, 10s);
        EXPECT_EQ(background.status, 1);
        EXPECT_EQ(background.err, c.background_error);
        CommandOutput check = run_as_unprivileged({ QUILLMARK_BINARY, "--check" }, 10s);
        // For the two recording.lock cases, --check succeeds and only the recording line carries
        // the reason. For the database side files, --check fails with the same text as
        // --background.
        if (*c.check_error) {
            EXPECT_NE(check.status, 0);
            EXPECT_EQ(check.err, c.check_error);
            EXPECT_EQ(check.out, "");
        } else {
            EXPECT_EQ(check.status, 0) << check.err;
            EXPECT_NE(check.out.find(c.recording_line), std::string::npos) << check.out;
        }
        // Both runs leave the file empty, as it was written.
        EXPECT_EQ(read_file(file), "") << "left as it was";
    }
}

TEST_F(BackgroundMode, OptionsAreWholeCaseSensitiveArguments)
{
    // None of these is --check, so the recorder runs instead of the report.
    auto recorder = start({ "--background", "--Check", "-c", "--check=1", "check" });
    ASSERT_TRUE(recorder);
    EXPECT_TRUE(holds_lock(*recorder));
    // An empty log shows that the stray arguments did not make the recorder print anything.
    EXPECT_EQ(read_file(home.path() / "background.log"), "");
}

TEST_F(BackgroundMode, TheRecorderLoadsNoneOfTheWindowsLibraries)
{
    auto recorder = start();
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(holds_lock(*recorder));
    // The recorder's memory map is read from /proc. The SQLite library must show up, which proves
    // the map was read at all, while none of the graphics, audio, network or X libraries listed
    // may appear.
    const std::string maps = read_file("/proc/" + std::to_string(recorder->pid()) + "/maps");
    ASSERT_NE(maps.find("libsqlite3"), std::string::npos) << maps;
    for (const char* library : { "libSDL2", "libGL", "libOpenGL", "libcurl", "libssl", "libasound", "libX11.so" })
        EXPECT_EQ(maps.find(library), std::string::npos) << library;
}

TEST_F(BackgroundMode, RecordsInItsOwnProcessWithoutTheRecorderProgramBesideIt)
{
    // The program alone, as when it was copied somewhere without its companion.
    const fs::path alone = home.path() / "alone" / "quillmark";
    fs::create_directories(alone.parent_path());
    // The copy sits alone in a new folder. It must still take the lock, stay running and leave its
    // log empty.
    fs::copy_file(QUILLMARK_BINARY, alone);
    auto recorder = Subprocess::start({ alone.string(), "--background" }, {}, home.path() / "background.log");
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(holds_lock(*recorder));
    EXPECT_TRUE(recorder->running());
    EXPECT_EQ(read_file(home.path() / "background.log"), "");
}

TEST_F(BackgroundMode, KeepsRecordingWithoutAnySessionBusOnWayland)
{
    ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
    // The bus address names a socket path that does not exist, so any bus probe fails.
    ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    auto recorder = start();
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(holds_lock(*recorder));
    // poll_until returns true only if the recorder stops within 2.5 s, so EXPECT_FALSE asks that
    // it keeps running the whole time.
    EXPECT_FALSE(poll_until(2500ms, [&] { return !recorder->running(); })) << "failed probes are not errors";
    EXPECT_EQ(read_file(home.path() / "background.log"), "");
}

TEST(EndToEnd, RecordsTheXtermInFrontAndKeepsItsTitleOutOfTheFile)
{
    X11Session session;
    ScopedHome home;
    ScopedXServer x(ScopedXServer::WindowManager::Openbox);
    ASSERT_TRUE(x.ok());
    const std::string title = "Confidential merger plan";
    // The title text is checked again at the end: it must not appear in any stored file.
    auto xterm = Subprocess::start({ "xterm", "-T", title });
    ASSERT_TRUE(xterm);
    // The recorder is started only once a window is active and xdotool names it with merger in it,
    // so the xterm is in front from the first second.
    ASSERT_TRUE(poll_until(15s, [] {
        // The wait goes on while the _NET_ACTIVE_WINDOW reply still contains 0x0.
        return run_and_capture({ "xprop", "-root", "_NET_ACTIVE_WINDOW" }).out.find("0x0") == std::string::npos
            && run_and_capture({ "xdotool", "getactivewindow", "getwindowname" }).out.find("merger") != std::string::npos;
    }));
    auto recorder = Subprocess::start({ QUILLMARK_BINARY, "--background" }, {}, home.path() / "background.log");
    ASSERT_TRUE(recorder);
    // One growing chunk: the app line and the day's total agree, whichever second the report catches.
    const std::regex recorded(R"(  recorded today : ([0-9]+)s in 1 slices\n      xterm {18}([0-9]+)s\n)");
    std::string report;
    std::smatch found;
    EXPECT_TRUE(poll_until(20s, [&] {
        report = quillmark({ "--check" }).out;
        // At least 3 seconds must be recorded, and the day's total must equal the xterm's own
        // seconds. For example, a total of 4s with an xterm line of 4s passes, while 4s beside 3s
        // keeps polling.
        return std::regex_search(report, found, recorded) && std::stoi(found[1]) >= 3 && found[1] == found[2];
    })) << report;
    recorder->terminate();

    // Every file in the data folder is read raw, so neither the title nor the executable path may
    // be in any of them, whatever kind of file it is.
    for (const auto& entry : fs::directory_iterator(home.data_folder())) {
        std::string bytes = read_file(entry.path());
        EXPECT_EQ(bytes.find("merger"), std::string::npos) << entry.path();
        EXPECT_EQ(bytes.find("/usr/bin/xterm"), std::string::npos) << entry.path();
    }
}

// The program with its window, under Xvfb and openbox, on a private session bus.
class WindowMode : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok());
        ASSERT_TRUE(bus.ok());
    }
    // Each child gets its own log file in the home. XDG_CACHE_HOME points into the temporary home,
    // so anything cached stays inside it. MESA_SHADER_CACHE_DISABLE asks Mesa to keep no shader
    // cache.
    std::optional<Subprocess> start(std::vector<std::string> arguments, const std::string& log)
    {
        arguments.insert(arguments.begin(), QUILLMARK_BINARY);
        // One llvmpipe thread, so parallel tests on a small machine do not fight over every core.
        return Subprocess::start(arguments,
            { "MESA_SHADER_CACHE_DISABLE=true", "LP_NUM_THREADS=1", "XDG_CACHE_HOME=" + (home.path() / ".cache").string() },
            home.path() / log);
    }

    X11Session session;
    ScopedHome home;
    ScopedXServer x { ScopedXServer::WindowManager::Openbox };
    ScopedSessionBus bus;
};

TEST_F(WindowMode, RecordsBesideTheWindow)
{
    // With no flags the program shows its window and takes the lock itself. The 60-second polls
    // allow for a slow start.
    auto app = start({}, "window.log");
    ASSERT_TRUE(app);
    EXPECT_TRUE(poll_until(60s, [&] { return lock_text(home) == std::to_string(app->pid()); }))
        << read_file(home.path() / "window.log");
    // The window itself is in front, so the recorder records the program.
    std::string report;
    EXPECT_TRUE(poll_until(60s, [&] {
        report = quillmark({ "--check" }).out;
        // An app line for the program's own name means the window's process was recorded as the
        // front app.
        return report.find("\n      quillmark ") != std::string::npos;
    })) << report;
    EXPECT_TRUE(app->running());
}

TEST_F(WindowMode, RunsWithoutARecorderWhileAnotherProcessRecords)
{
    // The background recorder takes the lock first. The window started afterwards must open
    // without taking it.
    auto background = start({ "--background" }, "background.log");
    ASSERT_TRUE(background);
    ASSERT_TRUE(poll_until(10s, [&] { return lock_text(home) == std::to_string(background->pid()); }));
    auto app = start({ "--minimized" }, "window.log");
    ASSERT_TRUE(app);
    // The recorder thread starts before the window shows.
    ASSERT_TRUE(poll_until(60s, [] {
        // The anchors match only a window titled exactly so. xdotool exits 0 once such a window
        // exists.
        return run_and_capture({ "xdotool", "search", "--name", "^Quillmark$" }, {}, 5s).status == 0;
    })) << read_file(home.path() / "window.log");
    EXPECT_TRUE(app->running());
    EXPECT_TRUE(background->running());
    EXPECT_EQ(lock_text(home), std::to_string(background->pid()));
}

TEST_F(WindowMode, TakesTheRecorderOverWhenTheOtherOneEnds)
{
    auto background = start({ "--background" }, "background.log");
    ASSERT_TRUE(background);
    ASSERT_TRUE(poll_until(10s, [&] { return lock_text(home) == std::to_string(background->pid()); }));
    auto app = start({}, "window.log");
    ASSERT_TRUE(app);
    ASSERT_TRUE(poll_until(60s, [] {
        return run_and_capture({ "xdotool", "search", "--name", "^Quillmark$" }, {}, 5s).status == 0;
    })) << read_file(home.path() / "window.log");
    // Even after the window is up, the lock still names the background recorder.
    EXPECT_EQ(lock_text(home), std::to_string(background->pid()));

    background->terminate();
    // A steady clock measures how long the handover takes. Wall time is taken for comparison with
    // the chunk end times stored in the database.
    auto ended = std::chrono::steady_clock::now();
    const std::int64_t ended_at = std::time(nullptr);
    ASSERT_TRUE(poll_until(15s, [&] { return lock_text(home) == std::to_string(app->pid()); }))
        << read_file(home.path() / "window.log");
    // The lock must change hands within 8 s of terminate.
    EXPECT_LT(std::chrono::steady_clock::now() - ended, 8s) << "tries again every 5 seconds";
    // Only the window's recorder is left to write time after the other one ended.
    auto store = Store::open();
    ASSERT_TRUE(store) << store.error();
    // A stored chunk must end at least 3 s after ended_at. With ended_at = 1000, a chunk ending at
    // 1003 passes and one ending at 1002 does not. The store is polled every 200 ms for up to 30
    // s.
    EXPECT_TRUE(poll_until(
        30s,
        [&] {
            for (const TimeChunk& chunk : chunks_in_range(*store, 0, std::numeric_limits<std::int64_t>::max()))
                if (chunk.end >= ended_at + 3)
                    return true;
            return false;
        },
        200ms));
    EXPECT_TRUE(app->running());
}

TEST_F(WindowMode, ALockFileInTheWayIsToldAndTheWindowRecordsOnceItIsGone)
{
    const fs::path lock = home.data_folder() / "recording.lock";
    // A folder stands where the lock file belongs, so the window's recorder cannot take the lock.
    fs::create_directories(lock);
    auto app = start({}, "window.log");
    ASSERT_TRUE(app);
    ASSERT_TRUE(poll_until(60s, [] {
        return run_and_capture({ "xdotool", "search", "--name", "^Quillmark$" }, {}, 5s).status == 0;
    })) << read_file(home.path() / "window.log");
    EXPECT_NE(quillmark({ "--check" }).out.find("  recording      : off (recording.lock in the data folder is a folder)\n"),
        std::string::npos);
    // A screenshot of the root window is saved as a test artifact. Its exit status is not checked.
    run_and_capture({ "import", "-window", "root", artifact_path("window-lock-in-the-way.png").string() }, {}, 10s);

    fs::remove_all(lock);
    // Once the folder is removed, the running window must take the lock within 15 s, without being
    // restarted.
    EXPECT_TRUE(poll_until(15s, [&] { return lock_text(home) == std::to_string(app->pid()); })) << "tries again every 5 seconds";
    EXPECT_NE(quillmark({ "--check" }).out.find("  recording      : on\n"), std::string::npos);
    EXPECT_TRUE(app->running());
}

TEST(PrintableText, ReplacesControlCharactersAndKeepsTheRest)
{
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        { "plain", "plain" },
        { "tab\there", "tab\xef\xbf\xbdhere" },
        { "del\x7f", "del\xef\xbf\xbd" },
        { "csi\xc2\x9b"
          "31m",
            "csi\xef\xbf\xbd"
            "31m" },
        { "raw\x9b", "raw\xef\xbf\xbd" },
        { "nbsp\xc2\xa0"
          "caf\xc3\xa9",
            "nbsp\xc2\xa0"
            "caf\xc3\xa9" },
        // Direction controls, each range at both ends, beside the characters just outside them that stay.
        { "\u200d\u200e\u200f\u2010", "\u200d\ufffd\ufffd\u2010" },
        { "\u2029\u202a\u202e\u202f", "\u2029\ufffd\ufffd\u202f" },
        { "\u2065\u2066\u2069\u206a", "\u2065\ufffd\ufffd\u206a" },
        { "exe\u202egpj.sh", "exe\ufffdgpj.sh" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(printable_text(c.in), c.out) << c.in;
    // Width is counted in characters, not bytes: these five bytes hold three characters, so two
    // spaces bring the width to 5. Text already longer than the width is returned as is, without
    // cutting.
    EXPECT_EQ(pad_to_width("\xc3\x9cn\xc3\xaf", 5), "\xc3\x9cn\xc3\xaf  ");
    EXPECT_EQ(pad_to_width("longer than five", 5), "longer than five");
}
