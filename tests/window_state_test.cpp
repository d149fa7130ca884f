// The window's state as create_app makes it: the first tab, the saved theme and key, what a new user meets.
#include "app/app.h"
#include "db/store.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/support.h"
#include "theme/theme.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace {

// Opens the store, which each caller does after its ScopedHome and before the app is created, so
// the app reads these values when it starts; the pairs are written in the order given.
void write_settings(std::initializer_list<std::pair<const char*, const char*>> settings)
{
    auto store = Store::open();
    ASSERT_TRUE(store) << store.error();
    for (const auto& [key, value] : settings)
        ASSERT_TRUE(store->set_setting(key, value));
}

}

// Only exact lower-case names count: a different case, a leading or trailing space, an unknown
// name, an empty string or null all give Timeline, and "brief" gives ClientBrief where "client
// brief" does not.
TEST(TabFromText, ComparesExactly)
{
    struct Case {
        const char* text;
        Tab tab;
    };
    const Case cases[] = {
        { nullptr, Tab::Timeline },
        { "", Tab::Timeline },
        { "timeline", Tab::Timeline },
        { "insights", Tab::Insights },
        { "projects", Tab::Projects },
        { "reports", Tab::Reports },
        { "brief", Tab::ClientBrief },
        { "calendar", Tab::Calendar },
        { "appearance", Tab::Appearance },
        { "settings", Tab::Settings },
        { "privacy", Tab::Privacy },
        { "BRIEF", Tab::Timeline },
        { "brief ", Tab::Timeline },
        { " brief", Tab::Timeline },
        { "client brief", Tab::Timeline },
        { "\xff\xfe", Tab::Timeline },
    };
    // Null is printed as "(unset)" because streaming a null char pointer is undefined.
    for (const Case& c : cases)
        EXPECT_EQ(tab_from_text(c.text), c.tab) << (c.text ? c.text : "(unset)");
}

TEST(CreateApp, TakesTheFirstTabFromTheEnvironment)
{
    ScopedHome home;
    HeadlessGui gui;
    // Each value is set for one loop pass only, since env lives in the loop body, so every app is
    // created under its own value.
    for (const auto& [value, tab] : { std::pair { "brief", Tab::ClientBrief }, std::pair { "BRIEF", Tab::Timeline },
             std::pair { "brief ", Tab::Timeline }, std::pair { "privacy", Tab::Privacy } }) {
        ScopedEnv env("QUILLMARK_TAB", value);
        auto app = gui.create();
        ASSERT_TRUE(app);
        EXPECT_EQ(app->tab, tab) << '"' << value << '"';
    }
}

// The mode goes through the same exact match ("LIGHT" and "" fall to Dark). The accent is taken
// only as a '#' and six hex digits in either case, so "#4891dc" gives 0x4891DC while "#FFF" and
// "zz" keep 0xA370FF.
TEST(CreateApp, ReadsTheThemeSettings)
{
    struct Case {
        const char* mode;
        const char* accent;
        ThemeMode expected_mode;
        bool dark;
        std::uint32_t accent_color;
    };
    const Case cases[] = {
        { "light", "", ThemeMode::Light, false, 0xA370FF },
        { "LIGHT", "", ThemeMode::Dark, true, 0xA370FF },
        { "dark", "#4891dc", ThemeMode::Dark, true, 0x4891DC },
        { "system", "#FFF", ThemeMode::System, true, 0xA370FF },
        { "custom", "zz", ThemeMode::Custom, true, 0xA370FF },
        { "", "", ThemeMode::Dark, true, 0xA370FF },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new home per case, so each case's settings are the only ones in its store.
        ScopedHome home;
        write_settings({ { "theme_mode", c.mode }, { "theme_accent", c.accent } });
        HeadlessGui gui;
        auto app = gui.create();
        ASSERT_TRUE(app);
        EXPECT_EQ(app->appearance_form.theme_mode, c.expected_mode);
        EXPECT_EQ(app->appearance_form.accent, rgb(c.accent_color));
        EXPECT_EQ(current_theme().is_dark, c.dark);
        EXPECT_EQ(current_theme().accent, rgb(c.accent_color));
        // The palette is applied before the first frame, into the toolkit's style too.
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_Text]), im_color(current_theme().text));
    }
}

// With the Custom mode the saved colours are read, " #101010 " even with its spaces, and a light
// background makes the theme light.
TEST(CreateApp, OwnColoursAndTheDesktopPreference)
{
    ScopedHome home;
    write_settings({ { "theme_mode", "custom" }, { "theme_bg", "#fafafa" }, { "theme_text", " #101010 " } });
    HeadlessGui gui;
    auto app = gui.create();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->appearance_form.custom_bg, rgb(0xFAFAFA));
    EXPECT_EQ(app->appearance_form.custom_text, rgb(0x101010));
    EXPECT_FALSE(current_theme().is_dark);

    // In the System mode each frame follows the desktop's preference.
    app->appearance_form.theme_mode = ThemeMode::System;
    // The System mode then overrides the saved colours: a Light preference gives the light
    // background 0xFFFFFF and a Dark one 0x0C0E12, each taking effect in the next frame.
    gui.desktop_preference = ColorPreference::Light;
    gui.frame(*app);
    EXPECT_EQ(current_theme().bg, rgb(0xFFFFFF));
    gui.desktop_preference = ColorPreference::Dark;
    gui.frame(*app);
    EXPECT_EQ(current_theme().bg, rgb(0x0C0E12));
}

// What a new user meets: today's timeline fitted to the window with nothing open, reports of the last 7 days whose
// custom dates start at today, and a hand entry that starts at 30 minutes. (The Privacy tests check that a new
// rule starts at Never record.)
TEST_F(WindowFixture, ANewUserStartsOnTodayWithNothingOpen)
{
    gui.frame(*app);
    EXPECT_GT(app->wordmark.width, 0) << "the wordmark shows in the navigation";
    EXPECT_FALSE(gui.find("Today")) << "the day shown is today";
    EXPECT_FALSE(gui.find("fit")) << "the zoom fits the day";
    EXPECT_FALSE(gui.find("##manual-minutes")) << "the hand entry is closed";
    EXPECT_TRUE(app->status.empty());
    EXPECT_TRUE(app->windows_visible);

    ASSERT_TRUE(gui.click(*app, "Reports"));
    gui.frame(*app);
    EXPECT_TRUE(gui.find_text("across last 7 days"));
    ASSERT_TRUE(gui.click(*app, "Custom"));
    EXPECT_TRUE(gui.find("##custom-from"));
    // Both ends of the custom range start at today, so the range covers one day.
    EXPECT_EQ(app->reports_form.custom_from, today_text());
    EXPECT_EQ(app->reports_form.custom_to, today_text());

    ASSERT_TRUE(gui.click(*app, "Timeline"));
    gui.frame(*app);
    ASSERT_TRUE(gui.click(*app, "Add time by hand"));
    EXPECT_TRUE(gui.find("##manual-minutes"));
    EXPECT_EQ(app->timeline_form.manual_minutes, "30");
}

// The key is stored with set_secret_setting; the tab loop below runs one frame on every other page
// and afterwards checks that the key buffer is still empty and saved_key_read is false, so only
// the ClientBrief frame reads it.
TEST(CreateApp, TheSavedBriefKeyIsDecryptedOnlyOnceTheClientBriefOpens)
{
    ScopedHome home;
    const std::string saved = "sk-test-" + std::string(48, '7');
    {
        auto store = Store::open();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->set_secret_setting("brief_openai_key", saved));
    }
    HeadlessGui gui;
    auto app = gui.create();
    ASSERT_TRUE(app);
    // Every other page may be shown without the key ever being decrypted.
    for (Tab tab : { Tab::Timeline, Tab::Insights, Tab::Projects, Tab::Reports, Tab::Calendar, Tab::Appearance, Tab::Settings,
             Tab::Privacy }) {
        app->tab = tab;
        gui.frame(*app);
    }
    EXPECT_EQ(std::string_view(app->brief_form.brief_key_text), "");
    EXPECT_FALSE(app->brief_form.saved_key_read);

    app->tab = Tab::ClientBrief;
    gui.frame(*app);
    EXPECT_EQ(std::string_view(app->brief_form.brief_key_text), saved);
    EXPECT_TRUE(left_out_of_core_dumps(app->brief_form.brief_key_text.data()));
    EXPECT_TRUE(gui.find("Forget saved key"));
}

// A regular file stands at the data folder's path, so the store cannot open. create_app then
// returns a Store error whose message starts with "open database"; rfind with position 0 tests
// only that prefix.
TEST(CreateApp, AStoreThatCannotOpenStopsWithOpenDatabase)
{
    ScopedHome home;
    // A file where the data folder should be.
    std::filesystem::create_directories(home.path() / ".local/share");
    write_file(home.data_folder(), "not a folder");
    HeadlessGui gui;
    auto made = create_app(gui.creation_context(), RecorderPingSender(), WindowStart::Shown);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, StartErrorKind::Store);
    EXPECT_EQ(made.error().message.rfind("open database", 0), 0u) << made.error().message;
}

// The minimize command comes in the minimized app's first frame only, and start_minimized is
// cleared by then. A frame of the fixture's own app, created shown, carries no minimize either, so
// the request does not pass to another app through the shared driver.
TEST_F(WindowFixture, AMinimizedStartMinimizesInTheFirstFrameOnly)
{
    auto minimized = gui.create(WindowStart::Minimized);
    ASSERT_TRUE(minimized);
    gui.frame(*minimized);
    EXPECT_TRUE(gui.last_frame.commands.minimize);
    EXPECT_FALSE(minimized->start_minimized);
    gui.frame(*minimized);
    EXPECT_FALSE(gui.last_frame.commands.minimize);
    gui.frame(*app);
    EXPECT_FALSE(gui.last_frame.commands.minimize);
}
