#include "app/app_state.h"
#include "base/durations.h"
#include "capture/recorder.h"
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/meetings.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/store.h"
#include "screens/timeline_layout.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <set>

namespace {

// The window on a seeded day in a temporary HOME, driven through the headless GUI.
struct TimelinePage : HeadlessAppTest {
    TimelinePage() : HeadlessAppTest({ { "QUILLMARK_TAB", std::nullopt } }) { }

    std::int64_t add(
        std::int64_t from_minute, std::int64_t minutes, std::string_view kind = "activity", std::string_view app_name = "Editor")
    {
        std::int64_t start = day.start + 9 * 3600 + from_minute * 60;
        auto id = insert_captured_chunk(app->store, start, start + minutes * 60, kind == "activity" ? "/usr/bin/editor" : "",
            kind == "activity" ? app_name : "", kind == "activity" ? "notes.txt" : "", kind);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }

    std::int64_t project(std::string_view name, std::vector<std::string_view> tasks = {})
    {
        EXPECT_TRUE(create_project(app->store, name));
        for (const Project& p : projects(app->store)) {
            if (p.name == name) {
                for (std::string_view task : tasks)
                    EXPECT_TRUE(add_task(app->store, p.id, task));
                return p.id;
            }
        }
        return 0;
    }

    std::int64_t task(std::int64_t project_id, std::string_view name)
    {
        for (const Task& t : tasks_of_project(app->store, project_id))
            if (t.name == name)
                return t.id;
        return 0;
    }

    std::vector<TimeChunk> chunks() { return chunks_in_range(app->store, day.start, day.end); }

    TimeChunk chunk(std::int64_t id)
    {
        for (const TimeChunk& c : chunks())
            if (c.id == id)
                return c;
        return {};
    }

    bool click(const std::string& label) { return gui.click(*app, label); }

    bool ctrl_click(const std::string& label)
    {
        ImGui::SetCurrentContext(gui.context());
        ImGui::GetIO().KeyCtrl = true;
        bool clicked = click(label);
        ImGui::GetIO().KeyCtrl = false;
        return clicked;
    }

    // Opens a picker, lets its list settle (a popup finds its place in the frames after it opens), picks.
    bool choose(const std::string& picker, const std::string& item) { return gui.choose(*app, picker, item); }

    void type_into(const std::string& field, std::string_view text)
    {
        ASSERT_TRUE(click(field)) << field;
        gui.type(*app, text);
        gui.press_key(*app, ImGuiKey_Enter);
    }
};

std::string chunk_label(std::int64_t id)
{
    return "chunk " + std::to_string(id);
}

}

TEST_F(TimelinePage, AnEmptyDayShowsTheNoteAndNoBlocks)
{
    gui.frame(*app);
    for (const std::string& label : gui.labels())
        EXPECT_NE(label.rfind("chunk ", 0), 0u) << label;
    EXPECT_TRUE(gui.find("Add time by hand"));
    EXPECT_FALSE(gui.find("Today"));
    ASSERT_TRUE(click("next-day"));
    EXPECT_EQ(app->timeline_form.day_offset, 0) << "no future days";
    ASSERT_TRUE(click("previous-day"));
    EXPECT_EQ(app->timeline_form.day_offset, -1);
    ASSERT_TRUE(click("Today"));
    EXPECT_EQ(app->timeline_form.day_offset, 0);
}

TEST_F(TimelinePage, ClickCtrlClickFileUnfileSplitAndDelete)
{
    std::int64_t acme = project("Acme", { "Design", "Review" });
    std::int64_t first = add(0, 30);
    std::int64_t idle = add(30, 15, "idle");
    std::int64_t second = add(45, 60, "activity", "Browser");
    gui.frame(*app);
    ASSERT_TRUE(gui.find(chunk_label(first))) << "blocks are painted and noted";

    ASSERT_TRUE(click(chunk_label(first)));
    EXPECT_EQ(app->timeline_form.selected_chunks, (std::vector<std::int64_t> { first }));
    ASSERT_TRUE(ctrl_click(chunk_label(idle)));
    ASSERT_TRUE(ctrl_click(chunk_label(second)));
    EXPECT_EQ(app->timeline_form.selected_chunks, (std::vector<std::int64_t> { first, idle, second }));

    ASSERT_TRUE(choose("proj-bar", "Acme"));
    EXPECT_EQ(app->timeline_form.picked_project, acme);
    ASSERT_TRUE(choose("task-bar", "Review"));
    EXPECT_EQ(app->timeline_form.picked_task, task(acme, "Review"));
    ASSERT_TRUE(click("File it"));
    EXPECT_EQ(app->status, "1h 30m logged to Acme (2 slices)");
    EXPECT_TRUE(app->timeline_form.selected_chunks.empty());
    EXPECT_EQ(chunk(first).project_id, acme);
    EXPECT_EQ(chunk(second).task_id, task(acme, "Review"));
    EXPECT_EQ(chunk(idle).project_id, std::nullopt);

    ASSERT_TRUE(click(chunk_label(first)));
    EXPECT_EQ(app->timeline_form.picked_project, acme) << "a plain click loads the block's project";
    ASSERT_TRUE(click("Unfile"));
    EXPECT_EQ(chunk(first).project_id, std::nullopt);
    EXPECT_TRUE(app->timeline_form.selected_chunks.empty());

    ASSERT_TRUE(click(chunk_label(second)));
    type_into("##split-minutes", "20");
    ASSERT_TRUE(click("Split"));
    EXPECT_EQ(app->status, "Split.");
    EXPECT_EQ(chunk(second).end - chunk(second).start, 20 * 60);
    EXPECT_EQ(chunks().size(), 4u);

    ASSERT_TRUE(click(chunk_label(first)));
    ASSERT_TRUE(click("Delete"));
    EXPECT_EQ(app->status, "1 deleted.");
    EXPECT_EQ(chunks().size(), 3u);
    gui.frame(*app);
    EXPECT_FALSE(gui.find(chunk_label(first)));
}

TEST_F(TimelinePage, IdleOnlySelectionShowsNoActions)
{
    std::int64_t idle = add(0, 30, "idle");
    add(30, 30);
    ASSERT_TRUE(click(chunk_label(idle)));
    gui.frame(*app);
    EXPECT_FALSE(gui.find("File it"));
    EXPECT_FALSE(gui.find("proj-bar"));
}

TEST_F(TimelinePage, HandEntryRefusesThenAdds)
{
    project("Acme");
    add(0, 30);
    ASSERT_TRUE(click("Add time by hand"));
    EXPECT_TRUE(app->timeline_form.manual_open);
    EXPECT_FALSE(app->timeline_form.manual_from.empty()) << "opening fills the start time";

    struct Case {
        const char* minutes;
        const char* from;
        const char* message;
    };
    const Case refused[] = {
        { "abc", "10:00", "Minutes must be a number." },
        { "0", "10:00", "Minutes must be more than zero." },
        { "30", "10.00", "Start time looks like 09:30." },
    };
    for (const Case& c : refused) {
        app->timeline_form.manual_minutes = c.minutes;
        app->timeline_form.manual_from = c.from;
        ASSERT_TRUE(click("Add entry"));
        EXPECT_EQ(app->status, c.message);
        EXPECT_TRUE(app->timeline_form.manual_open);
    }

    app->timeline_form.manual_minutes = "45";
    app->timeline_form.manual_from = "10:00";
    type_into("##manual-title", "Whiteboard");
    ASSERT_TRUE(choose("proj-manual", "Acme"));
    ASSERT_TRUE(click("Add entry"));
    EXPECT_EQ(app->status, "45m added.");
    EXPECT_FALSE(app->timeline_form.manual_open);
    bool found = false;
    for (const TimeChunk& c : chunks()) {
        if (c.kind == "manual") {
            found = true;
            EXPECT_EQ(c.title, "Whiteboard");
            EXPECT_EQ(c.end - c.start, 45 * 60);
            EXPECT_EQ(local_hour_minute(c.start), "10:00");
            EXPECT_TRUE(c.project_id);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(TimelinePage, ClickingAMeetingFillsTheForm)
{
    add(0, 30);
    std::int64_t start = day.start + 11 * 3600;
    ASSERT_EQ(store_meeting(app->store, start, start + 50 * 60, "Planning", "uid-1").value_or(false), true);
    auto meetings = meetings_in_range(app->store, day.start, day.end);
    ASSERT_EQ(meetings.size(), 1u);
    ASSERT_TRUE(click("meeting " + std::to_string(meetings[0].id)));
    EXPECT_TRUE(app->timeline_form.manual_open);
    EXPECT_EQ(app->timeline_form.manual_title, "Planning");
    EXPECT_EQ(app->timeline_form.manual_from, "11:00");
    EXPECT_EQ(app->timeline_form.manual_minutes, "50");
    EXPECT_EQ(app->status, "Meeting ready to log. Pick a project and add it.");

    // With the calendar hidden there is no meeting column.
    ASSERT_TRUE(app->store.set_setting("show_calendar", "0"));
    gui.frame(*app);
    EXPECT_FALSE(gui.find("meeting " + std::to_string(meetings[0].id)));
}

TEST_F(TimelinePage, TheZoomSliderEndsFitAndFitComesBack)
{
    add(0, 30);
    gui.frame(*app);
    EXPECT_FALSE(gui.find("fit"));
    app->timeline_form.zoom_fit = false;
    gui.frame(*app);
    ASSERT_TRUE(click("fit"));
    EXPECT_TRUE(app->timeline_form.zoom_fit);
}

// The recorder keeps extending the block in front; a split or delete made in the window meanwhile must not
// make it stretch the first part over the second, or lose the seconds that follow.
TEST_F(TimelinePage, TheRecorderNeitherStretchesNorLosesTimeAfterWindowEdits)
{
    auto recorder_store = Store::open();
    ASSERT_TRUE(recorder_store) << recorder_store.error();
    auto [sender, receiver] = make_recorder_ping();
    std::int64_t now = day.start + 9 * 3600;
    RecorderProbes probes;
    probes.now = [&] { return now; };
    probes.idle_seconds = [] { return std::uint64_t { 0 }; };
    probes.focused_window = [] { return FocusedWindow { "/usr/bin/editor", "editor", "notes.txt" }; };
    probes.sleep = [] {};
    RecorderState state = start_recording(*recorder_store);
    auto run_until = [&](std::int64_t end) {
        for (; now <= end; ++now)
            recorder_pass(*recorder_store, state, receiver, probes);
    };
    run_until(day.start + 9 * 3600 + 600);
    ASSERT_EQ(chunks().size(), 1u);
    const std::int64_t open_id = chunks()[0].id;

    ASSERT_TRUE(click(chunk_label(open_id)));
    type_into("##split-minutes", "5");
    ASSERT_TRUE(click("Split"));
    ASSERT_EQ(app->status, "Split.");
    run_until(day.start + 9 * 3600 + 610);

    std::vector<TimeChunk> after_split = chunks();
    ASSERT_GE(after_split.size(), 3u);
    EXPECT_EQ(after_split[0].end, after_split[1].start) << "the first part was not stretched over the second";
    for (std::size_t i = 1; i < after_split.size(); ++i)
        EXPECT_EQ(after_split[i - 1].end, after_split[i].start) << "no gap and no overlap";
    EXPECT_EQ(after_split.back().end, day.start + 9 * 3600 + 610);

    // Delete the block the recorder is extending: the next seconds are recorded in a new block.
    ASSERT_TRUE(click(chunk_label(after_split.back().id)));
    ASSERT_TRUE(click("Delete"));
    const std::int64_t deleted_at = now;
    run_until(deleted_at + 5);
    std::vector<TimeChunk> after_delete = chunks();
    ASSERT_FALSE(after_delete.empty());
    // SQLite may hand the deleted row's id to the new block; what counts is that the deleted stretch stays
    // deleted and the seconds after it are kept.
    EXPECT_EQ(after_delete.back().start, deleted_at - 1);
    EXPECT_EQ(after_delete.back().end, deleted_at + 5);
    EXPECT_EQ(after_delete.size(), after_split.size());
}

TEST_F(TimelinePage, TheBlockPaintedOnTopGetsTheClick)
{
    std::int64_t below = add(0, 60);
    // A hand entry from 9:20 for 20 minutes lies over the captured hour and is painted after it.
    std::int64_t start = day.start + 9 * 3600 + 20 * 60;
    EXPECT_TRUE(add_manual_entry(app->store, start, start + 20 * 60, "Call", std::nullopt, std::nullopt));
    std::int64_t above = 0;
    for (const TimeChunk& c : chunks())
        if (c.kind == "manual")
            above = c.id;
    gui.frame(*app);
    auto top = gui.find(chunk_label(above));
    auto under = gui.find(chunk_label(below));
    ASSERT_TRUE(top && under);

    gui.move_to((top->min.x + top->max.x) / 2, (top->min.y + top->max.y) / 2);
    gui.frame(*app);
    gui.press(*app);
    gui.release(*app);
    EXPECT_EQ(app->timeline_form.selected_chunks, (std::vector<std::int64_t> { above }));

    gui.move_to((under->min.x + under->max.x) / 2, under->min.y + 5);
    gui.frame(*app);
    gui.press(*app);
    gui.release(*app);
    EXPECT_EQ(app->timeline_form.selected_chunks, (std::vector<std::int64_t> { below }));
}

TEST_F(TimelinePage, DraggingScrollsTheDayWithoutSelecting)
{
    for (int i = 0; i < 8; ++i)
        add(i * 60, 60);
    app->timeline_form.zoom_fit = false;
    app->timeline_form.zoom = 20.0f;
    gui.frame(*app);
    gui.frame(*app);
    const std::string label = chunk_label(chunks()[0].id);
    const std::string next_label = chunk_label(chunks()[1].id);
    auto before = gui.find(label);
    ASSERT_TRUE(before);
    ASSERT_FALSE(gui.find(next_label)) << "one hour fills the view at this zoom";

    gui.move_to((before->min.x + before->max.x) / 2, before->min.y + 20);
    gui.frame(*app);
    gui.press(*app);
    for (int step = 1; step <= 40; ++step) {
        gui.move_to((before->min.x + before->max.x) / 2, before->min.y + 20 - step * 20.0f);
        gui.frame(*app);
    }
    gui.release(*app);
    auto after = gui.find(label);
    ASSERT_TRUE(after);
    // The second hour came up into view from below.
    auto next = gui.find(next_label);
    ASSERT_TRUE(next);
    EXPECT_LT(next->min.y, before->max.y - 150) << "the day moved up with the pointer";
    EXPECT_TRUE(app->timeline_form.selected_chunks.empty()) << "a drag is not a click";
}

// At the smallest window the action row is wider than its strip, which scrolls sideways: every control can still
// be brought into view and used there.
TEST_F(TimelinePage, AtTheSmallestWindowTheStripScrollsEveryActionIntoView)
{
    project("Acme", { "Design" });
    std::int64_t block = add(0, 30);
    ImGui::SetCurrentContext(gui.context());
    ImGui::GetIO().DisplaySize = ImVec2(980, 640);
    ASSERT_TRUE(click(chunk_label(block)));
    // With a project picked the task picker shows too: the widest row.
    ASSERT_TRUE(choose("proj-bar", "Acme"));
    gui.frame(*app);
    // The strip ends at the central panel's margin of 22 and keeps a padding of 16 inside it; scrolled to its end,
    // the row ends there to within a fraction of a pixel.
    const float left = gui.find("proj-bar")->min.x, right = 980 - 22 - 16 + 0.5f;
    const std::vector<std::string> controls
        = { "proj-bar", "task-bar", "File it", "Unfile", "Delete", "Split after", "##split-minutes", "Split" };
    std::set<std::string> seen;
    auto look = [&] {
        for (const std::string& control : controls) {
            std::optional<NotedWidget> widget = gui.find(control);
            ASSERT_TRUE(widget) << control;
            if (widget->min.x >= left && widget->max.x <= right)
                seen.insert(control);
        }
    };
    look();
    EXPECT_FALSE(seen.contains("Split")) << "the row fits without scrolling; the rest of this test shows nothing";
    const NotedWidget file_it = *gui.find("File it");
    for (int turn = 0; turn < 100 && seen.size() < controls.size(); ++turn) {
        gui.move_to((file_it.min.x + file_it.max.x) / 2, (file_it.min.y + file_it.max.y) / 2);
        ImGui::GetIO().MouseWheelH = -1;
        gui.frame(*app);
        ImGui::GetIO().MouseWheelH = 0;
        look();
    }
    for (const std::string& control : controls)
        EXPECT_TRUE(seen.contains(control)) << control;

    // Scrolled to its end, the row splits the block.
    type_into("##split-minutes", "10");
    ASSERT_TRUE(click("Split"));
    EXPECT_EQ(app->status, "Split.");
    EXPECT_EQ(chunk(block).end - chunk(block).start, 10 * 60);
}
