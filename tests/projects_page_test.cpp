/*
 * Drives the projects page through a headless app, clicking widgets by their ImGui labels and
 * typing into fields, then checks the store and the form state. Labels carry the id of their
 * project or task, so ids are read back from the store after each creation. A frame is drawn after
 * changing the store directly, before widgets are looked up. One test compares the vertical
 * centres of texts and buttons to check the layout.
 */
#include "base/local_time.h"
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/privacy.h"
#include "db/projects.h"
#include "db/records.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/store_support.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace {

// The fixture opens the app on the projects tab through an environment variable, and SetUp checks
// that this took effect before any click.
struct ProjectsPage : HeadlessAppTest {
    ProjectsPage() : HeadlessAppTest({ { "QUILLMARK_TAB", "projects" } }) { }

    void SetUp() override
    {
        // Stops here if the base set-up failed, since app cannot be used then.
        ASSERT_NO_FATAL_FAILURE(HeadlessAppTest::SetUp());
        ASSERT_EQ(app->tab, Tab::Projects);
    }

    bool click(const std::string& label) { return gui.click(*app, label); }

    // The field is clicked first so it has focus when the text is typed; a missing field fails
    // with its label.
    void type_into(const std::string& field, std::string_view text)
    {
        ASSERT_TRUE(click(field)) << field;
        gui.type(*app, text);
    }

    std::optional<Project> project(std::string_view name)
    {
        for (Project& p : projects(app->store))
            if (p.name == name)
                return p;
        return std::nullopt;
    }
};

}

TEST_F(ProjectsPage, CreatesProjectsAndTasksAndDeletesThem)
{
    // In ImGui, "##" hides the rest of the label, so the field is found by its id alone.
    type_into("##new-project", "  Acme  ");
    ASSERT_TRUE(click("add-project"));
    ASSERT_TRUE(project("Acme"));
    EXPECT_TRUE(app->projects_form.new_project_name.empty());
    const std::int64_t acme = project("Acme")->id;

    // A second project with the same name in other letters is not added; a blank name keeps the field.
    type_into("##new-project", "ACME");
    ASSERT_TRUE(click("add-project"));
    EXPECT_EQ(projects(app->store).size(), 1u);
    type_into("##new-project", "   ");
    ASSERT_TRUE(click("add-project"));
    EXPECT_EQ(app->projects_form.new_project_name, "   ");

    // The task field opens for one project; after saving, no project has an open field.
    ASSERT_TRUE(click("add-task-" + std::to_string(acme)));
    type_into("##task-name", "Design");
    ASSERT_TRUE(click("save-task-" + std::to_string(acme)));
    ASSERT_EQ(project("Acme")->tasks.size(), 1u);
    EXPECT_EQ(app->projects_form.new_task_project, std::nullopt);

    const std::int64_t design = project("Acme")->tasks[0].id;
    ASSERT_TRUE(click("delete-task-" + std::to_string(design)));
    EXPECT_TRUE(project("Acme")->tasks.empty());

    ASSERT_TRUE(click("delete-project-" + std::to_string(acme)));
    EXPECT_FALSE(project("Acme"));
}

TEST_F(ProjectsPage, AutoFilingAnOfferedAppFilesItsPastChunks)
{
    ASSERT_TRUE(create_project(app->store, "Acme"));
    const std::int64_t acme = project("Acme")->id;
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        // Three 300-second chunks start one hour into the day, ten minutes apart.
        auto id = insert_captured_chunk(app->store, day.start + 3600 + i * 600, day.start + 3900 + i * 600, "/usr/bin/editor",
            "Editor", "notes.txt", "activity");
        ASSERT_TRUE(id);
        ids.push_back(*id);
    }
    ASSERT_TRUE(set_app_level(app->store, "/usr/bin/editor", "Editor", PrivacyLevel::Full));
    // Drawing a frame makes the card list Editor as an offered app before its button is clicked.
    gui.frame(*app);

    // The trailing 0 selects the first offered app on the card.
    ASSERT_TRUE(click("auto-file-" + std::to_string(acme) + "-0"));
    EXPECT_EQ(app->status, "Editor now files to Acme. 3 past entries filed.");
    for (const TimeChunk& chunk : chunks_in_range(app->store, day.start, day.end))
        EXPECT_EQ(chunk.project_id, acme);
    EXPECT_EQ(project("Acme")->apps, (std::vector<std::string> { "Editor" }));

    ASSERT_TRUE(click("clear-rules-" + std::to_string(acme)));
    EXPECT_TRUE(project("Acme")->apps.empty());
    // A new frame after clearing must not draw the clear button, since nothing is left to clear.
    gui.frame(*app);
    EXPECT_FALSE(gui.find("clear-rules-" + std::to_string(acme)));
}

// A rule keeps filing time after its program's privacy rule is removed, so the card keeps listing it (by the
// only name left to it) with "clear", until it is cleared.
TEST_F(ProjectsPage, ARuleWhoseProgramLostItsPrivacyRuleIsListedUntilCleared)
{
    ASSERT_TRUE(create_project(app->store, "Acme"));
    const std::int64_t acme = project("Acme")->id;
    const std::string clear = "clear-rules-" + std::to_string(acme);
    gui.frame(*app);
    EXPECT_TRUE(gui.find_text("Files nothing automatically yet."));
    EXPECT_FALSE(gui.find(clear));

    ASSERT_TRUE(set_app_level(app->store, "/usr/bin/editor", "Editor", PrivacyLevel::Full));
    ASSERT_TRUE(add_auto_rule(app->store, "/usr/bin/editor", "Editor", acme));
    ASSERT_TRUE(set_app_level(app->store, "/usr/bin/mail", "Mail", PrivacyLevel::Full));
    ASSERT_TRUE(add_auto_rule(app->store, "/usr/bin/mail", "Mail", acme));
    // Both programs lose their privacy rules after getting auto rules, so both rules are listed
    // under the same placeholder name.
    ASSERT_TRUE(delete_app_rule(app->store, "/usr/bin/editor"));
    ASSERT_TRUE(delete_app_rule(app->store, "/usr/bin/mail"));
    gui.frame(*app);
    EXPECT_FALSE(gui.find_text("Files nothing automatically yet."));
    EXPECT_TRUE(gui.find_text("Auto files:"));
    EXPECT_EQ(project("Acme")->apps, (std::vector<std::string> { "(removed app)", "(removed app)" }));
    EXPECT_TRUE(gui.find_text("(removed app)"));

    ASSERT_TRUE(click(clear));
    // Clearing removes every auto_rule row, not only the names shown.
    EXPECT_EQ(query_int(app->store, "SELECT COUNT(*) FROM auto_rule"), 0);
    gui.frame(*app);
    EXPECT_TRUE(gui.find_text("Files nothing automatically yet."));
    EXPECT_FALSE(gui.find(clear));
}

// The texts on a card's rows stand level with the buttons beside them: the name with "Delete", and the captions
// and names of the wrapping rows with their buttons.
TEST_F(ProjectsPage, TextsStandLevelWithTheButtonsBesideThem)
{
    ASSERT_TRUE(create_project(app->store, "Acme"));
    const std::int64_t acme = project("Acme")->id;
    ASSERT_TRUE(add_task(app->store, acme, "Design"));
    const std::int64_t design = tasks_of_project(app->store, acme).at(0).id;
    ASSERT_TRUE(set_app_level(app->store, "/usr/bin/editor", "Editor", PrivacyLevel::Full));
    ASSERT_TRUE(add_auto_rule(app->store, "/usr/bin/editor", "Editor", acme));
    gui.frame(*app);

    struct Case {
        std::string text;
        std::string button;
    };
    const Case cases[] = {
        { "Acme", "delete-project-" + std::to_string(acme) },
        { "Tasks:", "delete-task-" + std::to_string(design) },
        { "Design", "delete-task-" + std::to_string(design) },
        { "Auto files:", "clear-rules-" + std::to_string(acme) },
        { "Editor", "clear-rules-" + std::to_string(acme) },
    };
    // Compares each text's vertical centre with its button's, allowing one pixel.
    auto middle = [](const NotedWidget& noted) { return (noted.min.y + noted.max.y) / 2; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto text = gui.find_text(c.text);
        auto button = gui.find(c.button);
        ASSERT_TRUE(text && button);
        EXPECT_NEAR(middle(*text), middle(*button), 1.0f);
    }
}
