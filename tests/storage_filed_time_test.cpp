/*
 * Tests filed_time, which reports the seconds of filed chunk time per project and task inside a
 * time range. The fixture's filed helper adds a chunk and files it in one step. expect_rows
 * compares the returned rows, in order, with expected project, task and seconds triples. The cases
 * cover clipping at the range edges, the order of rows and which chunks are left out. They end
 * with a check against chunk-by-chunk sums taken with a direct SQL query over a generated history.
 */
#include "db/chunk_writes.h"
#include "db/filed_time.h"
#include "db/projects.h"
#include "db/records.h"
#include "support/store_fixture.h"
#include "testdata/generator.h"

#include <map>

class FiledTime : public StoreTest {
protected:
    // A captured chunk filed to the project (and task).
    void filed(std::int64_t start, std::int64_t end, std::int64_t project, std::optional<std::int64_t> task = std::nullopt,
        std::string_view kind = "activity")
    {
        // A fatal assertion inside a helper returns only from the helper, so the test keeps
        // running and a failed filing shows up later as a wrong total.
        ASSERT_TRUE(file_chunk(store(), add_chunk(start, end, kind), project, task));
    }
};

// One expected report row; an empty task string is time filed to the project with no task.
struct Expected {
    std::string project;
    std::string task;
    std::int64_t seconds;
};

static void expect_rows(const std::vector<FiledTimeRow>& rows, const std::vector<Expected>& expected)
{
    // The sizes are asserted first, so the indexed loop never reads past either vector; rows must
    // arrive in exactly the expected order.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Streaming i tags each failure with the index of the row that differs.
        EXPECT_EQ(rows[i].project, expected[i].project) << i;
        EXPECT_EQ(rows[i].task, expected[i].task) << i;
        EXPECT_EQ(rows[i].seconds, expected[i].seconds) << i;
    }
}

TEST_F(FiledTime, ClipsToTheRangeAndSumsPerProjectAndTask)
{
    std::int64_t a = project_id("A");
    std::int64_t t = task_id(a, "T");
    filed(9'000, 10'200, a, t); // 09:50 to 10:20 against a range from 10:00: 200 s inside
    filed(10'300, 10'400, a, t);
    filed(10'400, 10'700, a);
    filed(9'500, 10'000, a); // ends exactly at the start
    filed(20'000, 20'100, a); // starts exactly at the end
    filed(12'000, 11'000, a); // ends before it starts
    // Task T gets 200 s from the clipped chunk plus 100 s, which is 300. The no-task row gets 300
    // s from 10400 to 10700. The chunks touching either edge add 0, and the inverted chunk adds
    // nothing rather than a negative amount. At equal totals within A, the empty task sorts before
    // T.
    expect_rows(filed_time(store(), 10'000, 20'000), { { "A", "", 300 }, { "A", "T", 300 } });
    // An empty range and a reversed range both give no rows.
    EXPECT_TRUE(filed_time(store(), 20'000, 20'000).empty());
    EXPECT_TRUE(filed_time(store(), 20'000, 10'000).empty());
}

TEST_F(FiledTime, OrdersByTotalThenProjectBytes)
{
    std::int64_t b = project_id("B");
    std::int64_t a = project_id("A");
    std::int64_t c = project_id("C");
    std::int64_t ab = project_id("Ab");
    std::int64_t lower_a = project_id("a2");
    filed(0, 200, b);
    filed(200, 400, a);
    filed(400, 700, c);
    filed(700, 900, ab);
    filed(900, 1100, lower_a);
    // C leads with 300 s. The four 200 s projects follow in byte order, so the upper-case A, Ab
    // and B precede the lower-case a2, and A precedes Ab as its prefix.
    expect_rows(filed_time(store(), 0, 2000),
        { { "C", "", 300 }, { "A", "", 200 }, { "Ab", "", 200 }, { "B", "", 200 }, { "a2", "", 200 } });
}

TEST_F(FiledTime, LeavesOutUnfiledIdleDeletedProjectsAndKeepsTimeOfDeletedTasks)
{
    std::int64_t a = project_id("A");
    std::int64_t gone = project_id("Gone");
    std::int64_t t = task_id(a, "Old name");
    filed(0, 100, a, t);
    filed(100, 200, gone);
    filed(200, 300, a, std::nullopt, "idle");
    filed(300, 400, a, std::nullopt, "untracked");
    add_chunk(400, 500);
    EXPECT_TRUE(add_manual_entry(store(), 500, 560, "by hand", a, t));
    ASSERT_TRUE(delete_project(store(), gone));
    ASSERT_TRUE(store().execute("UPDATE task SET name='" + store().encrypt_field("New name").value() + "'"));
    // Only A with its task shows: 100 s of chunk plus the 60 s manual entry is 160. Gone, idle,
    // untracked and the unfiled chunk add nothing, and the task's current name is what the report
    // shows.
    expect_rows(filed_time(store(), 0, 1000), { { "A", "New name", 160 } });
    ASSERT_TRUE(delete_task(store(), t));
    // With the task deleted, its 160 s stays on the project under the empty task.
    expect_rows(filed_time(store(), 0, 1000), { { "A", "", 160 } });
    // A task id that names no task at all reads as no task.
    ASSERT_TRUE(file_chunk(store(), add_chunk(600, 610), a, 999));
    // The extra 10 s from 600 to 610 joins the no-task row, giving 170.
    expect_rows(filed_time(store(), 0, 1000), { { "A", "", 170 } });
}

// The totals, summed the plain way: every filed chunk of the range stepped through one by one.
static std::map<std::pair<std::string, std::string>, std::int64_t> summed_chunk_by_chunk(
    Store& store, std::int64_t start, std::int64_t end)
{
    // Keyed by the decrypted (project, task) pair, the same key the report rows carry.
    std::map<std::pair<std::string, std::string>, std::int64_t> totals;
    // The inner join drops chunks whose project row is missing. The left join turns a missing task
    // into an empty name, and only activity and manual chunks with a strict overlap are read.
    Statement& rows = store.prepared("SELECT c.start_ts,c.end_ts,p.name,COALESCE(t.name,'') FROM chunk c\n"
                                     "JOIN project p ON p.id=c.project_id LEFT JOIN task t ON t.id=c.task_id\n"
                                     "WHERE c.kind IN ('activity','manual') AND c.end_ts > ?1 AND c.start_ts < ?2");
    rows.bind(1, start);
    rows.bind(2, end);
    while (rows.step()) {
        std::string project = store.decrypt_field(rows.column_text(2));
        // The clipped length, e.g. chunk 9000 to 10200 in range 10000 to 20000 gives
        // min(10200,20000) - max(9000,10000) = 200; the check below skips anything not positive.
        std::int64_t overlap = std::min(rows.column_int(1), end) - std::max(rows.column_int(0), start);
        if (!project.empty() && overlap > 0)
            totals[{ project, store.decrypt_field(rows.column_text(3)) }] += overlap;
    }
    // reset returns the statement to its start so a later call can bind and step it again.
    rows.reset();
    return totals;
}

TEST_F(FiledTime, GeneratedHistoryGivesTheChunkByChunkTotalsInEveryRange)
{
    // 40 days of 300 chunks each gives enough rows to cover both older and recent ranges.
    GeneratorOptions options;
    options.days = 40;
    options.chunks_per_day = 300;
    auto history = generate_year(store(), options);
    ASSERT_TRUE(history) << history.error();
    const auto& days = history->days;
    // Recent and older ranges read differently; both must give the same sums.
    const std::pair<std::int64_t, std::int64_t> ranges[] = {
        { days.back().start, days.back().end },
        { days[days.size() - 30].start, days.back().end },
        { days[2].start + 3600, days[5].start + 7200 },
        { days.front().start - 86'400, days.back().end + 86'400 },
    };
    // The ranges are the last day, the last 30 days, a span from an hour into day 2 to two hours
    // into day 5, and one reaching a day past both ends.
    for (const auto& [start, end] : ranges) {
        auto expected = summed_chunk_by_chunk(store(), start, end);
        std::vector<FiledTimeRow> rows = filed_time(store(), start, end);
        // A non-empty result makes sure each range really exercises the sums.
        ASSERT_FALSE(rows.empty());
        ASSERT_EQ(rows.size(), expected.size());
        // operator[] on a key absent from the plain sums yields 0, so an extra report row fails on
        // its seconds.
        for (const FiledTimeRow& row : rows)
            EXPECT_EQ(row.seconds, (expected[{ row.project, row.task }])) << row.project << " / " << row.task;
    }
}
