#include "db/chunk_writes.h"
#include "db/filed_time.h"
#include "db/projects.h"
#include "db/records.h"
#include "support/store_fixture.h"

class FiledTime : public StoreTest {
protected:
    // A captured chunk filed to the project (and task).
    void filed(std::int64_t start, std::int64_t end, std::int64_t project, std::optional<std::int64_t> task = std::nullopt,
        std::string_view kind = "activity")
    {
        ASSERT_TRUE(file_chunk(store(), add_chunk(start, end, kind), project, task));
    }
};

struct Expected {
    std::string project;
    std::string task;
    std::int64_t seconds;
};

static void expect_rows(const std::vector<FiledTimeRow>& rows, const std::vector<Expected>& expected)
{
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].project, expected[i].project) << i;
        EXPECT_EQ(rows[i].task, expected[i].task) << i;
        EXPECT_EQ(rows[i].seconds, expected[i].seconds) << i;
    }
}

TEST_F(FiledTime, ClipsToTheRangeAndSumsPerProjectAndTask)
{
    std::int64_t a = project_id("A");
    std::int64_t t = task_id(a, "T");
    filed(9'000, 10'200, a, t);      // 09:50 to 10:20 against a range from 10:00: 200 s inside
    filed(10'300, 10'400, a, t);
    filed(10'400, 10'700, a);
    filed(9'500, 10'000, a);          // ends exactly at the start
    filed(20'000, 20'100, a);         // starts exactly at the end
    filed(12'000, 11'000, a);         // ends before it starts
    expect_rows(filed_time(store(), 10'000, 20'000), { { "A", "", 300 }, { "A", "T", 300 } });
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
    expect_rows(filed_time(store(), 0, 2000), { { "C", "", 300 }, { "A", "", 200 }, { "Ab", "", 200 }, { "B", "", 200 }, { "a2", "", 200 } });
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
    add_manual_entry(store(), 500, 560, "by hand", a, t);
    ASSERT_TRUE(delete_project(store(), gone));
    ASSERT_TRUE(store().execute("UPDATE task SET name='" + store().encrypt_field("New name") + "'"));
    expect_rows(filed_time(store(), 0, 1000), { { "A", "New name", 160 } });
    ASSERT_TRUE(delete_task(store(), t));
    expect_rows(filed_time(store(), 0, 1000), { { "A", "", 160 } });
    // A task id that names no task at all reads as no task.
    ASSERT_TRUE(file_chunk(store(), add_chunk(600, 610), a, 999));
    expect_rows(filed_time(store(), 0, 1000), { { "A", "", 170 } });
}
