/*
 * Drives recorder_pass one pass at a time with injected probes for the clock, idle seconds,
 * focused window and sleep, then checks the chunks left in the store. The tables cover how samples
 * become chunks: extending, splitting on a title or kind change, privacy levels and strict mode,
 * the idle threshold, gaps, pauses, how often settings are reread, and pings. Other tests cover
 * OpenChunk matching, now_seconds, and the recording lock file: acquiring it, taking it over,
 * refusing anything but a regular file, and checking it without taking it. The last tests cover
 * the start-up failures of recorder_loop and capture_thread_main, and one uses a real X server
 * with a helper window that has no process id.
 */
#include "capture/recorder.h"
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/field_cipher.h"
#include "db/privacy.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "support/store_fixture.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Fields are program path, app name and title.
const FocusedWindow editor { "/usr/bin/editor", "editor", "notes.txt" };
const FocusedWindow editor_other_title { "/usr/bin/editor", "editor", "other.txt" };
// Differs from editor only in its app name, which chunk matching ignores, so the stored name stays
// "editor".
const FocusedWindow editor_renamed { "/usr/bin/editor", "Editor Pro", "notes.txt" };
const FocusedWindow browser { "/usr/bin/browser", "browser", "news" };

using Action = std::function<void(Store&, RecorderPingSender&)>;

// focus of nullopt means no window is in front. before runs against the store and the ping sender
// ahead of the pass.
struct Step {
    std::int64_t now { 0 };
    std::optional<FocusedWindow> focus;
    std::uint64_t idle { 0 };
    Action before {};
};

// What a setting's change does after it is written: nothing more, or ping the recorder as the window does.
enum class Then : std::uint8_t {
    Quiet,
    PingRecorder,
};

// Captures key and value by copy so the action still holds them when a later step runs it.
Action set(std::string key, std::string value, Then then = Then::Quiet)
{
    return [=](Store& store, RecorderPingSender& sender) {
        ASSERT_TRUE(store.set_setting(key, value));
        if (then == Then::PingRecorder)
            sender.send();
    };
}

// Always pings after writing the rule, so the recorder rereads its settings on the next pass.
Action rule(const FocusedWindow& window, PrivacyLevel level)
{
    return [=](Store& store, RecorderPingSender& sender) {
        ASSERT_TRUE(set_app_level(store, window.exe_path, window.app, level));
        sender.send();
    };
}

Action both(Action first, Action second)
{
    return [=](Store& store, RecorderPingSender& sender) {
        first(store, sender);
        second(store, sender);
    };
}

// "start-end kind app|title" per stored chunk, in start order.
std::vector<std::string> describe(Store& store)
{
    std::vector<std::string> lines;
    for (const TimeChunk& chunk :
        chunks_in_range(store, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()))
        lines.push_back(std::to_string(chunk.start) + "-" + std::to_string(chunk.end) + " "
            + std::string(chunk_kind_text(chunk.kind)) + " " + chunk.app + "|" + chunk.title);
    return lines;
}

}

class RecorderPasses : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        // The recorder is started only if the store fixture's setup did not already fail fatally.
        if (!HasFatalFailure())
            state = start_recording(store());
    }

    // The before action runs first and may ping through the sender; the pass then reads pings
    // through the receiver, pings.second.
    void run(const Step& step)
    {
        if (step.before)
            step.before(store(), pings.first);
        RecorderProbes probes;
        // Each probe returns this step's value, and the counters record how often the pass asked
        // for it.
        probes.now = [&] { return step.now; };
        probes.idle_seconds = [&] {
            ++idle_probes;
            return step.idle;
        };
        probes.focused_window = [&] {
            ++focus_probes;
            return step.focus;
        };
        probes.sleep = [&] { ++sleeps; };
        recorder_pass(store(), state, pings.second, probes);
    }

    std::pair<RecorderPingSender, RecorderPingReceiver> pings = make_recorder_ping();
    // Carries the open chunk and the settings count from one pass to the next, so the steps of a
    // case must run in order.
    RecorderState state;
    int idle_probes { 0 };
    int focus_probes { 0 };
    int sleeps { 0 };
};

TEST_F(RecorderPasses, TurnSamplesIntoChunks)
{
    // Every case starts from a fresh store; passes run in order with the given clock and probes.
    struct Case {
        const char* why;
        std::vector<Step> steps;
        std::vector<std::string> chunks;
    };
    // Strict mode is the allowlist setting: only programs with a rule are recorded.
    const Action strict = set("allowlist_mode", "1");
    const Case cases[] = {
        { "equal samples extend one chunk, which starts a second before the first sample",
            { { 1000, editor }, { 1001, editor }, { 1002, editor }, { 1010, editor } },
            { "999-1010 activity editor|notes.txt" } },
        { "a new title at level full starts a new chunk", { { 1000, editor }, { 1001, editor_other_title } },
            { "999-1000 activity editor|notes.txt", "1000-1001 activity editor|other.txt" } },
        { "samples that differ only in the app name extend the same chunk", { { 1000, editor }, { 1001, editor_renamed } },
            { "999-1001 activity editor|notes.txt" } },
        { "at level app only, changing titles extend one chunk without a title",
            { { 1000, editor, 0, rule(editor, PrivacyLevel::AppOnly) }, { 1001, editor_other_title } },
            { "999-1001 activity editor|" } },
        { "two programs at level never, in turn in front, make one untracked chunk",
            { { 1000, editor, 0, both(rule(editor, PrivacyLevel::Never), rule(browser, PrivacyLevel::Never)) }, { 1001, browser },
                { 1002, editor } },
            { "999-1002 untracked |" } },
        { "strict mode: a program without a rule is untracked, one with a rule is recorded",
            { { 1000, editor, 0, both(strict, rule(browser, PrivacyLevel::Full)) }, { 1001, browser },
                { 1002, editor_other_title } },
            { "999-1000 untracked |", "1000-1001 activity browser|news", "1001-1002 untracked |" } },
        { "idle threshold 0: every pass is idle", { { 1000, editor, 0, set("idle_secs", "0") }, { 1001, editor } },
            { "999-1001 idle |" } },
        { "a negative idle threshold counts as always idle", { { 1000, editor, 0, set("idle_secs", "-5") }, { 1001, browser } },
            { "999-1001 idle |" } },
        { "idle from the threshold on, not before",
            { { 1000, editor, 299 }, { 1001, editor, 300 }, { 1002, editor, 5000 }, { 1003, editor, 0 } },
            { "999-1000 activity editor|notes.txt", "1000-1002 idle |", "1002-1003 activity editor|notes.txt" } },
        { "nothing in front leaves the open chunk, which then extends over the gap",
            { { 1000, editor }, { 1001, std::nullopt }, { 1002, std::nullopt }, { 1003, editor } },
            { "999-1003 activity editor|notes.txt" } },
        { "nothing in front for 60 seconds after the last sample still extends",
            { { 1000, editor }, { 1030, std::nullopt }, { 1060, std::nullopt }, { 1061, editor } },
            { "999-1061 activity editor|notes.txt" } },
        { "nothing in front for more than 60 seconds drops the open chunk",
            { { 1000, editor }, { 1030, std::nullopt }, { 1061, std::nullopt }, { 1062, editor } },
            { "999-1000 activity editor|notes.txt", "1061-1062 activity editor|notes.txt" } },
        { "an idle sample counts as a sample: nothing after it is measured from it",
            { { 1000, editor }, { 1040, editor, 400 }, { 1070, std::nullopt }, { 1100, std::nullopt }, { 1101, editor, 400 } },
            { "999-1000 activity editor|notes.txt", "1039-1101 idle |" } },
        { "a pause the recorder read drops the chunk; resuming starts a new one for the same window",
            { { 1000, editor }, { 1001, editor, 0, set("paused", "1", Then::PingRecorder) }, { 1002, editor },
                { 1003, editor, 0, set("paused", "0", Then::PingRecorder) }, { 1004, editor } },
            { "999-1000 activity editor|notes.txt", "1002-1004 activity editor|notes.txt" } },
        { "a pause written without a ping and cleared before the next read is not seen",
            { { 1000, editor }, { 1001, editor, 0, set("paused", "1") }, { 1002, editor, 0, set("paused", "0") },
                { 1003, editor } },
            { "999-1003 activity editor|notes.txt" } },
        { "without a ping, settings are read in passes 1, 4, 7, ...",
            { { 1000, editor }, { 1001, editor, 0, set("idle_secs", "0") }, { 1002, editor }, { 1003, editor },
                { 1004, editor, 0, set("idle_secs", "300") }, { 1005, editor }, { 1006, editor } },
            { "999-1002 activity editor|notes.txt", "1002-1005 idle |", "1005-1006 activity editor|notes.txt" } },
        { "a ping makes the read at once and starts the count of three again",
            { { 1000, editor }, { 1001, editor, 0, set("idle_secs", "0", Then::PingRecorder) },
                { 1002, editor, 0, set("idle_secs", "300") }, { 1003, editor }, { 1004, editor } },
            { "999-1000 activity editor|notes.txt", "1000-1003 idle |", "1003-1004 activity editor|notes.txt" } },
        { "one ping is taken per pass",
            { { 1000, editor },
                { 1001, editor, 0, both(set("idle_secs", "0", Then::PingRecorder), set("idle_secs", "0", Then::PingRecorder)) },
                { 1002, editor, 0, set("idle_secs", "300") } },
            { "999-1000 activity editor|notes.txt", "1000-1001 idle |", "1001-1002 activity editor|notes.txt" } },
        { "a gap of up to 60 seconds still extends", { { 1000, editor }, { 1060, editor } },
            { "999-1060 activity editor|notes.txt" } },
        { "after a suspend (more than 60 seconds between passes) a new chunk starts", { { 1000, editor }, { 1061, editor } },
            { "999-1000 activity editor|notes.txt", "1060-1061 activity editor|notes.txt" } },
        { "a clock set back starts a new chunk instead of ending the open one before its start",
            { { 1000, editor }, { 1001, editor }, { 900, editor }, { 901, editor } },
            { "899-901 activity editor|notes.txt", "999-1001 activity editor|notes.txt" } },
        { "the open chunk deleted by the window: a new chunk in the same pass",
            { { 1000, editor }, { 1001, editor },
                { 1002, editor, 0,
                    [](Store& store, RecorderPingSender&) {
                        // Removes the open chunk, which is the only chunk, by its id.
                        ASSERT_TRUE(delete_chunk(store, chunks_in_range(store, 0, 5000).at(0).id));
                    } } },
            { "1001-1002 activity editor|notes.txt" } },
        { "the open chunk split by the window: the first part is not stretched over the second",
            { { 1000, editor }, { 1004, editor },
                { 1005, editor, 0,
                    [](Store& store, RecorderPingSender&) {
                        // value_or(false) makes a split that returns no result fail the assertion,
                        // just as a refused split does.
                        ASSERT_EQ(split_chunk(store, chunks_in_range(store, 0, 5000).at(0).id, 1002).value_or(false), true);
                    } } },
            { "999-1002 activity editor|notes.txt", "1002-1004 activity editor|notes.txt",
                "1004-1005 activity editor|notes.txt" } },
        { "the open chunk's day erased: recording goes on in a new chunk",
            { { 1000, editor }, { 1001, editor },
                { 1002, editor, 0, [](Store& store, RecorderPingSender&) { ASSERT_TRUE(erase_day(store, 0, 86400)); } },
                { 1003, editor } },
            { "1001-1003 activity editor|notes.txt" } },
        { "a failed write leaves no open chunk, and the next pass inserts anew",
            { { 1000, editor },
                { 1001, editor, 0,
                    [](Store& store, RecorderPingSender&) { ASSERT_TRUE(store.execute("PRAGMA query_only=ON")); } },
                { 1002, editor, 0,
                    [](Store& store, RecorderPingSender&) { ASSERT_TRUE(store.execute("PRAGMA query_only=OFF")); } },
                { 1003, editor } },
            { "999-1000 activity editor|notes.txt", "1001-1003 activity editor|notes.txt" } },
    };
    // The rows rest on a few rules. A chunk starts one second before its first sample: a first
    // pass at 1000 gives 999. It keeps extending while samples match and arrive at most 60 seconds
    // apart, so 1000 then 1061 starts a new chunk at 1060. The idle threshold defaults so that 299
    // seconds counts as active and 300 as idle. Settings are reread on the first pass and every
    // third one after, or at once on a ping.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Chunks, settings and rules are wiped so each row starts from an empty store.
        ASSERT_TRUE(store().execute("DELETE FROM chunk; DELETE FROM setting; DELETE FROM app_rule"));
        // A fresh state and a fresh ping pair keep an open chunk or a pending ping from the
        // previous row out of this one.
        state = start_recording(store());
        pings = make_recorder_ping();
        for (const Step& step : c.steps)
            run(step);
        EXPECT_EQ(describe(store()), c.chunks);
    }
}

// The counters show that each pass ends with one sleep, and that only a pass that finds no pause
// and is not idle asks for the focused window.
TEST_F(RecorderPasses, ProbesOnlyWhatThePassNeedsAndSleepsOnce)
{
    run({ 1000, editor });
    EXPECT_EQ(idle_probes, 1);
    EXPECT_EQ(focus_probes, 1);
    EXPECT_EQ(sleeps, 1);

    run({ 1001, editor, 400 });
    EXPECT_EQ(idle_probes, 2);
    EXPECT_EQ(focus_probes, 1) << "an idle pass does not ask for the window";
    EXPECT_EQ(sleeps, 2);

    // Nothing in front still costs one idle probe and one sleep.
    run({ 1002, std::nullopt });
    EXPECT_EQ(sleeps, 3);

    // The ping makes this pass read the pause at once, so neither this pass nor the next probes
    // anything, though both still sleep.
    run({ 1003, editor, 0, set("paused", "1", Then::PingRecorder) });
    run({ 1004, editor });
    EXPECT_EQ(idle_probes, 3) << "nothing is probed while paused";
    EXPECT_EQ(focus_probes, 2);
    EXPECT_EQ(sleeps, 5);
    // The chunks stop at the idle pass; the pass with nothing in front and the paused passes add
    // none.
    EXPECT_EQ(describe(store()), (std::vector<std::string> { "999-1000 activity editor|notes.txt", "1000-1001 idle |" }));
}

// Checks three things in the row: the app column decrypts back to the app name, the title column
// does not hold the title in plain text, and the path column equals the store's text_hash of the
// path.
TEST_F(RecorderPasses, StoresAppAndTitleEncryptedAndThePathOnlyAsAHash)
{
    run({ 1000, { { "/opt/secret-tool/bin/tool", "tool", "Quarterly plan draft" } } });
    Statement& row = store().prepared("SELECT app, title, exe_hash FROM chunk");
    ASSERT_TRUE(row.step());
    EXPECT_EQ(store().decrypt_field(row.column_text(0)), "tool");
    EXPECT_EQ(row.column_text(1).find("Quarterly"), std::string::npos);
    EXPECT_EQ(row.column_text(2), store().text_hash("/opt/secret-tool/bin/tool"));
}

TEST_F(RecorderPasses, AWindowWithoutAProcessIdIsNotCreditedToTheLastOneForMoreThanAMinute)
{
    // Both variables are removed for the test's duration and the test starts its own X server; the
    // focus probe then reads that X server.
    ScopedEnv no_session("XDG_SESSION_TYPE", std::nullopt);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedXServer x(ScopedXServer::WindowManager::Openbox);
    ASSERT_TRUE(x.ok());
    fs::path dir = make_temp_dir("quillmark-recorder-x11");
    std::int64_t now = 1000;
    RecorderProbes probes; // the real focus probe, a made-up clock
    probes.now = [&] { return now; };
    probes.idle_seconds = [] { return 0; };
    probes.sleep = [] {};

    auto named = open_active_window(dir, { "--net-wm-name", "identified" });
    ASSERT_TRUE(named.process);
    recorder_pass(store(), state, pings.second, probes);
    auto anonymous = open_active_window(dir, { "--net-wm-name", "anonymous", "--no-pid" });
    ASSERT_TRUE(anonymous.process);
    ASSERT_EQ(active_window(), anonymous.id);
    // Passes at 1001, 1031 and 1061 see a window with no process id in front, so they are treated
    // as having nothing in front and record nothing for it.
    for (now = 1001; now <= 1061; now += 30)
        recorder_pass(store(), state, pings.second, probes);
    anonymous.process->terminate();
    ASSERT_TRUE(poll_until(10s, [&] { return active_window() == named.id; }));
    now = 1062;
    // By 1062 the last real sample, at 1000, is over 60 seconds old, so the named window starts a
    // new chunk at 1061 instead of extending the first one.
    recorder_pass(store(), state, pings.second, probes);

    EXPECT_EQ(describe(store()),
        (std::vector<std::string> {
            "999-1000 activity quillmark_test_window|identified", "1061-1062 activity quillmark_test_window|identified" }));
    fs::remove_all(dir);
}

// Matching compares program path and title exactly, including case and trailing blanks, plus the
// kind; the app name is not compared.
TEST(OpenChunk, MatchesOnPathTitleAndKindOnly)
{
    OpenChunk open { "/usr/bin/editor", "notes.txt", "activity", 1, 10 };
    EXPECT_TRUE(open.matches({ "/usr/bin/editor", "another name", "notes.txt", "activity" }));
    EXPECT_FALSE(open.matches({ "/usr/bin/Editor", "editor", "notes.txt", "activity" }));
    EXPECT_FALSE(open.matches({ "/usr/bin/editor", "editor", "notes.txt ", "activity" }));
    EXPECT_FALSE(open.matches({ "/usr/bin/editor", "editor", "notes.txt", "idle" }));
}

TEST(NowSeconds, IsTheSystemClockInWholeSeconds)
{
    // The result is bracketed by two reads of time(), so it must be in whole system-clock seconds.
    std::int64_t before = std::time(nullptr);
    std::int64_t now = now_seconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, std::time(nullptr));
}

class RecordingLockFile : public ::testing::Test {
protected:
    fs::path path() const { return home.data_folder() / "recording.lock"; }
    void SetUp() override { fs::create_directories(home.data_folder()); }
    ScopedHome home;
};

TEST_F(RecordingLockFile, WritesTheProcessIdAndKeepsASecondRecorderOut)
{
    auto lock = RecordingLock::acquire(path());
    ASSERT_TRUE(lock);
    // The file holds this process's id with owner-only permissions.
    EXPECT_EQ(read_file(path()), std::to_string(getpid()));
    struct stat info { };
    ASSERT_EQ(stat(path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(RecordingLock::acquire(path())) << "held by this very process, through another thread's lock";
    lock->release();
    // Releasing the lock removes the file, and a new acquire then succeeds.
    EXPECT_FALSE(fs::exists(path()));
    EXPECT_TRUE(RecordingLock::acquire(path()));
}

// Any contents are taken over while the lock itself is free, even the id of a live process or this
// process's own id; the file's text does not decide who holds it.
TEST_F(RecordingLockFile, TakesOverAnyFileWhoseLockIsFree)
{
    auto sleeper = Subprocess::start({ "sleep", "30" });
    ASSERT_TRUE(sleeper);
    const std::string contents[]
        = { "", "garbage", "0", "99999999999999999999", " 12 \n", std::to_string(sleeper->pid()), std::to_string(getpid()) };
    for (const std::string& content : contents) {
        write_file(path(), content);
        auto lock = RecordingLock::acquire(path());
        ASSERT_TRUE(lock) << "'" << content << "'";
        EXPECT_EQ(read_file(path()), std::to_string(getpid()));
    }
}

// Anything other than a regular file at the lock path makes both acquire and the held check fail
// with the same reason. held is false because no recorder holds it, and the object is left in
// place; for a link, the target's contents stay unchanged.
TEST_F(RecordingLockFile, AnUnwritableLockFileKeepsTheRecorderOut)
{
    // What stands where the file should be is left alone, and the reason names it.
    const struct {
        const char* why;
        std::function<void(const fs::path&)> place;
        const char* reason;
    } cases[] = {
        { "a folder", [](const fs::path& at) { fs::create_directories(at / "inside"); },
            "recording.lock in the data folder is a folder" },
        { "a link to a file",
            [&](const fs::path& at) {
                write_file(home.path() / "elsewhere", "12");
                fs::create_symlink(home.path() / "elsewhere", at);
            },
            "recording.lock in the data folder is a link" },
        { "a pipe", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
            "recording.lock in the data folder is not a file" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        fs::remove_all(path());
        c.place(path());
        auto lock = RecordingLock::acquire(path());
        ASSERT_FALSE(lock);
        EXPECT_FALSE(lock.error().held);
        EXPECT_EQ(lock.error().reason, c.reason);
        auto held = recording_lock_held(path());
        ASSERT_FALSE(held);
        EXPECT_EQ(held.error(), c.reason);
        EXPECT_TRUE(fs::exists(fs::symlink_status(path())));
    }
    EXPECT_EQ(read_file(home.path() / "elsewhere"), "12");
}

// The held check only looks: it creates no file, reports true while a lock is held, and leaves a
// stale file and its contents untouched.
TEST_F(RecordingLockFile, TellsWhetherARecorderHoldsItWithoutTakingIt)
{
    auto held = recording_lock_held(path());
    ASSERT_TRUE(held);
    EXPECT_FALSE(*held);
    EXPECT_FALSE(fs::exists(path())) << "looking creates nothing";

    auto lock = RecordingLock::acquire(path());
    ASSERT_TRUE(lock);
    held = recording_lock_held(path());
    ASSERT_TRUE(held);
    EXPECT_TRUE(*held);
    auto second = RecordingLock::acquire(path());
    ASSERT_FALSE(second);
    // A live holder gives held true with an empty reason, unlike a bad file at the path.
    EXPECT_TRUE(second.error().held) << "a live holder is no fault of the file";
    EXPECT_EQ(second.error().reason, "");
    lock->release();

    // A file left behind by a recorder that ended names it, but nobody holds it.
    write_file(path(), "4194000");
    held = recording_lock_held(path());
    ASSERT_TRUE(held);
    EXPECT_FALSE(*held);
    EXPECT_EQ(read_file(path()), "4194000");
}

TEST(RecorderLoop, ReturnsWhenTheStoreCannotOpenAndLeavesNoLockBehind)
{
    ScopedHome home;
    fs::create_directories(home.data_folder());
    // A folder where the database file goes makes Store::open fail.
    fs::create_directories(home.data_folder() / "marrowby.db" / "inside"); // a folder where the database goes
    auto opened = Store::open();
    ASSERT_FALSE(opened);
    auto [sender, receiver] = make_recorder_ping();
    RecorderStartFailure failure = recorder_loop(std::move(receiver));
    EXPECT_EQ(failure.kind, RecorderStartFailure::Kind::StoreNotOpened);
    // The loop hands back the store's own error text and creates no lock file, as the store failed
    // before the lock was taken.
    EXPECT_EQ(failure.reason, opened.error());
    EXPECT_FALSE(fs::exists(home.data_folder() / "recording.lock"));
}

TEST(CaptureThread, TellsTheWindowWhyItCannotStartAndEndsWithTheWindow)
{
    ScopedHome home;
    // A folder at the lock path keeps the capture thread from starting recording.
    fs::create_directories(home.data_folder() / "recording.lock");
    auto [sender, receiver] = make_recorder_ping();
    std::atomic<bool> ended { false };
    std::thread recorder([&, pings = std::move(receiver)]() mutable {
        capture_thread_main(std::move(pings));
        ended = true;
    });
    // The thread reports why it cannot start through the sender, which the window polls.
    EXPECT_TRUE(poll_until(10s, [&] { return sender.start_failure() == "recording.lock in the data folder is a folder"; }));
    {
        // Moving the sender into a scope that ends drops it, standing for the window closing, and
        // the thread then returns instead of retrying.
        auto gone = std::move(sender);
    }
    EXPECT_TRUE(poll_until(5s, [&] { return ended.load(); })) << "the window closed: the thread stops trying";
    recorder.join();
}
