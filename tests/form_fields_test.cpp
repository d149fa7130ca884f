// Typing into the one-line fields of the pages' forms, through the headless window driver: Enter in a field does
// what the form's button does, and a field that a button opens takes the keyboard, so text typed right after the
// click lands in it.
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

#include <algorithm>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>

using namespace std::chrono_literals;

namespace {

struct FormFields : HeadlessAppTest {
    FormFields() : HeadlessAppTest({ { "QUILLMARK_TAB", std::nullopt }, no_session_bus }) { }

    void show(Tab tab)
    {
        app->tab = tab;
        gui.frame(*app);
        gui.frame(*app);
    }

    std::int64_t project(std::string_view name) { return project_id_named(app->store, name); }

    std::optional<Project> find_project(std::string_view name)
    {
        for (Project& p : projects(app->store))
            if (p.name == name)
                return p;
        return std::nullopt;
    }

    std::vector<TimeChunk> day_chunks() { return chunks_in_range(app->store, day.start, day.end); }

    // One key a frame, as the window takes a burst of typing from its queue.
    void type_keys(std::string_view text)
    {
        for (char c : text)
            gui.type(*app, std::string(1, c));
    }

    // Clicks into the field, replaces its text with the typed one and presses Enter: no button is touched.
    void type_and_enter(const std::string& field, std::string_view text)
    {
        ASSERT_TRUE(gui.click(*app, field)) << field;
        gui.press_shortcut(*app, ImGuiKey_A);
        gui.type(*app, text);
        gui.press_key(*app, ImGuiKey_Enter);
        gui.frame(*app);
    }
};

}

TEST_F(FormFields, EnterInAFieldDoesWhatItsButtonDoes)
{
    const std::filesystem::path ics = home.path() / "standup.ics";
    std::ofstream(ics) << "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:standup@example.org\r\nSUMMARY:Standup\r\n"
                          "DTSTART:20261215T090000Z\r\nDTEND:20261215T091500Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    struct Case {
        const char* field;
        Tab tab;
        std::function<void(FormFields&)> open; // brings the field on screen
        std::string typed;
        std::function<void(FormFields&)> check; // what the button would have added
    };
    const auto nothing = [](FormFields&) {};
    const Case cases[] = {
        { "##new-project", Tab::Projects, nothing, "Acme", [](FormFields& t) { EXPECT_TRUE(t.find_project("Acme")); } },
        { "##task-name", Tab::Projects,
            [](FormFields& t) {
                const std::int64_t id = t.project("Brightwell");
                t.gui.frame(*t.app);
                ASSERT_TRUE(t.gui.click(*t.app, "add-task-" + std::to_string(id)));
            },
            "Design",
            [](FormFields& t) {
                ASSERT_TRUE(t.find_project("Brightwell"));
                ASSERT_EQ(t.find_project("Brightwell")->tasks.size(), 1u);
                EXPECT_EQ(t.find_project("Brightwell")->tasks[0].name, "Design");
                EXPECT_EQ(t.app->projects_form.new_task_project, std::nullopt) << "the field closes as after Save";
            } },
        { "##split-minutes", Tab::Timeline,
            [](FormFields& t) {
                auto id = insert_captured_chunk(t.app->store, t.day.start + 9 * 3600, t.day.start + 9 * 3600 + 600,
                    "/usr/bin/editor", "Editor", "x", "activity");
                ASSERT_TRUE(id);
                t.gui.frame(*t.app);
                ASSERT_TRUE(t.gui.click(*t.app, "chunk " + std::to_string(*id)));
            },
            "4",
            [](FormFields& t) {
                EXPECT_EQ(t.app->status, "Split.");
                EXPECT_EQ(t.day_chunks().size(), 2u);
            } },
        { "##manual-title", Tab::Timeline,
            [](FormFields& t) {
                t.app->timeline_form.manual_from = "10:00";
                t.app->timeline_form.manual_minutes = "45";
                ASSERT_TRUE(t.gui.click(*t.app, "Add time by hand"));
            },
            "Whiteboard",
            [](FormFields& t) {
                EXPECT_EQ(t.app->status, "45m added.");
                EXPECT_FALSE(t.app->timeline_form.manual_open);
                EXPECT_TRUE(std::ranges::any_of(t.day_chunks(), [](const TimeChunk& c) { return c.title == "Whiteboard"; }));
            } },
        { "##manual-from", Tab::Timeline,
            [](FormFields& t) {
                t.app->timeline_form.manual_title = "Call";
                ASSERT_TRUE(t.gui.click(*t.app, "Add time by hand"));
            },
            "11:00", [](FormFields& t) { EXPECT_EQ(t.app->status, "45m added."); } },
        { "##manual-minutes", Tab::Timeline, [](FormFields& t) { ASSERT_TRUE(t.gui.click(*t.app, "Add time by hand")); }, "5000",
            [](FormFields& t) {
                EXPECT_EQ(t.app->status, "Minutes must be at most 1440.") << "Enter runs the same checks";
                EXPECT_TRUE(t.app->timeline_form.manual_open);
            } },
        { "##ics-path", Tab::Calendar,
            [](FormFields& t) {
                // The sources card takes its final height once the desktop's calendars are listed, moving the field.
                ASSERT_TRUE(poll_until(10s, [&] {
                    t.gui.frame(*t.app);
                    return t.app->desktop_calendars.has_value();
                }));
                t.gui.frame(*t.app);
            },
            ics.string(), [](FormFields& t) { EXPECT_EQ(t.app->status, "1 meetings imported (0 already there)."); } },
        { "##rule-program", Tab::Privacy, nothing, "/usr/bin/editor",
            [](FormFields& t) {
                EXPECT_EQ(t.app->status, "editor excluded. 2 existing entries erased.");
                EXPECT_EQ(app_rules(t.app->store).size(), 1u);
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        show(c.tab);
        c.open(*this);
        gui.frame(*app);
        type_and_enter(c.field, c.typed);
        c.check(*this);
    }
}

// Text typed right after the click goes into the field the button opened, without a click into it.
TEST_F(FormFields, AFieldAButtonOpensTakesTheKeyboardAtOnce)
{
    show(Tab::Projects);
    const std::int64_t acme = project("Acme");
    gui.frame(*app);
    ASSERT_TRUE(gui.click(*app, "add-task-" + std::to_string(acme)));
    type_keys("Design");
    EXPECT_EQ(app->projects_form.new_task_name, "Design");
    gui.press_key(*app, ImGuiKey_Enter);
    ASSERT_TRUE(find_project("Acme"));
    EXPECT_EQ(find_project("Acme")->tasks.size(), 1u);

    show(Tab::Timeline);
    ASSERT_TRUE(gui.click(*app, "Add time by hand"));
    type_keys("Call with Ana");
    EXPECT_EQ(app->timeline_form.manual_title, "Call with Ana");

    // Clicking into another field first leaves the keyboard there.
    ASSERT_TRUE(gui.click(*app, "Cancel"));
    ASSERT_TRUE(gui.click(*app, "Add time by hand"));
    ASSERT_TRUE(gui.click(*app, "##manual-minutes"));
    gui.press_shortcut(*app, ImGuiKey_A);
    type_keys("15");
    EXPECT_EQ(app->timeline_form.manual_minutes, "15");
    EXPECT_EQ(app->timeline_form.manual_title, "Call with Ana");
}
