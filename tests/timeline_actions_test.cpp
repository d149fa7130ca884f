/*
 * Tests the timeline screen's actions against a real Store in a temporary HOME: clicks on chunks
 * and meetings, the picked-block summary, filing, unfiling, deleting, splitting, the hand-entry
 * form and day navigation. Each fixture test seeds chunks and projects through the db helpers,
 * sets TimelineForm fields as the UI would, calls one action and reads the chunks back through
 * day() or chunks_in_range to see what was written. Actions report through the shared status
 * string. Several tests check that refused input leaves the form as it was, so the user can
 * correct it. Tests that read or write clock times pin TZ with ScopedZone first.
 */
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/store.h"
#include "screens/timeline_actions.h"
#include "support/store_fixture.h"
#include "support/store_support.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <time.h>

using namespace std::chrono;

namespace {

// Sets TZ through ScopedEnv and calls tzset so the C library's local-time conversions use the
// given zone, making clock-time expectations independent of the machine running the tests.
struct ScopedZone {
    explicit ScopedZone(const char* zone) : env("TZ", zone) { tzset(); }
    ~ScopedZone() { tzset(); }
    ScopedEnv env;
};

// A day in a temporary HOME with a real Store, and the AppState fields the actions work on.
class TimelineActions : public StoreTest {
protected:
    // Stores a captured chunk from start to end and returns its id, or 0 after recording a test
    // failure. Only the "activity" kind gets an executable path; any other kind, such as the idle
    // chunks used below, is stored with an empty one.
    std::int64_t add_chunk(std::int64_t start, std::int64_t end, std::string_view kind = "activity",
        std::string_view app = "Editor", std::string_view exe = "/usr/bin/editor")
    {
        auto id = insert_captured_chunk(store(), start, end, kind == "activity" ? exe : "", app, "notes.txt", kind);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }

    // Creates the project, adds each task to it and returns its id. create_project is only checked
    // for success, so the id is found by scanning projects() for the name; a name that does not
    // come back fails the test and yields 0.
    std::int64_t add_project(std::string_view name, std::vector<std::string_view> tasks = {})
    {
        EXPECT_TRUE(create_project(store(), name));
        for (const Project& project : projects(store())) {
            if (project.name == name) {
                for (std::string_view task : tasks)
                    EXPECT_TRUE(add_task(store(), project.id, task));
                return project.id;
            }
        }
        ADD_FAILURE() << "project not stored";
        return 0;
    }

    // Looks a task up by name among the project's tasks; an unknown name fails the test and
    // returns 0.
    std::int64_t task_id(std::int64_t project_id, std::string_view name)
    {
        for (const Task& task : tasks_of_project(store(), project_id)) {
            if (task.name == name)
                return task.id;
        }
        ADD_FAILURE() << "task not stored";
        return 0;
    }

    // Every chunk these tests add through add_chunk lies between 0 and 1,000,000 seconds, so this
    // range stands for the whole shown day.
    std::vector<TimeChunk> day() { return chunks_in_range(store(), 0, 1'000'000); }

    // Returns a default TimeChunk when the id is no longer stored, for example after a delete.
    TimeChunk chunk(std::int64_t id)
    {
        for (const TimeChunk& c : day()) {
            if (c.id == id)
                return c;
        }
        return {};
    }

    // Builds the picked blocks as the screen would, from the day's chunks and the ids selected in
    // form.
    PickedBlocks picked() { return pick_blocks(day(), form.selected_chunks); }

    // Actions read and write these two fields, so state left by one call carries into the next
    // call of the same test.
    TimelineForm form;
    std::string status;
};

}

TEST_F(TimelineActions, ClicksSelectToggleAndLoadThePickers)
{
    std::int64_t acme = add_project("Acme", { "Design" });
    std::int64_t a = add_chunk(1000, 1600);
    std::int64_t b = add_chunk(1600, 2200);
    // Filing the first chunk gives it a project and task for the plain click to load into the
    // pickers.
    ASSERT_TRUE(file_chunk(store(), a, acme, task_id(acme, "Design")));
    TimeChunk first = chunk(a);
    TimeChunk second = chunk(b);

    click_chunk(first, ChunkClick::Plain, form);
    EXPECT_EQ(form.selected_chunks, (std::vector<std::int64_t> { a }));
    EXPECT_EQ(form.picked_project, acme);
    EXPECT_EQ(form.picked_task, task_id(acme, "Design"));

    // Ctrl-click adds without touching the pickers, and removes on a second click.
    click_chunk(second, ChunkClick::MultiSelect, form);
    EXPECT_EQ(form.selected_chunks, (std::vector<std::int64_t> { a, b }));
    EXPECT_EQ(form.picked_project, acme);
    click_chunk(first, ChunkClick::MultiSelect, form);
    EXPECT_EQ(form.selected_chunks, (std::vector<std::int64_t> { b }));
    // Adds the first block back, so two blocks are selected before the plain click below.
    click_chunk(first, ChunkClick::MultiSelect, form);

    // A plain click on one of several keeps just that one and loads its (empty) project and task.
    click_chunk(second, ChunkClick::Plain, form);
    EXPECT_EQ(form.selected_chunks, (std::vector<std::int64_t> { b }));
    EXPECT_EQ(form.picked_project, std::nullopt);
    EXPECT_EQ(form.picked_task, std::nullopt);

    // A plain click on the only selected block deselects it.
    click_chunk(second, ChunkClick::Plain, form);
    EXPECT_TRUE(form.selected_chunks.empty());
}

TEST_F(TimelineActions, PickedBlocksFollowTheDayOrderAndCountOnlyRealTime)
{
    std::int64_t idle = add_chunk(1000, 1300, "idle", "");
    std::int64_t work = add_chunk(2000, 2600);
    // The end lies before the start, so this chunk's length counts as 0 rather than a negative
    // number.
    std::int64_t backwards = add_chunk(3000, 2900);
    // The ids are given out of day order, and 424242 names no stored chunk, so the expected blocks
    // come back sorted by time and without the unknown id.
    form.selected_chunks = { backwards, work, idle, 424242 };
    PickedBlocks p = picked();
    ASSERT_EQ(p.blocks.size(), 3u);
    EXPECT_EQ(p.blocks[0].id, idle);
    EXPECT_EQ(p.first.id, idle);
    EXPECT_FALSE(p.single);
    EXPECT_EQ(p.total, 600) << "idle counts nothing and a backwards chunk counts 0";
    // Idle is left out of the fileable ids while the zero-length backwards chunk stays, in day
    // order: work starts at 2000, before backwards at 3000.
    EXPECT_EQ(fileable_chunk_ids(p.blocks), (std::vector<std::int64_t> { work, backwards }));

    form.selected_chunks = { idle };
    p = picked();
    // A lone idle block is single but has no real time: total 0 and any_real_time false.
    EXPECT_TRUE(p.single);
    EXPECT_EQ(p.total, 0);
    EXPECT_FALSE(p.any_real_time);

    form.selected_chunks = { 424242 };
    EXPECT_TRUE(picked().blocks.empty()) << "ids of another day pick nothing";
}

TEST_F(TimelineActions, FileItFilesOnlyRealTimeAndTellsWhere)
{
    std::int64_t acme = add_project("Acme", { "Design" });
    std::int64_t idle = add_chunk(1000, 1300, "idle", "");
    std::int64_t work = add_chunk(2000, 2600);
    form.selected_chunks = { idle, work };
    form.picked_project = acme;
    form.picked_task = task_id(acme, "Design");

    // Only the work chunk is filed: its 2600 − 2000 = 600 seconds show as "10m", and the slice
    // count of 1 leaves the idle chunk out.
    file_blocks(store(), projects(store()), picked(), form, status);
    EXPECT_EQ(status, "10m logged to Acme (1 slices)");
    EXPECT_TRUE(form.selected_chunks.empty());
    EXPECT_EQ(form.picked_project, acme) << "the pickers keep their choice for the next block";
    EXPECT_EQ(chunk(work).project_id, acme);
    EXPECT_EQ(chunk(work).task_id, task_id(acme, "Design"));
    EXPECT_EQ(chunk(idle).project_id, std::nullopt);
}

TEST_F(TimelineActions, FileItWithNoProjectOrAGoneProjectClearsProjectAndTask)
{
    std::int64_t acme = add_project("Acme", { "Design" });
    // 5600 − 2000 = 3600 seconds, shown below as "1h 00m".
    std::int64_t work = add_chunk(2000, 5600);
    ASSERT_TRUE(file_chunk(store(), work, acme, task_id(acme, "Design")));

    form.selected_chunks = { work };
    form.picked_project = std::nullopt;
    form.picked_task = std::nullopt;
    // With no project picked the block is filed to nothing, which clears the project and task it
    // already had.
    file_blocks(store(), projects(store()), picked(), form, status);
    EXPECT_EQ(status, "1h 00m logged to nothing (1 slices)");
    EXPECT_EQ(chunk(work).project_id, std::nullopt);

    // The picked project was deleted after it was picked: no project and no task.
    std::int64_t gone = add_project("Gone", { "Task" });
    std::int64_t gone_task = task_id(gone, "Task");
    // After the delete the form still holds ids that projects() no longer lists; the expectations
    // show file_blocks treats that pick as no project and no task.
    ASSERT_TRUE(delete_project(store(), gone));
    form.selected_chunks = { work };
    form.picked_project = gone;
    form.picked_task = gone_task;
    file_blocks(store(), projects(store()), picked(), form, status);
    EXPECT_EQ(status, "1h 00m logged to nothing (1 slices)");
    EXPECT_EQ(chunk(work).project_id, std::nullopt);
    EXPECT_EQ(chunk(work).task_id, std::nullopt);
}

TEST_F(TimelineActions, AFiledTaskMustBelongToTheFiledProject)
{
    std::int64_t acme = add_project("Acme", { "Design" });
    std::int64_t other = add_project("Other", { "Review" });
    std::int64_t work = add_chunk(2000, 2600);
    form.selected_chunks = { work };
    form.picked_project = acme;
    // The task belongs to Other, not Acme: the project is kept and the task dropped, which
    // listed_pick below shows directly.
    form.picked_task = task_id(other, "Review");
    file_blocks(store(), projects(store()), picked(), form, status);
    EXPECT_EQ(chunk(work).project_id, acme);
    EXPECT_EQ(chunk(work).task_id, std::nullopt);
    EXPECT_EQ(listed_pick(projects(store()), acme, task_id(acme, "Design")), (ProjectPick { acme, task_id(acme, "Design") }));
    // Without a project no task can stand, so the pick comes back empty.
    EXPECT_EQ(listed_pick(projects(store()), std::nullopt, task_id(acme, "Design")), ProjectPick {});
}

TEST_F(TimelineActions, UnfileAndDeleteActOnEveryPickedBlock)
{
    std::int64_t acme = add_project("Acme");
    std::int64_t idle = add_chunk(1000, 1300, "idle", "");
    std::int64_t work = add_chunk(2000, 2600);
    // The idle chunk is filed too, so unfiling can be seen to act on blocks without real time.
    ASSERT_TRUE(file_chunk(store(), idle, acme, std::nullopt));
    ASSERT_TRUE(file_chunk(store(), work, acme, std::nullopt));
    status = "before";

    form.selected_chunks = { idle, work };
    // The "before" value set above shows that unfile_blocks leaves status untouched.
    unfile_blocks(store(), picked(), form, status);
    EXPECT_EQ(status, "before") << "unfiling tells nothing";
    EXPECT_TRUE(form.selected_chunks.empty());
    EXPECT_EQ(chunk(idle).project_id, std::nullopt);
    EXPECT_EQ(chunk(work).project_id, std::nullopt);

    form.selected_chunks = { idle, work };
    // Both blocks go, the idle one included, so the count is 2 and the day ends empty.
    delete_blocks(store(), picked(), form, status);
    EXPECT_EQ(status, "2 deleted.");
    EXPECT_TRUE(form.selected_chunks.empty());
    EXPECT_TRUE(day().empty());
}

TEST_F(TimelineActions, SplitTakesWholeMinutesInsideTheBlock)
{
    struct Case {
        const char* text;
        std::int64_t length;
        bool splits;
        const char* why;
    };
    // Each case makes a fresh block of length seconds from 10,000. 153722867280912930 parses, but
    // times 60 it passes the int64 maximum 9223372036854775807; "2" on 121 seconds gives 120,
    // which lies inside, while on 120 it equals the length.
    const Case cases[] = {
        { " 15 ", 3600, true, "spaces around are trimmed" },
        { "+15", 3600, true, "a plus sign is allowed" },
        { "15m", 3600, false, "units are not numbers" },
        { "1.5", 3600, false, "fractions are not whole minutes" },
        { "0", 3600, false, "zero is not inside" },
        { "-3", 3600, false, "negative is not inside" },
        { "", 3600, false, "empty is not a number" },
        { "60", 3600, false, "the whole length is not inside" },
        { "1", 121, true, "121 seconds take one minute" },
        { "2", 121, true, "120 seconds still lie inside 121" },
        { "3", 121, false, "three minutes reach past 121 seconds" },
        { "2", 120, false, "minutes equal to the length are refused" },
        { "153722867280912930", 3600, false, "minutes whose seconds overflow are refused" },
        { "99999999999999999999", 3600, false, "beyond 64 bits is not a number" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::int64_t id = add_chunk(10'000, 10'000 + c.length);
        TimeChunk block = chunk(id);
        form.selected_chunks = { id };
        form.split_minutes = c.text;
        status.clear();
        split_block(store(), block, form, status);
        if (c.splits) {
            EXPECT_EQ(status, "Split.");
            EXPECT_TRUE(form.selected_chunks.empty());
            EXPECT_TRUE(form.split_minutes.empty());
            // The expected end comes from parsing the same text, so " 15 " and "+15" both end the
            // first part at 10,000 + 900.
            std::int64_t minutes = *parse_whole_number(c.text);
            EXPECT_EQ(chunk(id).end, 10'000 + minutes * 60) << "the first part keeps the id";
        } else {
            // A refused split keeps the selection, the typed text and the block's end as they
            // were.
            EXPECT_EQ(status, "Split needs a number of minutes inside the block.");
            EXPECT_EQ(form.selected_chunks, (std::vector<std::int64_t> { id }));
            EXPECT_EQ(form.split_minutes, c.text);
            EXPECT_EQ(chunk(id).end, 10'000 + c.length);
        }
        // Removing every chunk after each case leaves chunk(id) and day() seeing only the next
        // case's block.
        for (const TimeChunk& left : day())
            ASSERT_TRUE(delete_chunk(store(), left.id));
    }
}

TEST_F(TimelineActions, SplitControlsShowForOneBlockOfAtLeast121Seconds)
{
    // 1120 − 1000 = 120 seconds, one short of what splitting needs; long_one lasts exactly 121.
    std::int64_t short_one = add_chunk(1000, 1120);
    std::int64_t long_one = add_chunk(2000, 2121);
    form.selected_chunks = { short_one };
    EXPECT_FALSE(can_split(picked()));
    form.selected_chunks = { long_one };
    EXPECT_TRUE(can_split(picked()));
    form.selected_chunks = { long_one, short_one };
    // More than one picked block hides the split controls even when one of them could be split.
    EXPECT_FALSE(can_split(picked()));
}

TEST_F(TimelineActions, MeetingClickFillsTheHandEntryForm)
{
    ScopedZone zone("UTC0");
    // The meeting lasts 38,759 − 33,300 = 5,459 seconds, 90 whole minutes and 59 seconds, which
    // the form shows as "90".
    StoredMeeting meeting { .id = 4, .start = 9 * 3600 + 15 * 60, .end = 10 * 3600 + 45 * 60 + 59, .summary = "Standup" };
    // A selection is set first to show that clicking a meeting leaves it alone.
    form.selected_chunks = { 7 };
    click_meeting(meeting, form, status);
    EXPECT_TRUE(form.manual_open);
    EXPECT_EQ(form.manual_title, "Standup");
    EXPECT_EQ(form.manual_from, "09:15");
    EXPECT_EQ(form.manual_minutes, "90");
    EXPECT_EQ(status, "Meeting ready to log. Pick a project and add it.");
    EXPECT_EQ(form.selected_chunks, (std::vector<std::int64_t> { 7 }));

    meeting.end = meeting.start;
    click_meeting(meeting, form, status);
    EXPECT_EQ(form.manual_minutes, "1") << "a meeting shorter than a minute still gives one";
}

TEST_F(TimelineActions, HandEntryRefusesBadInputInOrder)
{
    ScopedZone zone("UTC0");
    struct Case {
        const char* minutes;
        const char* from;
        const char* message;
    };
    // The pairs show the order of checks: a bad start is reported only once minutes parse and lie
    // between 1 and 1440, so "0"/"bad" and "1441"/"bad" give minutes messages. 9223372036854775807
    // is the int64 maximum and parses, failing only the cap; one more no longer parses.
    const Case cases[] = {
        { "45 min", "09:30", "Minutes must be a number." },
        { "4.5", "09:30", "Minutes must be a number." },
        { "", "bad", "Minutes must be a number." },
        { "-", "09:30", "Minutes must be a number." },
        { "0", "bad", "Minutes must be more than zero." },
        { "-5", "09:30", "Minutes must be more than zero." },
        { "30", "9:30pm", "Start time looks like 09:30." },
        { "30", "09.30", "Start time looks like 09:30." },
        { "30", "09:30:00", "Start time looks like 09:30." },
        { "30", "24:00", "Start time looks like 09:30." },
        { "30", "", "Start time looks like 09:30." },
        { "1441", "bad", "Minutes must be at most 1440." },
        { "5000000", "09:30", "Minutes must be at most 1440." },
        { "9223372036854775807", "09:30", "Minutes must be at most 1440." },
        { "9223372036854775808", "09:30", "Minutes must be a number." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.minutes) + " / " + c.from);
        // A fresh form per case, so nothing from the previous case leaks in.
        TimelineForm entry;
        entry.manual_title = "Call";
        entry.manual_from = c.from;
        entry.manual_minutes = c.minutes;
        entry.manual_open = true;
        status.clear();
        submit_manual_entry(store(), {}, year_month_day { 2026y / 12 / 17 }, entry, status);
        EXPECT_EQ(status, c.message);
        // A refused entry keeps the form open with its title, ready to correct.
        EXPECT_TRUE(entry.manual_open);
        EXPECT_EQ(entry.manual_title, "Call");
    }
    EXPECT_TRUE(day().empty());
}

TEST_F(TimelineActions, HandEntryLandsOnTheShownDayWithItsProjectAndTask)
{
    ScopedZone zone("UTC0");
    std::int64_t acme = add_project("Acme", { "Design" });
    std::int64_t other = add_project("Other", { "Review" });
    struct Case {
        const char* title;
        const char* from;
        const char* minutes;
        std::optional<std::int64_t> project, task;
        const char* message;
        const char* stored_title;
        std::int64_t start;
        std::optional<std::int64_t> stored_project, stored_task;
    };
    const std::int64_t day_start = 20'000 * 86'400; // 2024-10-04
    const year_month_day date { sys_days { days { 20'000 } } };
    // " 9:05 " is trimmed and a one-digit hour accepted, starting 32,700 seconds into the day;
    // "23:59" starts 86,340 seconds in; a blank title is stored as "Added by hand"; a task of
    // another project is dropped while Acme stays; project 999 is unlisted, so no project.
    const Case cases[] = {
        { "Call", " 9:05 ", " 45 ", acme, task_id(acme, "Design"), "45m added.", "Call", day_start + 9 * 3600 + 300, acme,
            task_id(acme, "Design") },
        { "   ", "23:59", "90", std::nullopt, std::nullopt, "1h 30m added.", "Added by hand", day_start + 86'340, std::nullopt,
            std::nullopt },
        { "", "00:00", "30", acme, task_id(other, "Review"), "30m added.", "Added by hand", day_start, acme, std::nullopt },
        { "Long", "10:00", "1440", 999, std::nullopt, "24h 00m added.", "Long", day_start + 36'000, std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TimelineForm entry;
        entry.picked_project = c.project;
        entry.picked_task = c.task;
        entry.manual_title = c.title;
        entry.manual_from = c.from;
        entry.manual_minutes = c.minutes;
        entry.manual_open = true;
        // Since TZ is UTC, each stored start is day_start plus the typed clock time in seconds.
        submit_manual_entry(store(), projects(store()), date, entry, status);
        EXPECT_EQ(status, c.message);
        EXPECT_FALSE(entry.manual_open);
        EXPECT_TRUE(entry.manual_title.empty());
        EXPECT_EQ(entry.manual_from, c.from) << "start and minutes stay for the next entry";
        // A one-second range at the expected start finds the entry; any other start returns
        // nothing and fails the size check.
        auto stored = chunks_in_range(store(), c.start, c.start + 1);
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0].kind, ChunkKind::Manual);
        EXPECT_EQ(stored[0].app, "Added by hand");
        EXPECT_EQ(stored[0].title, c.stored_title);
        EXPECT_EQ(stored[0].end - stored[0].start, *parse_whole_number(c.minutes) * 60);
        EXPECT_EQ(stored[0].project_id, c.stored_project);
        EXPECT_EQ(stored[0].task_id, c.stored_task);
        // Deleting each entry keeps the next case's lookup down to a single chunk.
        ASSERT_TRUE(delete_chunk(store(), stored[0].id));
    }
}

TEST_F(TimelineActions, HandEntryRefusesClockTimesTheClocksSkipOrRepeat)
{
    // A POSIX TZ rule with summer time, so the case dates contain a skipped hour in March and a
    // repeated hour in October.
    ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    struct Case {
        year_month_day date;
        const char* from;
        const char* message;
    };
    // 02:30 is refused on both change days while 01:59 and 03:00 are accepted. manual_minutes
    // keeps TimelineForm's default, and each accepted entry reports 30m.
    const Case cases[] = {
        { 2026y / 3 / 29, "02:30", "That time does not exist on this day." },
        { 2026y / 10 / 25, "02:30", "That time does not exist on this day." },
        { 2026y / 3 / 29, "03:00", "30m added." },
        { 2026y / 10 / 25, "03:00", "30m added." },
        { 2026y / 10 / 25, "01:59", "30m added." },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        TimelineForm entry;
        entry.manual_from = c.from;
        entry.manual_open = true;
        submit_manual_entry(store(), {}, c.date, entry, status);
        EXPECT_EQ(status, c.message);
    }
    // These pin the Unix seconds that resolve_local_time gives for 03:00 on both change days; a
    // summer noon has exactly one match.
    EXPECT_EQ(resolve_local_time(2026y / 3 / 29, { 3, 0 }).unix_seconds, 1'774'746'000);
    EXPECT_EQ(resolve_local_time(2026y / 10 / 25, { 3, 0 }).unix_seconds, 1'792'893'600);
    EXPECT_EQ(resolve_local_time(2026y / 7 / 1, { 12, 0 }).match, LocalTimeMatch::Unique);
}

TEST_F(TimelineActions, OpeningTheFormFillsAnEmptyStartOnly)
{
    ScopedZone zone("UTC0");
    // Whitespace only counts as an empty start.
    form.manual_from = "  ";
    // The second argument is a Unix time: 14 × 3600 + 5 × 60 = 50,700 seconds reads 14:05 in UTC.
    toggle_manual_form(form, 14 * 3600 + 5 * 60);
    EXPECT_TRUE(form.manual_open);
    EXPECT_EQ(form.manual_from, "14:05");
    // Closing the form ignores the time passed.
    toggle_manual_form(form, 0);
    EXPECT_FALSE(form.manual_open);
    form.manual_from = "08:00";
    // A start already typed survives reopening the form.
    toggle_manual_form(form, 14 * 3600 + 5 * 60);
    EXPECT_EQ(form.manual_from, "08:00");
}

TEST(TimelineHeader, NavigatesDaysButNeverIntoTheFuture)
{
    TimelineForm form;
    form.selected_chunks = { 1, 2 };
    // day_offset 0 is today, so moving forward from it changes nothing.
    show_next_day(form);
    EXPECT_EQ(form.day_offset, 0);
    EXPECT_EQ(form.selected_chunks.size(), 2u) << "a click that changes nothing keeps the selection";
    show_previous_day(form);
    EXPECT_EQ(form.day_offset, -1);
    EXPECT_TRUE(form.selected_chunks.empty());
    show_previous_day(form);
    form.selected_chunks = { 3 };
    // Today jumps back to offset 0 from −2 in one step.
    show_today(form);
    EXPECT_EQ(form.day_offset, 0);
    EXPECT_EQ(form.selected_chunks, (std::vector<std::int64_t> { 3 })) << "Today keeps the selection";
}

TEST(TimelineHeader, WritesTheDateInEnglish)
{
    EXPECT_EQ(day_heading(2026y / 12 / 17), "Thursday, December 17");
    EXPECT_EQ(day_heading(2026y / 3 / 1), "Sunday, March 1");
}

TEST(TimelinePickers, ListNoChoiceFirstAndMarkTheChosenItem)
{
    std::vector<Project> projects { { 1, "Acme", {}, { { 10, "Design" }, { 11, "Review" } } }, { 2, "Beta", {}, {} } };
    // The no-choice item comes first, so projects start at index 1 and Beta, id 2, sits at index
    // 2.
    auto items = project_picker_items(projects, 2);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "No project");
    EXPECT_FALSE(items[0].chosen);
    EXPECT_TRUE(items[2].chosen);
    EXPECT_EQ(project_picker_text(projects, 2), "Beta");
    EXPECT_EQ(project_picker_text(projects, 9), "No project");
    EXPECT_EQ(task_picker_project(projects, 2), nullptr) << "no task picker for a project without tasks";
    ASSERT_NE(task_picker_project(projects, 1), nullptr);
    // Id 99 is no task of Acme, so the picker falls back to "No task".
    EXPECT_EQ(task_picker_text(projects[0], 11), "Review");
    EXPECT_EQ(task_picker_text(projects[0], 99), "No task");
    // With no task picked, the leading no-choice item is the chosen one.
    EXPECT_TRUE(task_picker_items(projects[0], std::nullopt)[0].chosen);

    TimelineForm form;
    form.picked_project = 1;
    form.picked_task = 10;
    // Changing project clears the task, since a task of the old project cannot stay.
    choose_project(2, form);
    EXPECT_EQ(form.picked_project, 2);
    EXPECT_EQ(form.picked_task, std::nullopt);

    TimeChunk filed;
    filed.project_id = 1;
    filed.task_id = 11;
    // Project and task join with " · "; an unknown task falls back to the project alone, and an
    // unknown project gives no text at all.
    EXPECT_EQ(chunk_project_text(filed, projects), "Acme · Review");
    filed.task_id = 99;
    EXPECT_EQ(chunk_project_text(filed, projects), "Acme");
    filed.project_id = 5;
    EXPECT_EQ(chunk_project_text(filed, projects), std::nullopt);
}

TEST_F(TimelineActions, AWriteTheDatabaseRefusesSaysCouldNotAndChangesNothing)
{
    ScopedZone zone("UTC");
    std::int64_t acme = add_project("Acme");
    std::int64_t first = add_chunk(1000, 4600);
    std::int64_t second = add_chunk(5000, 8600);
    // As a failing disk would: new chunks and meetings are refused, and so is filing the second block, so a
    // "File it" that is not one transaction would leave the first block filed.
    RefusedWrites refused(store(),
        { { "INSERT", "chunk" }, { "INSERT", "cal_event" },
            { "UPDATE OF project_id", "chunk", "OLD.id=" + std::to_string(second) } });
    // Snapshot taken before any action, compared with the day after all three refusals.
    const std::vector<TimeChunk> before = day();
    // rfind at position 0 can only match at the start, so this checks that status begins with the
    // action's prefix followed by the refused write's message.
    auto says = [&](const char* start) { EXPECT_EQ(status.rfind(std::string(start) + "disk says no", 0), 0u) << status; };

    form.picked_project = acme;
    form.manual_title = "Call";
    form.manual_from = "09:30";
    form.manual_open = true;
    // Adding by hand inserts a chunk, which is refused; the form stays open with its title.
    submit_manual_entry(store(), projects(store()), year_month_day { 2026y / 12 / 17 }, form, status);
    says("Could not add the time: ");
    EXPECT_TRUE(form.manual_open);
    EXPECT_EQ(form.manual_title, "Call");

    form.selected_chunks = { first };
    form.split_minutes = "10";
    // The split inserts a chunk for its second part, which is refused, so the selection and typed
    // minutes stay.
    split_block(store(), chunk(first), form, status);
    says("Could not split the time: ");
    EXPECT_EQ(form.selected_chunks, (std::vector<std::int64_t> { first }));
    EXPECT_EQ(form.split_minutes, "10");

    form.selected_chunks = { first, second };
    // On failure the selection stays, ready for another try.
    file_blocks(store(), projects(store()), picked(), form, status);
    says("Could not file the time: ");
    EXPECT_EQ(form.selected_chunks, (std::vector<std::int64_t> { first, second }));

    // The split's shortening and the first filing were rolled back with the refused write.
    const std::vector<TimeChunk> after = day();
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].start, before[i].start);
        EXPECT_EQ(after[i].end, before[i].end);
        EXPECT_EQ(after[i].project_id, std::nullopt);
    }
}
