// What a user sees of the pages' layout, through the headless window driver: labels beside fields stand on the
// fields' text line, and the pages that do not scroll fit the smallest window.
#include "base/local_time.h"
#include "db/chunk_writes.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/store.h"
#include "screens/appearance_actions.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/support.h"
#include "theme/fonts.h"

#include <functional>
#include <gtest/gtest.h>
#include <imgui.h>

namespace {

struct GuiLayout : HeadlessAppTest {
    // No bus, for the Settings tab's calendar card.
    GuiLayout() : HeadlessAppTest({ { "QUILLMARK_TAB", std::nullopt }, no_session_bus }) { }

    void show(Tab tab)
    {
        app->tab = tab;
        gui.frame(*app);
        gui.frame(*app);
    }

    // The window at its smallest size.
    void smallest_window()
    {
        ImGui::SetCurrentContext(gui.context());
        ImGui::GetIO().DisplaySize = ImVec2(980, 640);
    }

    std::int64_t record(std::int64_t start, std::int64_t seconds, std::string_view app_name)
    {
        auto id = insert_captured_chunk(app->store, start, start + seconds, "/usr/bin/x", app_name, "", "activity");
        EXPECT_TRUE(id);
        return id.value_or(0);
    }

    // Every text and widget the page drew lies between the search bar and the footer, clear of the central
    // panel's margin; the page's own fixed texts are all among them.
    void expect_all_on_page(const std::vector<std::string>& texts)
    {
        const float top = 98 + 16, bottom = ImGui::GetIO().DisplaySize.y - 28 - 16;
        for (const std::string& text : texts) {
            auto found = gui.find(text);
            ASSERT_TRUE(found) << text;
            EXPECT_GE(found->min.y, top) << text;
            EXPECT_LE(found->max.y, bottom) << text;
        }
    }
};

// Where the text inside a frame stands, and where a label's text stands: their baselines.
float frame_baseline(const NotedWidget& frame)
{
    return frame.min.y + ImGui::GetStyle().FramePadding.y + ImGui::GetIO().Fonts->Fonts[0]->Ascent;
}

float label_baseline(const NotedWidget& text, float size)
{
    return text.min.y + font(FontFace::Proportional, size)->Ascent;
}

}

TEST_F(GuiLayout, LabelsBesideFieldsStandOnTheFieldsTextLine)
{
    struct Case {
        Tab tab;
        std::function<void(GuiLayout&)> open; // brings the row on screen
        const char* label;
        float size;
        const char* field;
    };
    const auto nothing = [](GuiLayout&) {};
    const auto hand_entry = [](GuiLayout& t) {
        if (!t.app->timeline_form.manual_open) {
            ASSERT_TRUE(t.gui.click(*t.app, "Add time by hand"));
        }
    };
    const auto picked_block = [](GuiLayout& t) {
        const std::int64_t id = t.record(t.day.start + 9 * 3600, 3600, "Editor");
        ASSERT_TRUE(t.gui.click(*t.app, "chunk " + std::to_string(id)));
    };
    const auto own_colours = [](GuiLayout& t) { ASSERT_TRUE(t.gui.click(*t.app, "My own colours")); };
    const Case cases[] = {
        { Tab::Timeline, hand_entry, "from", 12, "##manual-from" },
        { Tab::Timeline, hand_entry, "for", 12, "##manual-minutes" },
        { Tab::Timeline, hand_entry, "minutes", 12, "##manual-minutes" },
        { Tab::Timeline, picked_block, "Split after", 12, "##split-minutes" },
        { Tab::Timeline, nothing, "zoom", 11, "zoom" },
        { Tab::Settings, nothing, "Count me away after", 12.5f, "##idle-seconds" },
        { Tab::Settings, nothing, "seconds idle", 12.5f, "##idle-seconds" },
        { Tab::Appearance, nothing, "Or pick any colour", 12.5f, "##accent-picker" },
        { Tab::Appearance, nothing, "#a370ff", 12, "##accent-picker" },
        { Tab::Appearance, own_colours, "Background", 12.5f, "##own-background" },
        { Tab::Appearance, own_colours, "Text", 12.5f, "##own-text" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        show(c.tab);
        c.open(*this);
        gui.frame(*app);
        auto label = gui.find_text(c.label);
        auto field = gui.find(c.field);
        ASSERT_TRUE(label);
        ASSERT_TRUE(field);
        EXPECT_NEAR(label_baseline(*label, c.size), frame_baseline(*field), 0.5f);
    }
}

TEST_F(GuiLayout, TheInsightsPageFitsTheSmallestWindowWithAFullDay)
{
    smallest_window();
    const char* project_names[] = { "Acme", "Brightwell", "Corvid" };
    for (const char* name : project_names)
        ASSERT_TRUE(create_project(app->store, name));
    const std::vector<Project> made = projects(app->store);
    // Eight apps, the most the page lists, and three of them filed to a project each.
    for (std::int64_t i = 0; i < 8; ++i) {
        const std::int64_t id = record(day.start + 3600 * (i + 1), 600 * (8 - i), "App " + std::to_string(i));
        if (i < 3) {
            ASSERT_TRUE(file_chunk(app->store, id, made[static_cast<std::size_t>(i)].id, std::nullopt));
        }
    }
    show(Tab::Insights);
    expect_all_on_page({ "Tracked today", "Where the time went today", "App 0", "App 7", "Projects, last 7 days", "Acme",
        "Brightwell", "Corvid" });
}

TEST_F(GuiLayout, TheAppearancePageFitsTheSmallestWindowInEveryMode)
{
    // At the usual size the page keeps its full spacing and preview.
    show(Tab::Appearance);
    ASSERT_TRUE(gui.click(*app, "My own colours"));
    gui.frame(*app);
    auto preview = gui.find("Figma");
    ASSERT_TRUE(preview);
    EXPECT_FLOAT_EQ(preview->max.y - preview->min.y, 104);

    smallest_window();
    for (const char* mode : { "My own colours", "Match my system", "Light" }) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(gui.click(*app, mode));
        gui.frame(*app);
        std::vector<std::string> shown { "Theme", "Match my system", "My own colours", "Your colour", "Slate", "Reset",
            "##accent-picker", "Preview", "Figma", "Tamsel Rebrand" };
        if (app->appearance_form.theme_mode == ThemeMode::Custom)
            shown.insert(shown.end(), { "Your own colours", "Background", "##own-text", "Start from", "Midnight blue" });
        if (app->appearance_form.theme_mode == ThemeMode::System)
            shown.push_back(system_theme_explanation(app->desktop_preference));
        expect_all_on_page(shown);
    }
}
