/*
 * Tests of the day timeline page, run headlessly. The fixture seeds captured chunks, projects,
 * tasks and meetings into the app's store. Clicks, ctrl-clicks, picker choices, typing, drags and
 * wheel scrolls go through the GUI driver. Assertions read back the timeline form, the status line
 * and the stored chunks, which the helpers re-read from the store on every call. A small software
 * rasterizer turns ImGui draw data into pixels, so the planned way of painting blocks can be
 * compared with painting every block. One test runs the recorder on a second store handle while
 * the window edits the block it is extending.
 */
#include "base/local_time.h"
#include "capture/recorder.h"
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/meetings.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/store.h"
#include "screens/timeline_layout.h"
#include "screens/timeline_page.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/store_support.h"
#include "support/support.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <gtest/gtest.h>
#include <imgui.h>
#include <random>
#include <set>

namespace {

// The window on a seeded day in a temporary HOME, driven through the headless GUI.
struct TimelinePage : HeadlessAppTest {
    TimelinePage() : HeadlessAppTest({ { "QUILLMARK_TAB", std::nullopt } }) { }

    // Offsets count minutes from 9:00 on the seeded day, so add(30, 15, "idle") covers 9:30 to
    // 9:45. Only activity chunks get the editor's path, app name and title; other kinds get empty
    // strings. A failed insert records a test failure and returns id 0.
    std::int64_t add(
        std::int64_t from_minute, std::int64_t minutes, std::string_view kind = "activity", std::string_view app_name = "Editor")
    {
        // A negative from_minute reaches before 9:00; the dragging test relies on that to line
        // blocks up with whole hours.
        std::int64_t start = day.start + 9 * 3600 + from_minute * 60;
        auto id = insert_captured_chunk(app->store, start, start + minutes * 60, kind == "activity" ? "/usr/bin/editor" : "",
            kind == "activity" ? app_name : "", kind == "activity" ? "notes.txt" : "", kind);
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE(id);
        return id.value_or(0);
    }

    // Looks the project up by name through the store helper and adds each listed task to it. Any
    // task that can't be added fails the test, but the loop goes on with the remaining tasks.
    std::int64_t project(std::string_view name, std::vector<std::string_view> tasks = {})
    {
        const std::int64_t id = project_id_named(app->store, name);
        for (std::string_view task : tasks)
            EXPECT_TRUE(add_task(app->store, id, task));
        return id;
    }

    // Returns 0 when the project has no task of that name. A comparison with the form's picked
    // task then passes only if the form also holds 0.
    std::int64_t task(std::int64_t project_id, std::string_view name)
    {
        for (const Task& t : tasks_of_project(app->store, project_id))
            if (t.name == name)
                return t.id;
        return 0;
    }

    // Reads from the store each time, limited to the seeded day's start and end, so every check
    // sees what was stored, not a cached listing.
    std::vector<TimeChunk> chunks() { return chunks_in_range(app->store, day.start, day.end); }

    // An unknown id gives a default-constructed chunk, so assertions on its fields fail by value
    // instead of reading past the end of the listing.
    TimeChunk chunk(std::int64_t id)
    {
        for (const TimeChunk& c : chunks())
            if (c.id == id)
                return c;
        return {};
    }

    bool click(const std::string& label) { return gui.click(*app, label); }

    // ImGui::GetIO reads the current context, so the driver's context is made current first. Ctrl
    // is cleared afterwards so the clicks that follow stay plain and replace the selection instead
    // of extending it.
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

    // Types into the field and leaves it there: Enter would already do what the form's button does.
    void type_into(const std::string& field, std::string_view text)
    {
        ASSERT_TRUE(click(field)) << field;
        gui.type(*app, text);
    }
};

// The label blocks are noted under. The empty-day test checks that no noted label starts with
// "chunk ".
std::string chunk_label(std::int64_t id)
{
    return "chunk " + std::to_string(id);
}

// The colours ImGui's triangles give the pixels of a display, sampled at each pixel's centre (each centre counted
// once where two triangles share an edge), blended as OpenGL blends them; textures are left out, so text shows as
// its quads.
std::vector<std::array<std::uint8_t, 3>> rasterize(const ImDrawData& data, int width, int height)
{
    // One RGB triple per pixel, in row-major order, all starting black. Triangles are blended in
    // draw-list order, so later ones land over earlier ones as they would on screen.
    std::vector<std::array<std::uint8_t, 3>> pixels(
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height), { 0, 0, 0 });
    // Takes the byte at the given shift as a fraction of 1. With ImGui's packing, shifts 0, 8, 16
    // and 24 give red, green, blue and alpha, so 0xFF0000FF unpacks to red 1.0 and alpha 1.0.
    auto unpack = [](ImU32 c, int shift) { return static_cast<float>((c >> shift) & 0xff) / 255.0f; };
    for (int list = 0; list < data.CmdListsCount; ++list) {
        const ImDrawList& draw = *data.CmdLists[list];
        for (const ImDrawCmd& cmd : draw.CmdBuffer) {
            // Callback commands carry no triangles of their own.
            if (cmd.UserCallback)
                continue;
            // Every three indices of a command make one triangle. The i + 2 guard drops a trailing
            // partial triple.
            for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
                const ImDrawVert* v[3];
                // Each index is relative to the command's IdxOffset, and the vertex it names is
                // relative to VtxOffset.
                for (int k = 0; k < 3; ++k)
                    v[k] = &draw.VtxBuffer[static_cast<int>(
                        cmd.VtxOffset + draw.IdxBuffer[static_cast<int>(cmd.IdxOffset + i + static_cast<unsigned>(k))])];
                // Twice the signed area, as the cross product of two edges. A zero means the
                // points are collinear and cover no pixel centre.
                double area = (v[1]->pos.x - v[0]->pos.x) * (v[2]->pos.y - v[0]->pos.y)
                    - (v[1]->pos.y - v[0]->pos.y) * (v[2]->pos.x - v[0]->pos.x);
                if (area == 0)
                    continue;
                // Swapping two vertices flips the winding, so every triangle goes on with a
                // positive area and the inside test can look for positive edge values.
                if (area < 0) {
                    std::swap(v[1], v[2]);
                    area = -area;
                }
                // Edge k runs from v[k] to v[k+1]; a centre on it counts for the edges on the top or left only.
                auto edge = [&](int k, double x, double y) {
                    const ImVec2 a = v[k]->pos, b = v[(k + 1) % 3]->pos;
                    const double w = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
                    // The tie rule for a centre lying exactly on an edge: it belongs to a
                    // horizontal edge running leftwards or to an edge running upwards. Two
                    // triangles sharing that edge then never both claim the centre.
                    const bool top_left = (a.y == b.y && b.x < a.x) || b.y < a.y;
                    return std::pair { w, w > 0 || (w == 0 && top_left) };
                };
                // The bounding box is clamped to the display and to the command's clip rectangle,
                // with the right and bottom ends exclusive. A triangle spanning x 10.3 to 20.7
                // under a wide clip scans columns 10 to 20.
                const int x0 = std::max({ 0, static_cast<int>(std::floor(std::min({ v[0]->pos.x, v[1]->pos.x, v[2]->pos.x }))),
                    static_cast<int>(cmd.ClipRect.x) });
                const int x1 = std::min({ width, static_cast<int>(std::ceil(std::max({ v[0]->pos.x, v[1]->pos.x, v[2]->pos.x }))),
                    static_cast<int>(std::ceil(cmd.ClipRect.z)) });
                const int y0 = std::max({ 0, static_cast<int>(std::floor(std::min({ v[0]->pos.y, v[1]->pos.y, v[2]->pos.y }))),
                    static_cast<int>(cmd.ClipRect.y) });
                const int y1
                    = std::min({ height, static_cast<int>(std::ceil(std::max({ v[0]->pos.y, v[1]->pos.y, v[2]->pos.y }))),
                        static_cast<int>(std::ceil(cmd.ClipRect.w)) });
                for (int y = y0; y < y1; ++y) {
                    for (int x = x0; x < x1; ++x) {
                        // Sampling at pixel centres; together with the tie rule, this keeps
                        // abutting rectangles from double-blending a shared column or row.
                        const double cx = x + 0.5, cy = y + 0.5;
                        double weight[3];
                        bool inside = true;
                        for (int k = 0; k < 3; ++k) {
                            // Edge (k + 1) % 3 is the one opposite v[k]. Its value divided by the
                            // area is v[k]'s barycentric weight, and the three weights sum to 1.
                            auto [w, in] = edge((k + 1) % 3, cx, cy);
                            weight[k] = w / area;
                            inside = inside && in;
                        }
                        if (!inside)
                            continue;
                        float colour[4] = { 0, 0, 0, 0 };
                        // A flat-coloured triangle takes v[0]'s colour exactly. Summing weights
                        // that add up to only nearly 1 could round a channel differently between
                        // two paintings of the same rectangle.
                        const bool solid = v[0]->col == v[1]->col && v[1]->col == v[2]->col;
                        for (int k = 0; k < 3; ++k)
                            for (int c = 0; c < 4; ++c)
                                colour[c] += solid ? (k == 0 ? unpack(v[0]->col, 8 * c) : 0.0f)
                                                   : static_cast<float>(weight[k]) * unpack(v[k]->col, 8 * c);
                        // Eight bits a channel, as the window's framebuffer keeps them.
                        std::array<std::uint8_t, 3>& pixel
                            = pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
                        // Source-over blending: new = 255 × source × alpha + old × (1 − alpha),
                        // rounded. Red at alpha 0.5 over black gives 127.5, which rounds to 128.
                        for (int c = 0; c < 3; ++c) {
                            std::uint8_t& channel = pixel[static_cast<std::size_t>(c)];
                            channel = static_cast<std::uint8_t>(
                                std::lround(255.0f * colour[c] * colour[3] + channel * (1 - colour[3])));
                        }
                    }
                }
            }
        }
    }
    return pixels;
}

}

TEST_F(TimelinePage, AnEmptyDayShowsTheNoteAndNoBlocks)
{
    gui.frame(*app);
    // rfind with a start position of 0 only matches at the front, so this fails on any label
    // beginning with "chunk ".
    for (const std::string& label : gui.labels())
        EXPECT_NE(label.rfind("chunk ", 0), 0u) << label;
    EXPECT_TRUE(gui.find("Add time by hand"));
    EXPECT_FALSE(gui.find("Today"));
    // At day offset 0 the next-day button leaves the offset unchanged; going back one day makes
    // "Today" available to return.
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

    // A plain click replaces the selection; ctrl-clicks append in click order, which is the order
    // the vector is compared in.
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
    // The two activity blocks give 30 + 60 = 90 minutes, reported as "1h 30m" in 2 slices. The
    // idle block is selected but not filed and not counted.
    EXPECT_EQ(app->status, "1h 30m logged to Acme (2 slices)");
    EXPECT_TRUE(app->timeline_form.selected_chunks.empty());
    EXPECT_EQ(chunk(first).project_id, acme);
    EXPECT_EQ(chunk(second).task_id, task(acme, "Review"));
    EXPECT_EQ(chunk(idle).project_id, std::nullopt);

    // A plain click on a filed block loads its project into the picker. Unfiling then clears both
    // the project and the selection.
    ASSERT_TRUE(click(chunk_label(first)));
    EXPECT_EQ(app->timeline_form.picked_project, acme) << "a plain click loads the block's project";
    ASSERT_TRUE(click("Unfile"));
    EXPECT_EQ(chunk(first).project_id, std::nullopt);
    EXPECT_TRUE(app->timeline_form.selected_chunks.empty());

    // Splitting the 60-minute block after 20 minutes keeps its id on the first 20 minutes and adds
    // a block for the remaining 40, so the day goes from 3 to 4 blocks.
    ASSERT_TRUE(click(chunk_label(second)));
    type_into("##split-minutes", "20");
    ASSERT_TRUE(click("Split"));
    EXPECT_EQ(app->status, "Split.");
    EXPECT_EQ(chunk(second).end - chunk(second).start, 20 * 60);
    EXPECT_EQ(chunks().size(), 4u);

    // Deleting brings the count back to 3. A further frame confirms the block is no longer noted.
    ASSERT_TRUE(click(chunk_label(first)));
    ASSERT_TRUE(click("Delete"));
    EXPECT_EQ(app->status, "1 deleted.");
    EXPECT_EQ(chunks().size(), 3u);
    gui.frame(*app);
    EXPECT_FALSE(gui.find(chunk_label(first)));
}

// When only idle time is selected, neither the filing button nor the project picker is drawn.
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
    // Each refused entry sets its own status message and leaves the form open. Fields are written
    // straight into the form rather than typed.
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

    // A valid entry of 45 minutes from 10:00, titled and filed to Acme, closes the form and stores
    // one manual chunk. It lasts 45 × 60 seconds and starts at local 10:00.
    app->timeline_form.manual_minutes = "45";
    app->timeline_form.manual_from = "10:00";
    type_into("##manual-title", "Whiteboard");
    ASSERT_TRUE(choose("proj-manual", "Acme"));
    ASSERT_TRUE(click("Add entry"));
    EXPECT_EQ(app->status, "45m added.");
    EXPECT_FALSE(app->timeline_form.manual_open);
    bool found = false;
    for (const TimeChunk& c : chunks()) {
        if (c.kind == ChunkKind::Manual) {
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
    // The meeting runs from 11:00 for 50 minutes, which is what the form must show as its start
    // time and minutes.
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
    // A frame is drawn after the setting changes, so the check reads the page as drawn with the
    // calendar off.
    gui.frame(*app);
    EXPECT_FALSE(gui.find("meeting " + std::to_string(meetings[0].id)));
}

TEST_F(TimelinePage, TheZoomSliderEndsFitAndFitComesBack)
{
    add(0, 30);
    gui.frame(*app);
    // While the zoom fits the day, the "fit" control is not drawn; it appears once fitting is
    // turned off, and clicking it turns fitting back on.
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
    // The recorder gets its own store handle. Its writes show up in chunks(), which reads through
    // the app's store on the same data.
    auto recorder_store = Store::open();
    ASSERT_TRUE(recorder_store) << recorder_store.error();
    auto [sender, receiver] = make_recorder_ping();
    // The probe clock follows now. Never idle, always the same focused window and no sleeping, so
    // each recorder pass adds one second of the same editor activity.
    std::int64_t now = day.start + 9 * 3600;
    RecorderProbes probes;
    probes.now = [&] { return now; };
    probes.idle_seconds = [] { return std::uint64_t { 0 }; };
    probes.focused_window = [] { return FocusedWindow { "/usr/bin/editor", "editor", "notes.txt" }; };
    probes.sleep = [] {};
    RecorderState state = start_recording(*recorder_store);
    // One pass per second up to and including end, advancing now each time; afterwards now is end
    // + 1.
    auto run_until = [&](std::int64_t end) {
        for (; now <= end; ++now)
            recorder_pass(*recorder_store, state, receiver, probes);
    };
    // 600 seconds of one unchanged window leave exactly one open block.
    run_until(day.start + 9 * 3600 + 600);
    ASSERT_EQ(chunks().size(), 1u);
    const std::int64_t open_id = chunks()[0].id;

    // The open block is split after 5 minutes in the window, then the recorder runs 10 more
    // passes.
    ASSERT_TRUE(click(chunk_label(open_id)));
    type_into("##split-minutes", "5");
    ASSERT_TRUE(click("Split"));
    ASSERT_EQ(app->status, "Split.");
    run_until(day.start + 9 * 3600 + 610);

    std::vector<TimeChunk> after_split = chunks();
    // The split leaves two parts, so the recorder's later seconds must show up in at least one
    // more block. Every neighbouring pair must meet end to start.
    ASSERT_GE(after_split.size(), 3u);
    EXPECT_EQ(after_split[0].end, after_split[1].start) << "the first part was not stretched over the second";
    for (std::size_t i = 1; i < after_split.size(); ++i)
        EXPECT_EQ(after_split[i - 1].end, after_split[i].start) << "no gap and no overlap";
    // The last block reaches the clock time of the final pass, 9:00 + 610 s.
    EXPECT_EQ(after_split.back().end, day.start + 9 * 3600 + 610);

    // Delete the block the recorder is extending: the next seconds are recorded in a new block.
    ASSERT_TRUE(click(chunk_label(after_split.back().id)));
    ASSERT_TRUE(click("Delete"));
    // After run_until, now is one past the last pass: 9:00 + 611 s. The new block is expected to
    // run from 9:00 + 610 s to 9:00 + 616 s.
    const std::int64_t deleted_at = now;
    run_until(deleted_at + 5);
    std::vector<TimeChunk> after_delete = chunks();
    ASSERT_FALSE(after_delete.empty());
    // SQLite may hand the deleted row's id to the new block; what counts is that the deleted stretch stays
    // deleted and the seconds after it are kept.
    EXPECT_EQ(after_delete.back().start, deleted_at - 1);
    EXPECT_EQ(after_delete.back().end, deleted_at + 5);
    // One block was deleted and one was recorded, so the count matches the count after the split.
    EXPECT_EQ(after_delete.size(), after_split.size());
}

TEST_F(TimelinePage, TheBlockPaintedOnTopGetsTheClick)
{
    // The captured block covers 9:00 to 10:00; the hand entry sits inside it from 9:20 to 9:40.
    std::int64_t below = add(0, 60);
    // A hand entry from 9:20 for 20 minutes lies over the captured hour and is painted after it.
    std::int64_t start = day.start + 9 * 3600 + 20 * 60;
    EXPECT_TRUE(add_manual_entry(app->store, start, start + 20 * 60, "Call", std::nullopt, std::nullopt));
    std::int64_t above = 0;
    for (const TimeChunk& c : chunks())
        if (c.kind == ChunkKind::Manual)
            above = c.id;
    gui.frame(*app);
    auto top = gui.find(chunk_label(above));
    auto under = gui.find(chunk_label(below));
    ASSERT_TRUE(top && under);

    // The manual block's centre lies over both blocks, and only the one painted on top may be
    // selected.
    gui.move_to((top->min.x + top->max.x) / 2, (top->min.y + top->max.y) / 2);
    gui.frame(*app);
    gui.press(*app);
    gui.release(*app);
    EXPECT_EQ(app->timeline_form.selected_chunks, (std::vector<std::int64_t> { above }));

    // Five pixels below the captured block's top is 9:00, before the hand entry starts, so only
    // the captured block is under the pointer there.
    gui.move_to((under->min.x + under->max.x) / 2, under->min.y + 5);
    gui.frame(*app);
    gui.press(*app);
    gui.release(*app);
    EXPECT_EQ(app->timeline_form.selected_chunks, (std::vector<std::int64_t> { below }));
}

TEST_F(TimelinePage, DraggingScrollsTheDayWithoutSelecting)
{
    // The hours start on a ruler line, so the day's top is the first hour's in any zone, one a half or a quarter of
    // an hour from UTC too.
    const std::int64_t off_grid_minutes = floor_mod(day.start + 9 * 3600, 3600) / 60;
    for (int i = 0; i < 8; ++i)
        add(i * 60 - off_grid_minutes, 60);
    // At 20 pixels a minute, one hour takes 1200 pixels, more than the view, so the second block
    // starts off screen.
    app->timeline_form.zoom_fit = false;
    app->timeline_form.zoom = 20.0f;
    gui.frame(*app);
    gui.frame(*app);
    const std::string label = chunk_label(chunks()[0].id);
    const std::string next_label = chunk_label(chunks()[1].id);
    auto before = gui.find(label);
    ASSERT_TRUE(before);
    ASSERT_FALSE(gui.find(next_label)) << "one hour fills the view at this zoom";

    // The press lands 20 pixels inside the first block. The pointer then rises 20 pixels a frame
    // for 40 frames, 800 pixels in all, before release.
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
    // The second block must now start at least 150 pixels above where the first block's bottom was
    // before the drag.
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
    // The display is shrunk before the first click, so every frame the test draws uses the
    // smallest window.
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
            // A control counts as seen once it lies wholly within the strip on any frame, so the
            // loop can stop when every control has shown.
            if (widget->min.x >= left && widget->max.x <= right)
                seen.insert(control);
        }
    };
    look();
    EXPECT_FALSE(seen.contains("Split")) << "the row fits without scrolling; the rest of this test shows nothing";
    const NotedWidget file_it = *gui.find("File it");
    // Up to 100 frames, each with one sideways wheel notch over "File it". The wheel is reset
    // after each frame so a notch is applied once.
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
    // The split keeps the block's id on the first 10 minutes.
    EXPECT_EQ(chunk(block).end - chunk(block).start, 10 * 60);
}

// The day is painted leaving out what lies off screen and the rows of blocks shorter than a pixel that later ones
// cover: the pixels are those of painting every block in turn, at any zoom, scroll offset (whole or not) and
// selection.
TEST_F(TimelinePage, PaintingOnlyWhatShowsGivesThePixelsOfPaintingEveryBlock)
{
    // Two hours of mostly one-second chunks of a few programs and kinds, with longer blocks among them, a few
    // overlapping the ones before.
    std::vector<TimeChunk> listed;
    // A fixed seed gives the same listing, and so the same indexes in the cases, on every run.
    std::mt19937 random(7);
    const std::vector<ChunkKind> kinds
        = { ChunkKind::Activity, ChunkKind::Activity, ChunkKind::Activity, ChunkKind::Idle, ChunkKind::Manual };
    const std::vector<std::string> apps = { "Editor", "Browser", "Terminal", "Mail" };
    std::int64_t t = day.start + 9 * 3600;
    for (std::int64_t id = 1; t < day.start + 11 * 3600; ++id) {
        // About one draw in 50 gives a block of 60 to 959 seconds; the rest last 1 to 3 seconds.
        const std::int64_t length = random() % 50 == 0 ? 60 + random() % 900 : 1 + random() % 3;
        // About one chunk in 40 starts up to 599 seconds before the running time, overlapping
        // earlier chunks. The running time advances by the length either way.
        const std::int64_t start = random() % 40 == 0 ? t - static_cast<std::int64_t>(random() % 600) : t;
        listed.push_back({ .id = id,
            .start = start,
            .end = start + length,
            .app = apps[random() % apps.size()],
            .title = "notes.txt",
            .kind = kinds[random() % kinds.size()],
            .project_id = std::nullopt,
            .task_id = std::nullopt });
        t += length;
    }
    // Ordered by start, then by id among equal starts.
    std::sort(listed.begin(), listed.end(),
        [](const TimeChunk& a, const TimeChunk& b) { return a.start != b.start ? a.start < b.start : a.id < b.id; });
    const std::vector<Project> no_projects;
    const std::vector<StoredMeeting> no_meetings;
    const TimelineSpan span = timeline_span(listed.front().start, listed.back().end);

    struct Case {
        float pixels_per_minute;
        float scrolled; // how far the day's top lies above the window's
        std::vector<std::size_t> selected; // indexes into the listing
    };
    // Zooms from 0.3 to 8 pixels a minute, with whole and fractional scroll offsets. Selection
    // indexes past the end of the listing are clamped to its last chunk.
    const std::vector<Case> cases = {
        { 2.0f, 0.0f, {} },
        { 2.0f, 37.4f, { 3000, 3001, 4000 } },
        { 0.5f, 0.25f, { 100 } },
        { 8.0f, 401.0f, {} },
        { 8.0f, 512.6f, { 2500 } },
        { 0.3f, 0.0f, {} },
    };
    for (const Case& c : cases) {
        std::vector<std::int64_t> selected;
        for (std::size_t index : c.selected)
            selected.push_back(listed[std::min(index, listed.size() - 1)].id);
        app->timeline_form.selected_chunks = selected;
        auto paint = [&](BlockPainting painting) {
            // Twice: the window learns its content's size a frame late.
            for (int frame = 0; frame < 2; ++frame)
                gui.frame([&] {
                    // Moving the cursor up by the scroll amount puts the day's top that far above
                    // the window's top.
                    ImGui::SetCursorPosY(ImGui::GetCursorPosY() - c.scrolled);
                    day_timeline(*app,
                        TimelineInputs { .chunks = listed,
                            .meetings = no_meetings,
                            .projects = no_projects,
                            .span = span,
                            .pixels_per_minute = c.pixels_per_minute,
                            .height = span_height(span, c.pixels_per_minute),
                            .listing = 1,
                            .painting = painting });
                });
            const ImVec2 size = ImGui::GetIO().DisplaySize;
            return rasterize(*ImGui::GetDrawData(), static_cast<int>(size.x), static_cast<int>(size.y));
        };
        // The vertex count is read right after each paint, so it belongs to the frame just drawn.
        const auto every_block = paint(BlockPainting::EveryBlock);
        std::size_t vertices_every_block = static_cast<std::size_t>(ImGui::GetDrawData()->TotalVtxCount);
        const auto planned = paint(BlockPainting::Planned);
        std::size_t vertices_planned = static_cast<std::size_t>(ImGui::GetDrawData()->TotalVtxCount);
        std::size_t differing = 0;
        std::size_t first_differing = 0;
        // Scanning from the end leaves first_differing on the lowest differing index, the first
        // such pixel in row order.
        for (std::size_t i = planned.size(); i-- > 0;)
            if (planned[i] != every_block[i]) {
                ++differing;
                first_differing = i;
            }
        const int width = static_cast<int>(ImGui::GetIO().DisplaySize.x);
        // In a window 1280 pixels wide, index 2565 is reported as x 5, y 2.
        EXPECT_EQ(differing, 0u) << "pixels per minute " << c.pixels_per_minute << ", scrolled " << c.scrolled << ", first at x "
                                 << first_differing % static_cast<std::size_t>(width) << " y "
                                 << first_differing / static_cast<std::size_t>(width);
        // A picture of one colour would match trivially, so the day must actually show.
        const bool one_colour = std::all_of(planned.begin(), planned.end(), [&](const auto& p) { return p == planned.front(); });
        EXPECT_FALSE(one_colour) << "the day shows; pixels per minute " << c.pixels_per_minute;
        // At 2 pixels a minute or fewer, the planned painting must use under a quarter of the
        // vertices of painting every block.
        if (c.pixels_per_minute <= 2.0f) {
            EXPECT_LT(vertices_planned * 4, vertices_every_block)
                << "the covered rows are left out; pixels per minute " << c.pixels_per_minute;
        }
    }
}
