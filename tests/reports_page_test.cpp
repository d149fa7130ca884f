/*
 * Drives the Reports tab through a headless window: each test seeds the store with captured
 * chunks, clicks or chooses widgets through the gui driver, draws frames, and then checks drawn
 * texts, widget rectangles, form fields, stored settings and exported files. The fixture opens the
 * app on the reports tab, and seed() files an hour to one project and half an hour to another,
 * with idle time beside them, so that every range holding today shows shares of 67% and 33%.
 * Export expectations are built by calling the db export functions directly on the same store and
 * bounds, then compared byte for byte with what the buttons write. The last two tests check that
 * an export runs off the window's thread and that the buttons stay placed under the table.
 */
#include "base/local_time.h"
#include "db/chunk_writes.h"
#include "db/csv.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/reports.h"
#include "screens/range_bounds.h"
#include "screens/report_actions.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/store_support.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

struct ReportsPage : HeadlessAppTest {
    // The environment pair makes the app open on the reports tab, and SetUp asserts that it did.
    ReportsPage() : HeadlessAppTest({ { "QUILLMARK_TAB", "reports" } }) { }

    void SetUp() override
    {
        // Stops here if the base setup failed, since every later step needs a usable app.
        ASSERT_NO_FATAL_FAILURE(HeadlessAppTest::SetUp());
        ASSERT_EQ(app->tab, Tab::Reports);
    }

    // Returns false when no widget has that label, which is why callers wrap it in ASSERT_TRUE.
    bool click(const std::string& label) { return gui.click(*app, label); }
    // Draws no frame of its own, so it looks at whatever the last frame drew.
    bool shows(const std::string& text) const { return gui.find_text(text).has_value(); }

    // Gives the id the store holds for the project of that name; seed() needs both projects to
    // exist in the fixture's store.
    std::int64_t project(std::string_view name) { return project_id_named(app->store, name); }

    // Today's time: an hour of Editor filed to Acme, half an hour of Browser filed to Beta, idle time.
    void seed()
    {
        const std::int64_t acme = project("Acme");
        const std::int64_t beta = project("Beta");
        // Covers 3600 s to 7200 s after the day's start, which is one hour. Its title begins with
        // '=' so that the entries export has to quote it.
        auto editor = insert_captured_chunk(
            app->store, day.start + 3600, day.start + 7200, "/usr/bin/editor", "Editor", "=notes.txt", "activity");
        // Covers 7200 s to 9000 s, which is 30 minutes. The comma and the quotes in the title
        // exercise CSV quoting.
        auto browser = insert_captured_chunk(
            app->store, day.start + 7200, day.start + 9000, "/usr/bin/browser", "Browser", "Docs, \"quoted\"", "activity");
        // Both ids are needed before the chunks can be filed.
        ASSERT_TRUE(editor && browser);
        // Ten minutes of idle time (9000 s to 9600 s). The tests expect a total of 1h 30m, so this
        // time is left out of the report.
        ASSERT_TRUE(insert_captured_chunk(app->store, day.start + 9000, day.start + 9600, "", "", "", "idle"));
        // No task is passed, so the Task grouping shows these rows as "no task".
        ASSERT_TRUE(file_chunk(app->store, *editor, acme, std::nullopt));
        ASSERT_TRUE(file_chunk(app->store, *browser, beta, std::nullopt));
    }

    // The label, duration and share texts of the table, in drawing order, from a fresh frame.
    std::vector<std::string> table_texts()
    {
        // A fresh frame makes the texts reflect any click or choice made since the last one.
        gui.frame(*app);
        return gui.texts();
    }
};

// Each wanted text must appear after the match for the previous one, and other texts may lie
// between them. For example, with texts {A, x, B}, the list {A, B} matches and {B, A} does not.
bool contains_in_order(const std::vector<std::string>& texts, const std::vector<std::string>& wanted)
{
    auto at = texts.begin();
    for (const std::string& one : wanted) {
        at = std::find(at, texts.end(), one);
        if (at == texts.end())
            return false;
        // Stepping past the match stops one drawn text from satisfying two wanted entries in a
        // row, such as two "30m" cells.
        ++at;
    }
    return true;
}

}

TEST_F(ReportsPage, EveryPresetAndGroupingShowsItsRowsAndShares)
{
    seed();
    gui.frame(*app);
    // The total is 3600 + 1800 = 5400 s, with the idle ten minutes left out.
    EXPECT_TRUE(shows("1h 30m"));
    // With no click yet, the page shows the last 7 days.
    EXPECT_TRUE(shows("across last 7 days"));
    // The default is exact time, so no rounding note is drawn.
    EXPECT_FALSE(shows("rounded up to 1 minutes"));
    EXPECT_TRUE(shows("Every entry, with its project, task, app and title, is the file a billing system imports. "
                      "Quillmark writes it to your disk. It does not send it anywhere."));

    // Every preset except Yesterday contains today's seeded chunks. Yesterday holds nothing, so it
    // shows the empty message instead of rows.
    const struct {
        const char* preset;
        const char* summary;
        bool has_rows;
    } presets[] = {
        { "Today", "across today", true },
        { "Yesterday", "across yesterday", false },
        { "Last 7 days", "across last 7 days", true },
        { "Last 30 days", "across last 30 days", true },
        { "This month", "across this month", true },
    };
    for (const auto& p : presets) {
        SCOPED_TRACE(p.preset);
        ASSERT_TRUE(click(p.preset));
        // The table is read from a frame drawn after the click, not from the frame the click ran
        // in.
        auto texts = table_texts();
        EXPECT_TRUE(shows(p.summary));
        // 3600 / 5400 gives 67% and 1800 / 5400 gives 33%. Both share columns are checked in row
        // order.
        if (p.has_rows)
            EXPECT_TRUE(contains_in_order(texts, { "Acme", "1h 00m", "67%", "Beta", "30m", "33%" }));
        else
            EXPECT_TRUE(shows("Nothing recorded in this range."));
    }

    // Project comes last in the table below, so the page ends on its default grouping.
    ASSERT_TRUE(click("Today"));
    const struct {
        const char* item;
        ReportGrouping grouping;
        std::vector<std::string> rows;
    } groupings[] = {
        { "Task", ReportGrouping::Task, { "Acme \u00b7 no task", "67%", "Beta \u00b7 no task", "33%" } },
        { "App", ReportGrouping::App, { "Editor", "1h 00m", "67%", "Browser", "30m", "33%" } },
        { "Day", ReportGrouping::Day, { local_day_label(day.start), "1h 30m", "100%" } },
        { "Project", ReportGrouping::Project, { "Acme", "Beta" } },
    };
    for (const auto& g : groupings) {
        SCOPED_TRACE(g.item);
        // Picks the item from the combo labelled "group" and expects the form's grouping to
        // follow.
        ASSERT_TRUE(gui.choose(*app, "group", g.item));
        EXPECT_EQ(app->reports_form.report_grouping, g.grouping);
        EXPECT_TRUE(contains_in_order(table_texts(), g.rows));
        // The combo's preview text must be the grouping's display name.
        EXPECT_TRUE(shows(std::string(report_grouping_name(g.grouping)))) << "the combo shows the grouping";
    }
}

TEST_F(ReportsPage, CustomRangeShowsInTheSameFrameAndReadsTheTypedDates)
{
    seed();
    gui.frame(*app);
    // Before Custom is chosen, the date fields are not drawn at all.
    EXPECT_FALSE(gui.find("##custom-from"));
    ASSERT_TRUE(click("Custom"));
    // The custom row has to appear in the same frame as the click, with no second frame needed.
    EXPECT_TRUE(gui.find("##custom-from")) << "the row shows in the frame of the click";
    EXPECT_TRUE(shows("From"));
    EXPECT_EQ(app->reports_form.range_preset, RangePreset::Custom);

    // Yesterday alone: nothing recorded; the summary names the day twice.
    const std::string yesterday = local_date_text(day.start - 43200);
    app->reports_form.custom_from = yesterday;
    app->reports_form.custom_to = yesterday;
    gui.frame(*app);
    EXPECT_TRUE(shows("Nothing recorded in this range."));
    // The expected summary is built from the bounds the page itself computes, with yesterday as
    // both ends.
    EXPECT_TRUE(shows(range_summary_text(RangePreset::Custom, range_bounds(*app).first, day.start, std::time(nullptr))));

    // A text typed into the field is read as it is typed; one that is no date counts as today.
    app->reports_form.custom_from.clear();
    ASSERT_TRUE(click("##custom-from"));
    gui.type(*app, "not a date");
    gui.frame(*app);
    EXPECT_EQ(app->reports_form.custom_from, "not a date");
    // The unparsable start is still kept in the form as typed, and today's rows come back.
    EXPECT_TRUE(contains_in_order(gui.texts(), { "Acme", "67%" })) << "From counts as today, to is before it";
}

TEST_F(ReportsPage, RoundingWritesTheSettingOnlyOnAChange)
{
    seed();
    // Adds 61 s of unfiled Editor time, which is short enough to show the effect of rounding up.
    ASSERT_TRUE(
        insert_captured_chunk(app->store, day.start + 20000, day.start + 20061, "/usr/bin/editor", "Editor", "x", "activity"));
    gui.frame(*app);
    EXPECT_TRUE(shows("Exact time"));
    // Choosing the value already in force must not write a setting row.
    ASSERT_TRUE(gui.choose(*app, "inc", "Exact time"));
    EXPECT_EQ(query_int(app->store, "SELECT COUNT(*) FROM setting WHERE key='increment'"), 0) << "no change, no write";

    ASSERT_TRUE(gui.choose(*app, "inc", "15 min"));
    // The choice is stored as a number of minutes.
    EXPECT_EQ(app->store.setting_or("increment", ""), "15");
    gui.frame(*app);
    EXPECT_TRUE(shows("rounded up to 15 minutes"));
    EXPECT_TRUE(shows("15 min"));
    // The unfiled minute of Editor is rounded up to a quarter of an hour on its own row.
    EXPECT_TRUE(contains_in_order(gui.texts(), { "Not filed", "15m" }));

    // Writing the setting directly shows that the page reads it again on each frame, even for a
    // value the combo does not list.
    ASSERT_TRUE(app->store.set_setting("increment", "20"));
    gui.frame(*app);
    EXPECT_TRUE(shows("20 min")) << "a stored value outside the list";
    EXPECT_TRUE(shows("rounded up to 20 minutes"));
}

TEST_F(ReportsPage, ExportsWriteOwnerOnlyFilesAndSayWhere)
{
    seed();
    ASSERT_TRUE(click("Today"));
    // The expected files are built from the same bounds the page uses for Today.
    const auto [start, end] = range_bounds(*app);
    const auto folder = home.data_folder();
    const struct {
        const char* button;
        const char* file;
        std::string text;
    } exports[] = {
        { "Export this report", "quillmark-report.csv", export_report_csv(app->store, start, end, ReportGrouping::Project, 1) },
        { "Export every entry", "quillmark-entries.csv", export_entries_csv(app->store, start, end, 1) },
        { "Export everything I have ever recorded", "quillmark-all.csv", export_all_csv(app->store) },
    };
    for (const auto& e : exports) {
        SCOPED_TRACE(e.button);
        ASSERT_TRUE(click(e.button));
        // Exports run off the window's thread, so this waits for them to finish before the file is
        // read.
        ASSERT_TRUE(finish_exports());
        // The status names the full path of the written file.
        EXPECT_EQ(app->status, "Saved " + (folder / e.file).string());
        EXPECT_EQ(read_file(folder / e.file), e.text);
        // 0600 means the owner can read and write the file and nobody else can.
        EXPECT_EQ(permission_bits(folder / e.file), 0600);
    }
    // The title that starts with '=' is written with a leading apostrophe inside quotes.
    EXPECT_NE(read_file(folder / "quillmark-entries.csv").find("\"'=notes.txt\""), std::string::npos)
        << "a title that looks like a formula is quoted";

    // An earlier file readable by others is narrowed when it is written again.
    ASSERT_EQ(chmod((folder / "quillmark-report.csv").c_str(), 0644), 0);
    ASSERT_TRUE(click("Export this report"));
    ASSERT_TRUE(finish_exports());
    EXPECT_EQ(permission_bits(folder / "quillmark-report.csv"), 0600);

    // A directory now stands where the file would go, so the write fails and the status carries
    // the system's error text.
    std::filesystem::remove(folder / "quillmark-entries.csv");
    std::filesystem::create_directory(folder / "quillmark-entries.csv");
    ASSERT_TRUE(click("Export every entry"));
    ASSERT_TRUE(finish_exports());
    EXPECT_EQ(app->status, "Could not save: Is a directory (os error 21)");
}

TEST_F(ReportsPage, AnExportRunsOnItsOwnThreadWhileTheWindowGoesOnDrawing)
{
    seed();
    // The expected bytes come from the test thread's own export of the same store.
    const std::string on_the_window = export_all_csv(app->store);
    const auto file = home.data_folder() / "quillmark-all.csv";

    // The export waits here, on the thread that runs it, until the test lets it go. One that ran on the window's
    // thread would stop the frames here until the deadline instead.
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;
    std::thread::id export_thread;
    // The hook runs on the exporting thread. It records that thread and the number of calls, then
    // blocks until released. The 5 s limit on wait_for keeps a stuck test from hanging forever.
    app->exports.before_write = [&] {
        std::unique_lock lock(mutex);
        ++entered;
        export_thread = std::this_thread::get_id();
        changed.wait_for(lock, 5s, [&] { return released; });
    };
    // Reads entered under the mutex because the export thread writes it.
    auto held = [&] {
        std::lock_guard lock(mutex);
        return entered > 0;
    };

    // A marker status, so that any message set while the export runs would show up as a change.
    app->status = "before";
    ASSERT_TRUE(click("Export everything I have ever recorded"));
    // Draws frames until the export is inside the hook, recording the longest gap between frames.
    const FrameGaps until_held = frames_until_held(gui, *app, 10s, held);
    ASSERT_TRUE(until_held.held);
    // The predicate never holds, so this draws frames for the full 300 ms. At least 3 frames shows
    // the window kept drawing while the export was blocked.
    const FrameGaps while_held = frames_until_held(gui, *app, 300ms, [] { return false; });
    EXPECT_GE(while_held.frames, 3);
    // A second click while the first export runs must not start another one; entered is checked
    // below.
    ASSERT_TRUE(click("Export everything I have ever recorded"));
    EXPECT_EQ(app->status, "before") << "nothing is told while it runs";
    // The hook runs before the write, so no file exists yet.
    EXPECT_FALSE(std::filesystem::exists(file));
    {
        // Setting the flag under the mutex before notifying means the waiting predicate cannot
        // miss it.
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    const FrameGaps until_done = frames_until_held(gui, *app, 30s, [&] { return exports_done(*app); });
    ASSERT_TRUE(until_done.held);

    // The export ran on a thread other than the one drawing the frames.
    EXPECT_NE(export_thread, std::this_thread::get_id());
    EXPECT_EQ(entered, 1) << "the second click started nothing";
    // No gap between frames may pass 100 ms in any of the three phases.
    for (const FrameGaps& gaps : { until_held, while_held, until_done })
        EXPECT_LE(gaps.longest, 100ms) << "no moment without a frame while the export runs";
    EXPECT_EQ(app->status, "Saved " + file.string());
    EXPECT_EQ(read_file(file), on_the_window) << "the same bytes as an export on the window's connection";
}

// The table's area is at most the room the page has left: a short table keeps the export buttons right below
// its last row, and a long one scrolls inside the page with the buttons still above the footer.
TEST_F(ReportsPage, TheExportsFollowTheTableAndStayOnThePage)
{
    seed();
    ASSERT_TRUE(click("Today"));
    gui.frame(*app);
    // Under Project grouping, Beta (33%) is the last of the two rows.
    auto last_row = gui.find_text("Beta");
    auto exports = gui.find("Export this report");
    ASSERT_TRUE(last_row && exports);
    EXPECT_GT(exports->min.y, last_row->max.y);
    EXPECT_LT(exports->min.y, last_row->max.y + 50) << "the buttons stand right below the last row";

    // Forty one-minute chunks, each from its own app, so the App grouping has 42 rows, which is
    // more than the page can show.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(insert_captured_chunk(app->store, day.start + 20000 + i * 100, day.start + 20060 + i * 100,
            "/usr/bin/app" + std::to_string(i), "App " + std::to_string(i), "", "activity"));
    ASSERT_TRUE(gui.choose(*app, "group", "App"));
    // ImGui keeps a global current context, so it is set before the display size is changed.
    for (const ImVec2 window : { ImVec2(980, 640), ImVec2(1920, 1080) }) {
        SCOPED_TRACE(window.x);
        ImGui::SetCurrentContext(gui.context());
        ImGui::GetIO().DisplaySize = window;
        // Two frames are drawn, so the checked one is not the first frame at the new size.
        gui.frame(*app);
        gui.frame(*app);
        auto note = gui.find_text("Every entry, with its project, task, app and title, is the file a billing system imports. "
                                  "Quillmark writes it to your disk. It does not send it anywhere.");
        ASSERT_TRUE(note);
        // The note must end at least 28 px above the window's bottom, and by the next check no
        // more than 60 px above that line.
        EXPECT_LE(note->max.y, window.y - 28) << "the note under the buttons stays above the footer";
        EXPECT_GT(note->max.y, window.y - 28 - 60) << "the table takes the room there is";
    }
}
