/*
 * Drives the Privacy tab through the headless GUI while a second store connection acts as the
 * recorder. The tests cover per-app rules, strict mode, erasing a day or everything, and exports.
 * After each erase, the tests check that the stored title bytes are gone from the database file
 * and its WAL. They also check that exports are removed and that an export already under way reads
 * again. A reader holding a snapshot delays the checkpoint until later frames finish it.
 */
#include "base/files.h"
#include "base/local_time.h"
#include "base/text.h"
#include "capture/recorder.h"
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/csv.h"
#include "db/edit_counter.h"
#include "db/privacy.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/store.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/store_support.h"
#include "support/support.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>

using namespace std::chrono_literals;

namespace {

struct PrivacyPage : HeadlessAppTest {
    // The app starts on the privacy tab through an environment setting.
    PrivacyPage() : HeadlessAppTest({ { "QUILLMARK_TAB", "privacy" } }) { }

    // The recorder's own connection, as its thread holds it.
    std::optional<Store> recorder;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(HeadlessAppTest::SetUp());
        ASSERT_EQ(app->tab, Tab::Privacy);
        // A connection separate from app->store, so its writes, extensions and locks come from
        // another connection, as the recorder's would.
        recorder = open_store_or_fail();
        ASSERT_TRUE(recorder);
    }

    bool click(const std::string& label) { return gui.click(*app, label); }
    bool shows(const std::string& text) const { return gui.find_text(text).has_value(); }

    std::int64_t record(
        std::int64_t start, std::int64_t end, std::string_view exe, std::string_view app_name, std::string_view title)
    {
        // Records a failure and returns 0 if the insert fails.
        auto id = insert_captured_chunk(*recorder, start, end, exe, app_name, title, "activity");
        EXPECT_TRUE(id);
        return id.value_or(0);
    }

    void type_path(std::string_view path)
    {
        // Clicking the field first gives it the focus the typed text goes to.
        ASSERT_TRUE(click("##rule-program"));
        gui.type(*app, path);
    }

    // Called after each change the recorder must notice, and after a no-op to show that no ping
    // was sent.
    bool pinged() { return gui.ping_receiver().take_all(); }

    // The database file and its WAL, as bytes.
    std::string database_bytes()
    {
        // Any name containing ".db" is read, which takes in the database and its WAL, so a search
        // finds bytes in either.
        std::string bytes;
        for (const auto& entry : std::filesystem::directory_iterator(home.data_folder()))
            if (entry.path().filename().string().find(".db") != std::string::npos)
                bytes += read_file(entry.path());
        return bytes;
    }
};

}

TEST_F(PrivacyPage, ShowsWhereTheDataLivesAndEveryFixedText)
{
    gui.frame(*app);
    for (const char* text : { "Your data", "What gets recorded", "Per app rules",
             "Encrypted with AES-256 on this machine. App names, window titles and program paths are unreadable in the file.",
             "Otherwise every app is recorded, so your day has no blind gaps, and anything set to Never record is not "
             "written at all: not the title, not even the app name." })
        EXPECT_TRUE(shows(text)) << text;
    EXPECT_TRUE(shows(home.data_folder().string()));
    EXPECT_TRUE(shows("Never record")) << "the level starts at Never";
    for (const char* widget : { "Erase this day", "Erase everything", "Export all my data", "##rule-program", "lvl", "add-rule",
             "Strict mode: record only the apps I list below" })
        EXPECT_TRUE(gui.find(widget)) << widget;
}

TEST_F(PrivacyPage, RulesAtEachLevelNameTheAppAndNeverErasesItsPastWhileTheRecorderGoesOn)
{
    // The editor's entry ends well before the recorder's pass, which looks only a few seconds around now.
    std::int64_t now = now_seconds();
    const DayBounds week_ago = local_day_bounds(-7);
    // A week-old chunk of the program, plus the one the recorder writes below, gives the "2
    // existing entries" of the status.
    record(week_ago.start + 100, week_ago.start + 700, "/usr/bin/firefox", "firefox", "secret-title-old");
    record(now - 600, now - 500, "/usr/bin/editor", "editor", "kept");

    // The recorder records firefox now, through its own connection.
    RecorderProbes probes;
    probes.now = [&] { return now; };
    probes.idle_seconds = [] { return 0; };
    probes.focused_window = [] { return FocusedWindow { "/usr/bin/firefox", "firefox", "secret-title-now" }; };
    probes.sleep = [] {};
    RecorderPingReceiver no_pings;
    RecorderState state = start_recording(*recorder);
    // Two passes a second apart leave an open chunk whose stored title can be searched for in the
    // files later.
    recorder_pass(*recorder, state, no_pings, probes);
    ++now;
    recorder_pass(*recorder, state, no_pings, probes);
    const std::string sealed_title = query_text(*recorder, "SELECT title FROM chunk WHERE id=?1", { state.open->id });
    ASSERT_FALSE(sealed_title.empty());

    // The blanks around the path are trimmed, so the rule and the status name firefox.
    type_path("  /usr/bin/firefox ");
    ASSERT_TRUE(click("add-rule"));
    EXPECT_EQ(app->status, "firefox excluded. 2 existing entries erased.");
    EXPECT_TRUE(app->privacy_form.rule_program.empty());
    // Level 2 is Never, which the form keeps for the next rule.
    EXPECT_EQ(app->privacy_form.rule_level, 2) << "the level stays";
    EXPECT_TRUE(pinged());
    EXPECT_EQ(app_level(app->store, "/usr/bin/firefox"), PrivacyLevel::Never);
    EXPECT_EQ(query_int(app->store, "SELECT COUNT(*) FROM chunk"), 1) << "the editor's chunk stays";
    EXPECT_EQ(database_bytes().find(sealed_title), std::string::npos) << "nothing of it left in the file or its WAL";

    // The recorder's next pass does not stretch the erased chunk; it starts a new one, untracked now.
    ++now;
    recorder_pass(*recorder, state, no_pings, probes);
    ASSERT_TRUE(state.open);
    auto recorded = chunks_in_range(*recorder, now - 10, now + 10);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].kind, ChunkKind::Untracked);
    // The new chunk starts at the previous pass's time, one second back, and not at the erased
    // chunk's start.
    EXPECT_EQ(recorded[0].start, now - 1);

    // Other levels add a rule and erase nothing; the app name is the last part of the path.
    const struct {
        const char* path;
        const char* level_item;
        std::uint8_t level;
        const char* status;
    } rules[] = {
        { "C:\\Program Files\\App\\app.exe", "App name only", 1, "Rule added for app." },
        { "/usr/bin/editor", "Full (app and title)", 0, "Rule added for editor." },
    };
    for (const auto& r : rules) {
        SCOPED_TRACE(r.path);
        ASSERT_TRUE(gui.choose(*app, "lvl", r.level_item));
        EXPECT_EQ(app->privacy_form.rule_level, r.level);
        type_path(r.path);
        ASSERT_TRUE(click("add-rule"));
        EXPECT_EQ(app->status, r.status);
        EXPECT_EQ(app_level(app->store, r.path), static_cast<PrivacyLevel>(r.level));
        EXPECT_TRUE(pinged());
    }
    // Only the editor's activity chunk is left; the untracked chunk is not counted.
    EXPECT_EQ(query_int(app->store, "SELECT COUNT(*) FROM chunk WHERE kind='activity'"), 1);

    // A blank field does nothing.
    type_path("   ");
    app->status.clear();
    ASSERT_TRUE(click("add-rule"));
    // A blank path sets no status and sends no ping.
    EXPECT_TRUE(app->status.empty());
    EXPECT_FALSE(pinged());

    // Rows by app name, each with its own remove.
    gui.frame(*app);
    EXPECT_TRUE(shows("app"));
    EXPECT_TRUE(shows("editor"));
    EXPECT_TRUE(shows("firefox"));
    EXPECT_TRUE(shows("App name only"));
    // Rows are sorted by app name (app, editor, firefox), so remove-1 is the editor's rule.
    ASSERT_TRUE(click("remove-1"));
    EXPECT_EQ(app_level(app->store, "/usr/bin/editor"), std::nullopt);
    EXPECT_EQ(app_rules(app->store).size(), 2u);
    EXPECT_TRUE(pinged());
}

TEST_F(PrivacyPage, StrictModeFollowsTheStoredSettingAndPings)
{
    ASSERT_TRUE(app->store.set_setting("allowlist_mode", "true"));
    ASSERT_TRUE(click("Strict mode: record only the apps I list below"));
    EXPECT_EQ(app->store.setting_or("allowlist_mode", ""), "1") << "\"true\" showed unticked";
    EXPECT_TRUE(pinged());
    ASSERT_TRUE(click("Strict mode: record only the apps I list below"));
    EXPECT_EQ(app->store.setting_or("allowlist_mode", ""), "0");
    EXPECT_TRUE(pinged());
    EXPECT_TRUE(app->status.empty());
}

TEST_F(PrivacyPage, ErasingADayAndEverythingWhileTheRecorderWrites)
{
    const DayBounds today = local_day_bounds(0);
    const DayBounds yesterday = local_day_bounds(-1);
    ASSERT_TRUE(create_project(app->store, "Acme"));
    ASSERT_TRUE(set_app_level(app->store, "/usr/bin/editor", "editor", PrivacyLevel::AppOnly));
    // across starts 10 minutes before yesterday's midnight, gone lies inside yesterday, and open
    // is today's. Only gone is in the erased day.
    const std::int64_t across = record(yesterday.start - 600, yesterday.start + 600, "/usr/bin/a", "a", "across-midnight");
    const std::int64_t gone = record(yesterday.start + 3600, yesterday.start + 7200, "/usr/bin/b", "b", "yesterday-title");
    const std::int64_t open = record(today.start + 60, today.start + 120, "/usr/bin/c", "c", "today-title");
    const std::string sealed = query_text(*recorder, "SELECT title FROM chunk WHERE id=?1", { gone });
    // The selection holds the chunk about to be erased; the erase must leave it unchanged.
    app->timeline_form.selected_chunks = { gone };

    // "Erase this day" of the day the Timeline shows.
    app->timeline_form.day_offset = -1;
    ASSERT_TRUE(click("Erase this day"));
    EXPECT_EQ(app->status, "1 entries erased.");
    EXPECT_TRUE(pinged());
    EXPECT_EQ(app->timeline_form.selected_chunks, std::vector<std::int64_t> { gone }) << "the selection is the Timeline's";
    EXPECT_EQ(query_int(app->store, "SELECT COUNT(*) FROM chunk WHERE id=?1", { across }), 1)
        << "a chunk begun the day before stays";
    EXPECT_EQ(database_bytes().find(sealed), std::string::npos);

    // The recorder extends what is there; then everything goes, and its guarded extension finds nothing.
    EXPECT_TRUE(extend_chunk_from(*recorder, open, today.start + 120, today.start + 180));
    const std::string sealed_open = query_text(*recorder, "SELECT title FROM chunk WHERE id=?1", { open });
    ASSERT_TRUE(click("Erase everything"));
    EXPECT_EQ(app->status, "Everything erased.");
    EXPECT_TRUE(app->timeline_form.selected_chunks.empty());
    EXPECT_TRUE(pinged());
    EXPECT_EQ(query_int(app->store, "SELECT COUNT(*) FROM chunk"), 0);
    EXPECT_EQ(database_bytes().find(sealed_open), std::string::npos);
    EXPECT_FALSE(extend_chunk_from(*recorder, open, today.start + 180, today.start + 181));
    // Erasing everything removes chunks only; projects and app rules stay.
    EXPECT_EQ(projects(app->store).size(), 1u);
    EXPECT_EQ(app_rules(app->store).size(), 1u);

    ASSERT_TRUE(click("Export all my data"));
    ASSERT_TRUE(finish_exports());
    EXPECT_EQ(app->status, "Saved " + (home.data_folder() / "quillmark-all.csv").string());
    EXPECT_EQ(read_file(home.data_folder() / "quillmark-all.csv").size(), 59u) << "the header alone";
}

TEST_F(PrivacyPage, ErasesRemoveTheExportsAndLeaveNoTitleInTheWalOnceAReaderLetsGo)
{
    // Each erase with and without another connection holding a read snapshot: its success text at once and no
    // export left; once the reader lets go, a frame's checkpoint leaves nothing of the title in the files.
    const DayBounds yesterday = local_day_bounds(-1);
    const std::filesystem::path folder = home.data_folder();
    // A file whose name looks like an export's new file but was not written by one, so no erase
    // may remove it.
    write_file(folder / ".quillmark-all.csv.mine", "the user's own file");
    struct Erase {
        const char* what;
        std::function<void()> press;
        const char* status;
    };
    const Erase erases[] = {
        { "Erase this day",
            [&] {
                app->timeline_form.day_offset = -1;
                ASSERT_TRUE(click("Erase this day"));
            },
            "1 entries erased." },
        { "a Never rule",
            [&] {
                type_path("/usr/bin/secret");
                ASSERT_TRUE(click("add-rule"));
            },
            "secret excluded. 1 existing entries erased." },
        { "Erase everything", [&] { ASSERT_TRUE(click("Erase everything")); }, "Everything erased." },
    };
    // Three erases, each run without and then with a reader, give six rounds. Each round has its
    // own title and a chunk 100 s later in yesterday.
    int round = 0;
    for (const Erase& erase : erases) {
        for (bool reader_holds : { false, true }) {
            SCOPED_TRACE(format_text("{}{}", erase.what, reader_holds ? " while another connection reads" : ""));
            const std::string title = format_text("secret-title-{}", ++round);
            const std::int64_t id
                = record(yesterday.start + 100 * round, yesterday.start + 100 * round + 60, "/usr/bin/secret", "secret", title);
            const std::string sealed = query_text(*recorder, "SELECT title FROM chunk WHERE id=?1", { id });
            // Each export also as the new file of a writer that died before renaming it into place.
            const std::vector<std::string> before = folder_entries(folder);
            std::vector<ReplacementFile> unfinished;
            // Each export is written both finished and as an unrenamed replacement, giving the six
            // new folder entries checked below.
            for (std::string_view name : { report_csv_name, entries_csv_name, all_csv_name }) {
                write_file(folder / name, export_all_csv(app->store));
                auto file = ReplacementFile::create(folder / name, 0600);
                ASSERT_TRUE(file && file->write_all(export_all_csv(app->store)));
                unfinished.push_back(std::move(*file));
            }
            ASSERT_NE(read_file(folder / all_csv_name).find(title), std::string::npos);
            std::vector<std::string> written;
            std::ranges::set_difference(folder_entries(folder), before, std::back_inserter(written));
            ASSERT_EQ(written.size(), 6u);
            std::optional<Store> reader;
            if (reader_holds) {
                reader = open_store_or_fail();
                // An open read transaction keeps a snapshot, so the erase's checkpoint must stay
                // pending until COMMIT.
                ASSERT_TRUE(reader && reader->execute("BEGIN"));
                ASSERT_EQ(query_int(*reader, "SELECT COUNT(*) FROM chunk WHERE id=?1", { id }), 1);
            }

            ASSERT_NO_FATAL_FAILURE(erase.press());
            EXPECT_EQ(app->status, erase.status);
            for (const std::string& name : written)
                EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
            EXPECT_EQ(read_file(folder / ".quillmark-all.csv.mine"), "the user's own file") << "only new files of exports go";
            EXPECT_EQ(app->store.checkpoint_pending(), reader_holds);
            if (reader) {
                ASSERT_TRUE(reader->execute("COMMIT"));
            }
            // Each frame lets the app retry the pending checkpoint; it finishes once the reader
            // has let go.
            EXPECT_TRUE(poll_until(std::chrono::seconds(5), [&] {
                gui.frame(*app);
                return !app->store.checkpoint_pending();
            }));
            // An empty WAL shows the checkpoint truncated it, not just copied its pages.
            EXPECT_EQ(std::filesystem::file_size(folder / "marrowby.db-wal"), 0u);
            EXPECT_EQ(database_bytes().find(sealed), std::string::npos);
        }
    }

    // A Never rule that erased nothing leaves the exports.
    write_file(folder / all_csv_name, export_all_csv(app->store));
    type_path("/usr/bin/unused");
    ASSERT_TRUE(click("add-rule"));
    EXPECT_EQ(app->status, "unused excluded. 0 existing entries erased.");
    EXPECT_TRUE(std::filesystem::exists(folder / all_csv_name));
}

TEST_F(PrivacyPage, AnExportUnderWayNeverBringsBackWhatAnEraseRemoved)
{
    // "Export all my data" has read the title and waits to write it when the erase comes: it reads again.
    const std::filesystem::path file = home.data_folder() / all_csv_name;
    std::mutex mutex;
    std::condition_variable changed;
    int reads = 0;
    bool released = false;
    // Runs on the export's thread after each reading. It counts the readings and blocks until the
    // test releases it, or for at most 5 s.
    app->exports.before_write = [&] {
        std::unique_lock lock(mutex);
        ++reads;
        changed.wait_for(lock, 5s, [&] { return released; });
    };
    struct Erase {
        const char* what;
        std::function<void()> press;
        const char* status;
    };
    // The Never rule comes last: the chunks recorded for the next rounds would be of a program it excludes.
    const Erase erases[] = {
        { "Erase this day", [&] { ASSERT_TRUE(click("Erase this day")); }, "1 entries erased." },
        { "Erase everything", [&] { ASSERT_TRUE(click("Erase everything")); }, "Everything erased." },
        { "a Never rule",
            [&] {
                type_path("/usr/bin/editor");
                ASSERT_TRUE(click("add-rule"));
            },
            "editor excluded. 1 existing entries erased." },
    };
    for (const Erase& erase : erases) {
        SCOPED_TRACE(erase.what);
        {
            std::lock_guard lock(mutex);
            reads = 0;
            released = false;
        }
        record(day.start + 60, day.start + 120, "/usr/bin/editor", "editor", "Salary review - Jane Doe");
        ASSERT_TRUE(click("Export all my data"));
        // Frames run until the export has read the entries once and sits blocked in the hook.
        ASSERT_TRUE(frames_until_held(gui, *app, 10s, [&] {
            std::lock_guard lock(mutex);
            return reads > 0;
        }).held);
        ASSERT_NO_FATAL_FAILURE(erase.press());
        EXPECT_EQ(app->status, erase.status);
        // The erase removes the export file while the export is blocked, before it has written
        // anything.
        EXPECT_FALSE(std::filesystem::exists(file));
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        changed.notify_all();
        ASSERT_TRUE(finish_exports());
        // The export reads once more after the erase and writes only what is left.
        EXPECT_EQ(reads, 2) << "read again after the erase";
        EXPECT_EQ(app->status, "Saved " + file.string());
        // After the re-read only the header remains, since the one chunk was erased.
        EXPECT_EQ(read_file(file), "date,start,end,seconds,hours,project,task,app,title,source\n");
    }
}

TEST_F(PrivacyPage, AnExportWhoseEntriesKeepChangingGivesUpAndWritesNothing)
{
    // Another connection edits the entries each time the export has read them: it stops after a few readings.
    record(day.start + 60, day.start + 120, "/usr/bin/editor", "editor", "Salary review - Jane Doe");
    int reads = 0;
    // Each reading is followed by an edit through the other connection, so no two readings ever
    // agree.
    app->exports.before_write = [&] {
        ++reads;
        ASSERT_TRUE(count_chunk_edit(*recorder));
    };
    ASSERT_TRUE(click("Export all my data"));
    ASSERT_TRUE(finish_exports());
    // The export gives up after three readings and writes no file.
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(app->status, "Could not save: the entries kept changing while they were read");
    EXPECT_FALSE(std::filesystem::exists(home.data_folder() / all_csv_name));
}

TEST_F(PrivacyPage, AWriteThatFailsSaysSoAndKeepsThePath)
{
    // The recorder's connection holds the write lock past the window's busy wait.
    ASSERT_TRUE(recorder->execute("BEGIN IMMEDIATE"));
    type_path("/usr/bin/firefox");
    ASSERT_TRUE(click("add-rule"));
    EXPECT_EQ(app->status.rfind("Could not add the rule: ", 0), 0u) << app->status;
    EXPECT_EQ(app->privacy_form.rule_program, "/usr/bin/firefox");
    ASSERT_TRUE(click("Erase this day"));
    EXPECT_EQ(app->status.rfind("Could not erase the day: ", 0), 0u) << app->status;
    // Releases the write lock the test took.
    ASSERT_TRUE(recorder->execute("ROLLBACK"));
}
