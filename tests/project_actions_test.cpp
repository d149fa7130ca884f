/*
 * Tests the project screen's actions directly against a store, without drawing anything. A fixture
 * keeps one status string and one ProjectsForm across calls, as the screen would pass them, and
 * reads results back through the project and chunk queries. Rows in a loop run in order on the
 * same store, so later rows depend on what earlier rows added.
 */
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/privacy.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/store.h"
#include "screens/project_actions.h"
#include "support/store_fixture.h"
#include "support/support.h"

#include <gtest/gtest.h>

namespace {

class ProjectActions : public StoreTest {
protected:
    // Returns a copy of the first project with this exact name, or nothing.
    std::optional<Project> project(std::string_view name)
    {
        for (Project& p : projects(store())) {
            if (p.name == name)
                return p;
        }
        return std::nullopt;
    }

    std::vector<std::string> project_names()
    {
        std::vector<std::string> names;
        for (const Project& p : projects(store()))
            names.push_back(p.name);
        return names;
    }

    // Looks the chunk up among all chunks from 0 to 1,000,000, a range that covers every time used
    // here. An unknown id gives a default-constructed TimeChunk.
    TimeChunk chunk(std::int64_t id)
    {
        for (const TimeChunk& c : chunks_in_range(store(), 0, 1'000'000)) {
            if (c.id == id)
                return c;
        }
        return {};
    }

    std::string status;
    ProjectsForm form;
};

}

TEST_F(ProjectActions, AddsTrimmedNamesOnceIgnoringCase)
{
    struct Case {
        const char* typed;
        const char* field_after;
        std::vector<std::string> names;
        const char* why;
    };
    // The rows build on each other: "ACME" is a duplicate only because the row before added
    // "Acme", and "beta" is listed after it.
    const Case cases[] = {
        { "   ", "   ", {}, "a blank name adds nothing and keeps the field" },
        { "  Acme  ", "", { "Acme" }, "the name is trimmed and the field emptied" },
        { "ACME", "", { "Acme" }, "a name differing only in case adds nothing, the field still empties" },
        { "beta", "", { "Acme", "beta" }, "projects list in name order" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        form.new_project_name = c.typed;
        add_new_project(store(), form, status);
        EXPECT_EQ(form.new_project_name, c.field_after);
        EXPECT_EQ(project_names(), c.names);
    }
    EXPECT_TRUE(status.empty()) << "adding tells nothing";
}

TEST_F(ProjectActions, OneTaskFieldIsOpenAtATimeAndBlankNamesKeepItOpen)
{
    ASSERT_TRUE(create_project(store(), "Acme"));
    ASSERT_TRUE(create_project(store(), "Beta"));
    const std::int64_t acme = project("Acme")->id;
    const std::int64_t beta = project("Beta")->id;

    // Opening a second project's task field moves the form to that project and drops the
    // half-typed name, so only one task name is pending at a time.
    open_task_field(acme, form);
    form.new_task_name = "half typed";
    open_task_field(beta, form);
    EXPECT_EQ(form.new_task_project, beta);
    EXPECT_TRUE(form.new_task_name.empty());

    // A blank name saves nothing and leaves the field open on the same project; a trimmed name
    // saves and closes it.
    form.new_task_name = "  ";
    save_new_task(store(), beta, form, status);
    EXPECT_EQ(form.new_task_project, beta);
    EXPECT_TRUE(project("Beta")->tasks.empty());

    form.new_task_name = " Review ";
    save_new_task(store(), beta, form, status);
    EXPECT_EQ(form.new_task_project, std::nullopt);
    EXPECT_TRUE(form.new_task_name.empty());
    ASSERT_EQ(project("Beta")->tasks.size(), 1u);
    EXPECT_EQ(project("Beta")->tasks[0].name, "Review");
}

TEST_F(ProjectActions, DeletingTasksAndProjectsLeavesTheTimeUnfiled)
{
    ASSERT_TRUE(create_project(store(), "Acme"));
    std::int64_t acme = project("Acme")->id;
    ASSERT_TRUE(add_task(store(), acme, "Design"));
    std::int64_t design = project("Acme")->tasks[0].id;
    auto id = insert_captured_chunk(store(), 100, 700, "/usr/bin/editor", "Editor", "a.txt", "activity");
    ASSERT_TRUE(id);
    ASSERT_TRUE(file_chunk(store(), *id, acme, design));

    // Removing the task leaves the chunk on its project with no task. Removing the project then
    // clears the chunk's project as well, and neither action sets a status.
    remove_task(store(), design, status);
    EXPECT_EQ(chunk(*id).project_id, acme);
    EXPECT_EQ(chunk(*id).task_id, std::nullopt);

    remove_project(store(), acme, status);
    EXPECT_EQ(project("Acme"), std::nullopt);
    EXPECT_EQ(chunk(*id).project_id, std::nullopt);
    EXPECT_TRUE(status.empty());
}

TEST_F(ProjectActions, AutoFilingAnAppFilesItsPastTimeAndClearingStopsIt)
{
    ASSERT_TRUE(create_project(store(), "Acme"));
    const Project acme = *project("Acme");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        // Three 50-second chunks start at 100, 200 and 300, all from the same program and name.
        auto id = insert_captured_chunk(store(), 100 + i * 100, 150 + i * 100, "/usr/bin/editor", "Editor", "a.txt", "activity");
        ASSERT_TRUE(id);
        ids.push_back(*id);
    }

    // An offered app without a privacy rule of that name does nothing.
    status = "before";
    // status is preset to "before", so an untouched status can be told apart from one that was
    // cleared.
    auto_file_app(store(), acme, "Editor", status);
    EXPECT_EQ(status, "before");
    EXPECT_EQ(chunk(ids[0]).project_id, std::nullopt);

    ASSERT_TRUE(set_app_level(store(), "/usr/bin/editor", "Editor", PrivacyLevel::Full));
    // With a privacy rule named Editor, the offer goes through: it files all three earlier chunks
    // and reports their count.
    auto_file_app(store(), acme, "Editor", status);
    EXPECT_EQ(status, "Editor now files to Acme. 3 past entries filed.");
    for (std::int64_t id : ids)
        EXPECT_EQ(chunk(id).project_id, acme.id);
    EXPECT_EQ(project("Acme")->apps, (std::vector<std::string> { "Editor" }));

    // Clearing removes the app from the project's list but leaves the earlier chunks filed.
    clear_project_rules(store(), acme.id, status);
    EXPECT_TRUE(project("Acme")->apps.empty());
    EXPECT_EQ(chunk(ids[0]).project_id, acme.id) << "past entries stay filed";
}

// Names are compared exactly. "Acme" and "acme" are separate totals, and a name absent from the
// list gives 0.
TEST(ProjectTotals, MatchTheNameByteForByte)
{
    const std::vector<ProjectTotal> totals { { "Acme", 600 }, { "acme", 60 } };
    EXPECT_EQ(project_total(totals, "Acme"), 600);
    EXPECT_EQ(project_total(totals, "acme"), 60);
    EXPECT_EQ(project_total(totals, "ACME"), 0);
}
