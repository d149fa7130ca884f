/*
 * Tests the name-order helpers and project storage: listing, unique names, deleting projects and
 * tasks, atomic multi-statement writes and auto-filing rules. name_order_less compares lower-cased
 * bytes and then length, and sort_by_name_order sorts stably by it. projects() lists projects and
 * their tasks in that order. Deleting a project unfiles its chunks and removes its tasks and auto
 * rules. add_auto_rule refiles a program's past captured chunks, and its newly captured chunks are
 * filed as they arrive.
 */
#include "base/name_order.h"
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/privacy.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "support/store_fixture.h"
#include "support/store_support.h"

#include <sqlite3.h>

namespace {

std::vector<std::string> names_of(const std::vector<Task>& tasks)
{
    std::vector<std::string> names;
    for (const Task& task : tasks)
        names.push_back(task.name);
    return names;
}

std::int64_t count_rows(Store& store, std::string_view sql)
{
    Statement& query = store.prepared(sql);
    // -1 when the query returns no row; reset lets the statement run again on the next call.
    std::int64_t count = query.step() ? query.column_int(0) : -1;
    query.reset();
    return count;
}

}

TEST(NameOrder, ComparesLowerCasedBytesThenLength)
{
    struct Case {
        const char* a;
        const char* b;
        bool less;
        const char* why;
    };
    // Each case gives the expected result of a < b; names equal once lower-cased give false both
    // ways, as a strict ordering must.
    const Case cases[] = {
        { "alp", "Alpha", true, "a prefix comes first" },
        { "Alpha", "beta", true, "case is ignored" },
        { "beta", "Alpha", false, "case is ignored the other way" },
        { "zebra", "\xC3\x89tude", true, "lower-cased UTF-8 bytes of É are above z" },
        { "a", "A", false, "equal once lower-cased" },
        { "A", "a", false, "equal once lower-cased, either way" },
        { "", "a", true, "the empty name first" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // SCOPED_TRACE adds the case's reason to any failure inside this iteration.
        EXPECT_EQ(name_order_less(c.a, c.b), c.less) << c.a << " < " << c.b;
    }
}

TEST(NameOrder, SortIsStableForNamesEqualIgnoringCase)
{
    // The last two names differ in their second byte and are not folded together by lower-casing,
    // so they stay distinct.
    std::vector<std::pair<std::string, int>> items { { "b", 1 }, { "a", 2 }, { "A", 3 }, { "a", 4 }, { "\xC3\x89", 5 },
        { "\xC3\xA9", 6 } };
    sort_by_name_order(items, [](const auto& item) -> std::string_view { return item.first; });
    std::vector<int> order;
    for (const auto& item : items)
        order.push_back(item.second);
    // a, A and a (2, 3, 4) compare equal and keep their input order, and b follows. The two-byte
    // names come last, 0x89 before 0xA9.
    EXPECT_EQ(order, (std::vector<int> { 2, 3, 4, 1, 5, 6 }));
}

using Projects = StoreTest;

TEST_F(Projects, ListInNameOrderWithTasksInNameOrder)
{
    // The first non-ASCII name is split into two literals because a hex escape followed by c would
    // be read as one longer escape.
    for (const char* name : { "zeta",
             "\xC3\x89"
             "cole",
             "Alpha", "beta" })
        ASSERT_TRUE(create_project(store(), name));
    std::int64_t alpha = project_id("Alpha");
    for (const char* name : { "beta", "Alpha", "alp", "\xC3\x89t\xC3\xA9", "z", "a", "A" })
        ASSERT_TRUE(add_task(store(), alpha, name));

    auto projects = ::projects(store());
    std::vector<std::string> names;
    for (const Project& project : projects)
        names.push_back(project.name);
    // The non-ASCII name sorts last, since its first byte is above every ASCII letter.
    EXPECT_EQ(names,
        (std::vector<std::string> { "Alpha", "beta", "zeta",
            "\xC3\x89"
            "cole" }));
    // "a" and "A" keep the order the table returned them in.
    EXPECT_EQ(
        names_of(projects[0].tasks), (std::vector<std::string> { "a", "A", "alp", "Alpha", "beta", "z", "\xC3\x89t\xC3\xA9" }));
    // beta has no tasks, which gives an empty vector rather than no entry.
    EXPECT_TRUE(projects[1].tasks.empty());
}

TEST_F(Projects, NamesAreUniqueIgnoringCaseAndStoredEncrypted)
{
    // The second create succeeds but adds no row; the first spelling is the one kept.
    ASSERT_TRUE(create_project(store(), "ACME"));
    ASSERT_TRUE(create_project(store(), "Acme"));
    auto projects = ::projects(store());
    ASSERT_EQ(projects.size(), 1u);
    EXPECT_EQ(projects[0].name, "ACME");
    // The project name must not appear as plain bytes in the database file or its WAL.
    EXPECT_EQ(read_file(database_path()).find("ACME"), std::string::npos);
    EXPECT_EQ(read_file(database_path().string() + "-wal").find("ACME"), std::string::npos);
}

TEST_F(Projects, DeletingAProjectRemovesItsTasksRulesAndFiling)
{
    std::int64_t acme = project_id("Acme");
    std::int64_t other = project_id("Other");
    ASSERT_TRUE(add_task(store(), acme, "Design"));
    ASSERT_TRUE(add_task(store(), other, "Keep"));
    std::int64_t task = tasks_of_project(store(), acme).at(0).id;
    std::int64_t filed = add_chunk(100, 200);
    std::int64_t elsewhere = add_chunk(200, 300, "activity", "Mail", "inbox", "/usr/bin/mail");
    ASSERT_TRUE(file_chunk(store(), filed, acme, task));
    ASSERT_TRUE(file_chunk(store(), elsewhere, other, std::nullopt));
    ASSERT_TRUE(add_auto_rule(store(), "/usr/bin/editor", "Editor", acme));

    ASSERT_TRUE(delete_project(store(), acme));

    // The chunk at 100 comes first; it loses both project and task, while the Mail chunk stays on
    // Other.
    auto chunks = chunks_in_range(store(), 0, 1000);
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].project_id, std::nullopt);
    EXPECT_EQ(chunks[0].task_id, std::nullopt);
    EXPECT_EQ(chunks[1].project_id, other);
    // Only Other's task remains.
    EXPECT_EQ(count_rows(store(), "SELECT COUNT(*) FROM task"), 1);
    EXPECT_EQ(count_rows(store(), "SELECT COUNT(*) FROM auto_rule"), 0);
    // The privacy rule that auto-filing made stays.
    EXPECT_EQ(app_level(store(), "/usr/bin/editor"), PrivacyLevel::Full);
    ASSERT_EQ(projects(store()).size(), 1u);
}

TEST_F(Projects, DeletingATaskKeepsItsChunksOnTheProject)
{
    std::int64_t acme = project_id("Acme");
    ASSERT_TRUE(add_task(store(), acme, "Design"));
    std::int64_t task = tasks_of_project(store(), acme).at(0).id;
    std::int64_t chunk = add_chunk(100, 200);
    ASSERT_TRUE(file_chunk(store(), chunk, acme, task));
    ASSERT_TRUE(delete_task(store(), task));
    auto chunks = chunks_in_range(store(), 0, 1000);
    EXPECT_EQ(chunks.at(0).project_id, acme);
    EXPECT_EQ(chunks.at(0).task_id, std::nullopt);
    EXPECT_TRUE(tasks_of_project(store(), acme).empty());
}

TEST_F(Projects, AMultiStatementWriteThatFailsChangesNothing)
{
    std::int64_t acme = project_id("Acme");
    ASSERT_TRUE(add_task(store(), acme, "Design"));
    std::int64_t chunk = add_chunk(100, 200);
    ASSERT_TRUE(file_chunk(store(), chunk, acme, std::nullopt));
    // The last of the four statements fails.
    RefusedWrites refused(store(), { { "DELETE", "project" } });
    auto deleted = delete_project(store(), acme);
    ASSERT_FALSE(deleted);
    EXPECT_NE(deleted.error().find("disk says no"), std::string::npos);
    // The chunk is still filed and the task still present, so the earlier statements of the delete
    // were undone.
    EXPECT_EQ(chunks_in_range(store(), 0, 1000).at(0).project_id, acme);
    EXPECT_EQ(tasks_of_project(store(), acme).size(), 1u);
}

TEST_F(Projects, AutoFilingRefilesPastCapturedChunksOfEveryDay)
{
    std::int64_t acme = project_id("Acme");
    std::int64_t other = project_id("Other");
    ASSERT_TRUE(add_task(store(), other, "Old task"));
    std::int64_t old_task = tasks_of_project(store(), other).at(0).id;
    constexpr std::int64_t day = 86'400;
    std::vector<std::int64_t> ids;
    // The exe paths alternate in case, and the rule still matches all 40.
    for (int i = 0; i < 40; ++i)
        ids.push_back(
            add_chunk(i * day, i * day + 60, "activity", "Editor", "file", i % 2 ? "/usr/bin/editor" : "/USR/BIN/EDITOR"));
    // The first 10 are filed beforehand to Other with a task, to show that refiling overrides an
    // existing project.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(file_chunk(store(), ids[i], other, old_task));
    // Idle, manual and other-program chunks are added so the check below can show they are not
    // refiled.
    add_chunk(50 * day, 50 * day + 60, "idle", "", "", "");
    EXPECT_TRUE(add_manual_entry(store(), 51 * day, 51 * day + 60, "by hand", std::nullopt, std::nullopt));
    add_chunk(52 * day, 52 * day + 60, "activity", "Mail", "inbox", "/usr/bin/mail");

    auto refiled = add_auto_rule(store(), "/usr/bin/editor", "Editor", acme);
    ASSERT_TRUE(refiled);
    // 40: every Editor chunk, including the ten already filed elsewhere.
    EXPECT_EQ(*refiled, 40u);
    for (const TimeChunk& chunk : chunks_in_range(store(), 0, 60 * day)) {
        if (chunk.app == "Editor") {
            EXPECT_EQ(chunk.project_id, acme);
            // Chunks that had Old task keep that task id even though they are now on Acme.
            bool was_other = std::find(ids.begin(), ids.begin() + 10, chunk.id) != ids.begin() + 10;
            EXPECT_EQ(chunk.task_id, was_other ? std::optional<std::int64_t>(old_task) : std::nullopt);
        } else {
            EXPECT_EQ(chunk.project_id, std::nullopt) << chunk_kind_text(chunk.kind) << " " << chunk.app;
        }
    }
    // Again: no second rule, the same count.
    EXPECT_EQ(add_auto_rule(store(), "/usr/bin/editor", "Editor", acme).value_or(0), 40u);
    EXPECT_EQ(count_rows(store(), "SELECT COUNT(*) FROM auto_rule"), 1);
    EXPECT_EQ(projects(store()).at(0).apps, (std::vector<std::string> { "Editor" }));

    // New captured time of the program is filed at once.
    std::int64_t fresh = add_chunk(70 * day, 70 * day + 5);
    EXPECT_EQ(chunks_in_range(store(), 70 * day, 71 * day).at(0).id, fresh);
    EXPECT_EQ(chunks_in_range(store(), 70 * day, 71 * day).at(0).project_id, acme);
}

TEST_F(Projects, AutoFilingKeepsAnExistingPrivacyRule)
{
    std::int64_t acme = project_id("Acme");
    ASSERT_TRUE(set_app_level(store(), "/usr/bin/secret", "Secret", PrivacyLevel::Never));
    // The existing Never level and its app name Secret are kept; the name passed with the auto
    // rule is not used.
    ASSERT_TRUE(add_auto_rule(store(), "/usr/bin/secret", "Other name", acme));
    EXPECT_EQ(app_level(store(), "/usr/bin/secret"), PrivacyLevel::Never);
    EXPECT_EQ(projects(store()).at(0).apps, (std::vector<std::string> { "Secret" }));

    // Without its privacy rule the program still auto-files, listed as a removed app: its name went with the rule.
    ASSERT_TRUE(delete_app_rule(store(), "/usr/bin/secret"));
    EXPECT_EQ(projects(store()).at(0).apps, (std::vector<std::string> { "(removed app)" }));
    add_chunk(10, 20, "activity", "Secret", "x", "/usr/bin/secret");
    EXPECT_EQ(chunks_in_range(store(), 0, 100).at(0).project_id, acme);

    // Clearing the rules leaves chunks already filed on the project where they are.
    ASSERT_TRUE(clear_auto_rules(store(), acme));
    EXPECT_EQ(count_rows(store(), "SELECT COUNT(*) FROM auto_rule"), 0);
    EXPECT_EQ(chunks_in_range(store(), 0, 100).at(0).project_id, acme);
}
