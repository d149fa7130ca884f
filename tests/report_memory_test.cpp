/*
 * Checks that ReportMemory, asked with a current time, returns the same project totals, filed time
 * and report rows as a fresh computation over the same store. The fixture generates twenty days on
 * the window's connection and opens a second connection for the recorder's writes. expect_fresh
 * compares all three kinds of result, and the rows in each of four groupings at rounding 1 and 15.
 * The tests mix writes from the recorder, the window and an extra connection with these
 * comparisons. They also change the range or give the memory one-hour parts, so that it has to
 * read again.
 */
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/filed_time.h"
#include "db/kept_listing.h"
#include "db/privacy.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/report_memory.h"
#include "db/reports.h"
#include "db/search.h"
#include "db/store.h"
#include "support/store_support.h"
#include "support/support.h"
#include "testdata/generator.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Every grouping expect_fresh compares; adding a grouping here adds it to every comparison.
constexpr ReportGrouping groupings[]
    = { ReportGrouping::Project, ReportGrouping::Task, ReportGrouping::App, ReportGrouping::Day };

// Twenty generated days ending today, the window's connection and the recorder's.
struct ReportMemoryTest : testing::Test {
    // Members are built in declaration order and destroyed in reverse, so home exists before
    // either store opens and outlives both.
    ScopedHome home;
    // Two separate connections: the window's reads and writes go through this one, and the
    // recorder's through the next.
    std::optional<Store> window = open_store_or_fail();
    std::optional<Store> recorder = open_store_or_fail();
    GeneratedHistory history;
    // Default-built here; some tests replace it with ReportMemory(3600) before the first reading.
    ReportMemory memory;
    // Zero until SetUp sets them; tests may move from and to before calling expect_fresh.
    std::int64_t from { 0 };
    std::int64_t to { 0 };

    void SetUp() override
    {
        ASSERT_TRUE(window && recorder);
        // Twenty days of 200 chunks each give every grouping and rounding plenty of rows to
        // compare.
        auto made = generate_year(*window, GeneratorOptions { .days = 20, .chunks_per_day = 200 });
        ASSERT_TRUE(made) << made.error();
        history = *made;
        // The range starts at the third generated day, so the first two days fall outside it and
        // chunks there must not be counted.
        from = history.days[2].start;
        to = history.days.back().end;
    }

    // What the memory gives, in every grouping and with rounding, against a fresh computation (which gives rows
    // unless everything was erased).
    void expect_fresh(std::int64_t now, const char* after, bool erased = false)
    {
        // Only the kept side takes now; the fresh side reads the store as it is at this moment.
        auto kept_totals = memory.project_totals_at(*window, now, from, to);
        auto fresh_totals = project_totals(*window, from, to);
        // Two empty lists would compare equal and prove nothing, so rows are required unless the
        // caller says everything was erased.
        ASSERT_TRUE(erased || !fresh_totals.empty());
        ASSERT_EQ(kept_totals.size(), fresh_totals.size()) << after;
        for (std::size_t i = 0; i < kept_totals.size(); ++i) {
            EXPECT_EQ(kept_totals[i].name, fresh_totals[i].name) << after;
            EXPECT_EQ(kept_totals[i].seconds, fresh_totals[i].seconds) << after;
        }
        auto kept_filed = memory.filed_time_at(*window, now, from, to);
        auto fresh_filed = filed_time(*window, from, to);
        ASSERT_TRUE(erased || !fresh_filed.empty());
        ASSERT_EQ(kept_filed.size(), fresh_filed.size()) << after;
        for (std::size_t i = 0; i < kept_filed.size(); ++i) {
            EXPECT_EQ(kept_filed[i].project, fresh_filed[i].project) << after;
            EXPECT_EQ(kept_filed[i].task, fresh_filed[i].task) << after;
            EXPECT_EQ(kept_filed[i].seconds, fresh_filed[i].seconds) << after;
        }
        for (ReportGrouping grouping : groupings) {
            // Rounding 15 is checked beside 1, so rounded totals must also match when kept sums
            // change.
            for (std::int64_t rounding : { 1, 15 }) {
                SCOPED_TRACE(testing::Message() << after << ", grouping " << int(grouping) << ", rounding " << rounding);
                auto kept = memory.rows_at(*window, now, from, to, grouping, rounding);
                auto fresh = report_rows(*window, from, to, grouping, rounding);
                ASSERT_TRUE(erased || !fresh.empty());
                ASSERT_EQ(kept.size(), fresh.size());
                for (std::size_t i = 0; i < kept.size(); ++i) {
                    EXPECT_EQ(kept[i].label, fresh[i].label);
                    EXPECT_EQ(kept[i].seconds, fresh[i].seconds);
                }
            }
        }
    }
};

}

TEST_F(ReportMemoryTest, EqualsAFreshComputationAfterWritesOfBothConnectionsAndAnErase)
{
    // now is 43200 seconds, half a day, after the last day's start; it lies inside the range
    // because to is that day's end.
    const std::int64_t last = history.days.back().start;
    std::int64_t now = last + 43200;
    expect_fresh(now, "first reading");

    // The recorder extends a chunk it wrote a moment ago and starts new ones, some unlike any seen.
    auto open = insert_captured_chunk(*recorder, now - 1, now, "/usr/bin/new", "Newcomer", "t", "activity");
    ASSERT_TRUE(open);
    // Filed by the recorder as auto-filing does, right after the insert.
    ASSERT_TRUE(file_chunk(*recorder, *open, history.projects[3].id, std::nullopt));
    expect_fresh(now, "a new chunk");
    // Ninety one-second extensions of the same chunk; every thirtieth is checked, with now moved
    // to the end of the extension.
    for (int second = 1; second <= 90; ++second) {
        ASSERT_TRUE(extend_chunk_from(*recorder, *open, now + second - 1, now + second));
        if (second % 30 == 0)
            expect_fresh(now + second, "the recorder's extensions");
    }
    now += 90;
    ASSERT_TRUE(insert_captured_chunk(*recorder, now - 1, now, "/usr/bin/other", "Other", "t", "idle"));
    ASSERT_TRUE(insert_captured_chunk(*recorder, now, now + 30, "/usr/bin/editor", "Editor", "t", "activity"));
    expect_fresh(now + 30, "more of the recorder");

    // The window files older time, splits and deletes; each of its writes counts everything again.
    std::vector<TimeChunk> day = chunks_in_range(*window, history.days[5].start, history.days[5].end);
    // Three chunks are needed: one to file, one to delete and one to split.
    ASSERT_GE(day.size(), 3u);
    ASSERT_TRUE(file_chunk(*window, day[0].id, history.projects[1].id, history.projects[1].task_ids[0]));
    expect_fresh(now + 30, "filing");
    ASSERT_TRUE(delete_chunk(*window, day[1].id));
    // The split falls at the chunk's midpoint; a chunk shorter than two seconds has no room for
    // it, and the second operand accepts that case.
    ASSERT_TRUE(
        split_chunk(*window, day[2].id, (day[2].start + day[2].end) / 2).value_or(false) || day[2].end - day[2].start < 2);
    // now advances by one second for each check.
    expect_fresh(now + 31, "deleting and splitting");

    ASSERT_TRUE(erase_day(*window, history.days[10].start, history.days[10].end));
    expect_fresh(now + 32, "erasing a day");
    ASSERT_TRUE(erase_everything(*window));
    // After erase_everything the memory must drop what it kept, not keep serving its earlier sums.
    EXPECT_TRUE(memory.rows_at(*window, now + 40, from, to, ReportGrouping::App, 1).empty()) << "after erasing everything";
}

TEST_F(ReportMemoryTest, KeptSumsDayAndSearchFollowEveryEditOfASecondWindow)
{
    // Two windows on one file (the autostarted one and one opened from the menu) while the recorder writes: what
    // the second edits shows in the first's report sums, listed day and search at its next frame, as a fresh
    // computation gives them.
    auto second = open_store_or_fail();
    ASSERT_TRUE(second);
    // Every edit below touches this day, and the frame check lists it and searches it.
    const DayRange shown = history.days[5];
    std::vector<std::int64_t> ledger;
    // Four Ledger chunks of 300 seconds, starting 600, 1200, 1800 and 2400 seconds into the day.
    for (std::int64_t at = shown.start + 600; at < shown.start + 3000; at += 600) {
        auto id = insert_captured_chunk(*window, at, at + 300, "/usr/bin/ledger", "Ledger", "Quarterly ledger", "activity");
        ASSERT_TRUE(id);
        ledger.push_back(*id);
    }
    const std::int64_t project = history.projects[4].id;
    std::int64_t now = history.days.back().start + 43200;
    std::optional<std::int64_t> open;
    // Each call moves now on by one second and extends the open chunk; if there is none, or the
    // extension fails, it starts a new one. Either way, the recorder writes between every edit and
    // the check that follows it.
    auto record = [&] {
        ++now;
        if (!open || !extend_chunk_from(*recorder, *open, now - 1, now))
            open = insert_captured_chunk(*recorder, now - 1, now, "/usr/bin/editor", "Editor", "notes", "activity");
        ASSERT_TRUE(open);
    };
    std::vector<TimeChunk> listed;
    // Besides the memory, it compares the window's listing of the day, refilled into the reused
    // vector, and its "ledger" search. Both are checked against a connection opened just now,
    // which has nothing kept from before.
    auto expect_frame_fresh = [&](const char* after, bool erased) {
        ASSERT_NO_FATAL_FAILURE(expect_fresh(now, after, erased));
        auto fresh = open_store_or_fail();
        ASSERT_TRUE(fresh);
        chunks_in_range_into(*window, shown.start, shown.end, listed);
        ASSERT_NO_FATAL_FAILURE(expect_same_chunks(listed, chunks_in_range(*fresh, shown.start, shown.end))) << "the day";
        ASSERT_NO_FATAL_FAILURE(expect_same_chunks(search_chunks(*window, "ledger", 200), search_chunks(*fresh, "ledger", 200)))
            << "the search";
    };
    struct Edit {
        const char* what;
        std::function<void()> write;
        bool everything_erased { false };
    };
    const Edit edits[] = {
        { "nothing edited", [] {} },
        { "files a chunk", [&] { ASSERT_TRUE(file_chunk(*second, ledger[0], project, history.projects[4].task_ids[0])); } },
        { "unfiles it", [&] { ASSERT_TRUE(file_chunk(*second, ledger[0], std::nullopt, std::nullopt)); } },
        { "splits one", [&] { ASSERT_EQ(split_chunk(*second, ledger[1], shown.start + 1300).value_or(false), true); } },
        { "deletes one", [&] { ASSERT_TRUE(delete_chunk(*second, ledger[2])); } },
        { "adds time by hand",
            [&] {
                ASSERT_TRUE(
                    add_manual_entry(*second, shown.start + 7000, shown.start + 7600, "ledger review", project, std::nullopt));
            } },
        { "an auto-filing rule files the program's past",
            [&] { ASSERT_TRUE(add_auto_rule(*second, "/usr/bin/ledger", "Ledger", project)); } },
        { "deletes the project", [&] { ASSERT_TRUE(delete_project(*second, project)); } },
        { "excludes the program", [&] { ASSERT_EQ(exclude_program(*second, "/usr/bin/ledger", "Ledger").value_or(0), 4u); } },
        { "erases the day", [&] { ASSERT_TRUE(erase_day(*second, shown.start, shown.end)); } },
        { "erases everything", [&] { ASSERT_TRUE(erase_everything(*second)); }, true },
    };
    // The first frame fills the memory before any edit, so each later check shows whether it
    // follows the change.
    ASSERT_NO_FATAL_FAILURE(expect_frame_fresh("the first frame", false));
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        ASSERT_NO_FATAL_FAILURE(edit.write());
        // A recorder write follows each edit; the check must see both.
        ASSERT_NO_FATAL_FAILURE(record());
        ASSERT_NO_FATAL_FAILURE(expect_frame_fresh(edit.what, edit.everything_erased));
    }
}

TEST_F(ReportMemoryTest, AnotherRangeIsReadAgain)
{
    const std::int64_t now = history.days.back().start + 43200;
    // The whole range runs from the third day to the end; the shorter range that follows starts at
    // day fifteen.
    auto whole = memory.rows_at(*window, now, from, to, ReportGrouping::Day, 1);
    from = history.days[15].start;
    expect_fresh(now, "a shorter range");
    // The shorter range must give fewer Day rows, so the memory has not answered from the wider
    // reading.
    EXPECT_GT(whole.size(), memory.rows_at(*window, now, from, to, ReportGrouping::Day, 1).size());
}

TEST_F(ReportMemoryTest, AppsReadInPartsOnConnectionsOfTheirOwnEqualAFreshComputation)
{
    // Parts of an hour: the range's apps are read on every helper thread, each part with its own connection.
    memory = ReportMemory(3600);
    // With one-hour parts, twenty days split into many parts, each read on a helper thread with
    // its own connection.
    const std::int64_t now = history.days.back().start + 43200;
    // A chunk longer than a day that ends after the range, and one that ends in its last part.
    ASSERT_TRUE(insert_captured_chunk(*window, from - 86'400, to + 3 * 86'400, "/usr/bin/long", "Long", "t", "activity"));
    // This chunk starts 100 seconds before the range's end and runs 50 seconds past it, so only
    // its part inside the range may count.
    ASSERT_TRUE(insert_captured_chunk(*window, to - 100, to + 50, "/usr/bin/late", "Late", "t", "activity"));
    expect_fresh(now, "parts of an hour");
    auto open = insert_captured_chunk(*recorder, now - 1, now, "/usr/bin/new", "Newcomer", "t", "activity");
    ASSERT_TRUE(open);
    ASSERT_TRUE(extend_chunk_from(*recorder, *open, now, now + 20));
    expect_fresh(now + 20, "the recorder's writes");
    // A 1800-second range starting an hour into the last day lies inside a single one-hour part.
    from = history.days[19].start + 3600;
    to = from + 1800;
    expect_fresh(now + 20, "a range shorter than a part");
}

TEST_F(ReportMemoryTest, AppPartsCountSettledChunksOnceWhetherOpenOrClosed)
{
    // The recorder's chunks stay open until a batch closes them; read days later they are settled either way.
    ASSERT_TRUE(insert_captured_chunk(*window, from - 86'400, to + 3 * 86'400, "/usr/bin/long", "Long", "t", "activity"));
    ASSERT_TRUE(insert_captured_chunk(*window, to - 100, to + 50, "/usr/bin/late", "Late", "t", "activity"));
    // This chunk, 10 to 70 seconds into the range, sits in the first part; the other two cross the
    // range's end.
    ASSERT_TRUE(insert_captured_chunk(*window, from + 10, from + 70, "/usr/bin/early", "Early", "t", "activity"));
    // Five days after the range ends, all of these chunks are settled.
    const std::int64_t now = to + 5 * 86'400;
    for (bool closed : { false, true }) {
        SCOPED_TRACE(closed ? "closed" : "open");
        if (closed) {
            // Clearing open on every row turns the second pass into the closed case. Its totals
            // must equal those of the first pass, where the chunks were still open.
            ASSERT_TRUE(window->execute("UPDATE chunk SET open=NULL"));
        }
        // A new memory on each pass, so the closed pass reads afresh instead of reusing the open
        // pass's reading.
        memory = ReportMemory(3600);
        expect_fresh(now, "settled chunks of the recorder");
    }
}
