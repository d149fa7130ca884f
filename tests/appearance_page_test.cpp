// The Appearance tab: save_theme, and the page through the headless window driver.
#include "screens/appearance_actions.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/support.h"
#include "widgets/widgets.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace {

// Fixture that starts the headless app with the tab variable set to appearance, so the first frame
// already shows this page.
struct AppearancePage : HeadlessAppTest {
    AppearancePage() : HeadlessAppTest({ { "QUILLMARK_TAB", "appearance" } }) { }

    void SetUp() override
    {
        // Wrapped so that a fatal failure inside the base SetUp also ends this SetUp, before
        // gui.frame dereferences app.
        ASSERT_NO_FATAL_FAILURE(HeadlessAppTest::SetUp());
        // One frame is drawn before each test so the page's widgets exist for click and find to
        // locate by label.
        gui.frame(*app);
    }

    // Returns the driver's answer, which tests assert on, so a button that is absent fails at the
    // click and not at a later check.
    bool click(std::string_view label) { return gui.click(*app, label); }

    // Reads a stored setting. A key with no row gives the empty string.
    std::string setting(const char* key) { return app->store.setting_or(key, ""); }

    // The four theme settings as stored.
    std::vector<std::string> theme_settings()
    {
        // Same order as the rows that save_theme is expected to write in the first test.
        return { setting("theme_mode"), setting("theme_accent"), setting("theme_bg"), setting("theme_text") };
    }
};

// Whether the last frame painted any vertex in this colour.
bool painted(Color color)
{
    // Converts to the packed ImU32 form that draw vertices carry, so the comparison is exact,
    // alpha included.
    const ImU32 wanted = im_color(color);
    // Draw data of the last rendered frame. It can be null before any frame, and the loop
    // condition covers that.
    ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; data && i < data->CmdListsCount; ++i)
        for (const ImDrawVert& vertex : data->CmdLists[i]->VtxBuffer)
            if (vertex.col == wanted)
                return true;
    // Only exact vertex colours count. A colour changed by blending or by a different alpha does
    // not match.
    return false;
}

}

// Builds its own app on a fresh home instead of using the fixture, so the setting table holds only
// what save_theme writes.
TEST(SaveTheme, WritesTheFourSettingsInOrderInLowerCaseAndAppliesThePalette)
{
    ScopedHome home;
    HeadlessGui gui;
    auto app = gui.create();
    ASSERT_TRUE(app);
    app->appearance_form.theme_mode = ThemeMode::Custom;
    app->appearance_form.accent = rgb(0xDCA83E);
    app->appearance_form.custom_bg = rgb(0xF7F3EC);
    app->appearance_form.custom_text = rgb(0x26221E);
    // save_theme both stores and applies. The checks below read the database, the current palette
    // and the toolkit style in turn.
    save_theme(*app, gui.context());

    // A fresh database keeps the rows in the order they were first written.
    Statement& rows = app->store.prepared("SELECT key, value FROM setting WHERE key LIKE 'theme_%' ORDER BY rowid");
    // Rows are collected in rowid order, which on a fresh database is the order of the first
    // inserts.
    std::vector<std::pair<std::string, std::string>> written;
    while (rows.step())
        written.emplace_back(rows.column_text(0), rows.column_text(1));
    // Resets the statement handed out by prepared so that its next user starts from the first row.
    rows.reset();
    // Colours are stored as a # followed by lower-case hex, so rgb(0xDCA83E) is written as
    // "#dca83e".
    const std::vector<std::pair<std::string, std::string>> expected
        = { { "theme_mode", "custom" }, { "theme_accent", "#dca83e" }, { "theme_bg", "#f7f3ec" }, { "theme_text", "#26221e" } };
    EXPECT_EQ(written, expected);
    // derive_palette takes background, text and accent in that order, which differs from the order
    // of the stored settings.
    EXPECT_EQ(current_theme(), derive_palette(rgb(0xF7F3EC), rgb(0x26221E), rgb(0xDCA83E)));
    // The toolkit's style took it too.
    EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(gui.context()->Style.Colors[ImGuiCol_Text]), im_color(rgb(0x26221E)));
}

// Dark text on a dark background: the settings keep what the user picked, the window draws it readable, and
// the next start does the same.
TEST(SaveTheme, OwnColoursThatClashAreKeptAsChosenAndDrawnReadable)
{
    ScopedHome home;
    HeadlessGui gui;
    // Both colours are dark, so this pair falls below the 4.5 contrast that the checks require.
    const Color bg = rgb(0x101216), text = rgb(0x1C1F24);
    {
        auto app = gui.create();
        ASSERT_TRUE(app);
        app->appearance_form.theme_mode = ThemeMode::Custom;
        app->appearance_form.custom_bg = bg;
        app->appearance_form.custom_text = text;
        save_theme(*app, gui.context());
        // The stored text is the raw choice, and the form keeps it too. Only the applied palette
        // is adjusted to reach contrast 4.5 against its background.
        EXPECT_EQ(app->store.setting_or("theme_text", ""), "#1c1f24");
        EXPECT_EQ(app->appearance_form.custom_text, text);
        EXPECT_GE(contrast_ratio(current_theme().bg, current_theme().text), 4.5f);
        gui.frame(*app);
        // Checked against the chosen background after a frame, which shows that the frame
        // re-applies the adjusted text and not the raw one.
        EXPECT_GE(contrast_ratio(bg, current_theme().text), 4.5f) << "every frame applies it so";
    }
    // Puts the shared current theme back to the initial palette, so the next check passes only if
    // the second app derives it again from the stored settings.
    apply_theme(gui.context(), initial_palette());
    // A second app on the same home reads the settings saved above, as a new start would.
    auto again = gui.create();
    ASSERT_TRUE(again);
    gui.frame(*again);
    EXPECT_EQ(again->appearance_form.custom_text, text);
    // readable_text(bg, text) is the adjusted colour, so startup applies the same adjustment that
    // saving does.
    EXPECT_EQ(current_theme().text, readable_text(bg, text));
}

TEST(SystemThemeExplanation, FollowsTheDesktopPreference)
{
    EXPECT_EQ(system_theme_explanation(ColorPreference::Light), "Your system is set to light, so Quillmark is too.");
    EXPECT_EQ(system_theme_explanation(ColorPreference::Dark), "Your system is set to dark, so Quillmark is too.");
    EXPECT_EQ(system_theme_explanation(ColorPreference::None),
        "This desktop does not report a light or dark setting, so Quillmark stays dark.");
}

TEST_F(AppearancePage, EachModeIsSavedAndAppliedInTheSameFrame)
{
    struct Case {
        const char* button;
        ThemeMode mode;
        const char* stored;
        Color bg;
    };
    // The desktop reports light, so System mode resolves to the light background 0xFFFFFF, the
    // same as the Light case.
    gui.desktop_preference = ColorPreference::Light;
    // Every case differs from the one before it, so each click changes the mode. Ending on Dark
    // means the checks after the loop start from Dark.
    const Case cases[] = {
        { "Light", ThemeMode::Light, "light", rgb(0xFFFFFF) },
        { "My own colours", ThemeMode::Custom, "custom", default_custom_bg },
        { "Match my system", ThemeMode::System, "system", rgb(0xFFFFFF) },
        { "Dark", ThemeMode::Dark, "dark", rgb(0x0C0E12) },
    };
    for (const Case& c : cases) {
        // Each check below reads state right after the click, so storing and applying happen in
        // the frame that handled the click.
        ASSERT_TRUE(click(c.button)) << c.button;
        EXPECT_EQ(app->appearance_form.theme_mode, c.mode) << c.button;
        EXPECT_EQ(setting("theme_mode"), c.stored);
        EXPECT_EQ(current_theme().bg, c.bg) << c.button;
        // The own-colours section is drawn only while the mode is Custom.
        EXPECT_EQ(gui.find("Your own colours").has_value(), c.mode == ThemeMode::Custom) << c.button;
    }

    // The explanation shows only in the System mode and follows the desktop.
    EXPECT_FALSE(gui.find("Your system is set to light, so Quillmark is too."));
    ASSERT_TRUE(click("Match my system"));
    EXPECT_TRUE(gui.find("Your system is set to light, so Quillmark is too."));
    // Changing only the desktop preference and drawing one frame switches the text. The theme
    // falls back to the dark background 0x0C0E12, as in the Dark case.
    gui.desktop_preference = ColorPreference::None;
    gui.frame(*app);
    EXPECT_TRUE(gui.find("This desktop does not report a light or dark setting, so Quillmark stays dark."));
    EXPECT_EQ(current_theme().bg, rgb(0x0C0E12));
}

TEST_F(AppearancePage, SwatchesResetAndThePickerSaveTheAccent)
{
    // Each swatch stores its colour as hex, applies it as the accent, and shows the hex code on
    // the page.
    for (const AccentChoice& choice : accent_choices) {
        ASSERT_TRUE(click(choice.name)) << choice.name;
        EXPECT_EQ(app->appearance_form.accent, choice.color);
        EXPECT_EQ(setting("theme_accent"), color_hex(choice.color));
        EXPECT_EQ(current_theme().accent, choice.color);
        EXPECT_TRUE(gui.find(color_hex(choice.color))) << "the code beside the picker";
    }
    ASSERT_TRUE(click("Reset"));
    // Reset returns the accent to 0xA370FF. The preset test also expects this value as the stored
    // accent.
    EXPECT_EQ(app->appearance_form.accent, rgb(0xA370FF));
    EXPECT_EQ(setting("theme_accent"), "#a370ff");

    // The picker: open it and press in its colour square.
    ASSERT_TRUE(click("##accent-picker"));
    // A popup takes its size in its second frame.
    gui.frame(*app);
    // The opened popup has navigation focus, so NavWindow is the popup. The flag check rules out
    // the main window.
    ImGuiWindow* popup = gui.context()->NavWindow;
    ASSERT_TRUE(popup && (popup->Flags & ImGuiWindowFlags_Popup));
    // Press at one point and draw a frame at another before releasing. This drag moves the picked
    // colour away from the reset value.
    gui.move_to(popup->Pos.x + 40, popup->Pos.y + 60);
    gui.press(*app);
    gui.move_to(popup->Pos.x + 60, popup->Pos.y + 90);
    gui.frame(*app);
    gui.release(*app);
    EXPECT_NE(app->appearance_form.accent, rgb(0xA370FF));
    // The picked accent stays fully opaque.
    EXPECT_EQ(app->appearance_form.accent.a, 255);
    EXPECT_EQ(setting("theme_accent"), color_hex(app->appearance_form.accent));
    EXPECT_EQ(current_theme().accent, app->appearance_form.accent);
}

TEST_F(AppearancePage, PresetsSetBothOwnColoursAndKeepTheMode)
{
    ASSERT_TRUE(click("Dark"));
    // The preset row appears only in Custom mode.
    EXPECT_FALSE(gui.find("Start from"));
    ASSERT_TRUE(click("My own colours"));
    ASSERT_TRUE(gui.find("Start from"));
    for (const ColourPreset& preset : colour_preset_choices) {
        // "Dark" and "Light" are also mode buttons; the presets are the later ones.
        std::optional<NotedWidget> button;
        // There is no break, so button ends on the last widget with that label, which is the
        // preset and not the earlier mode button of the same name.
        for (const NotedWidget& widget : noted_widgets())
            if (widget.label == preset.label)
                button = widget;
        ASSERT_TRUE(button) << preset.label;
        // Hover the centre and draw a frame so the hover registers, then press and release.
        gui.move_to((button->min.x + button->max.x) / 2, (button->min.y + button->max.y) / 2);
        gui.frame(*app);
        gui.press(*app);
        gui.release(*app);
        EXPECT_EQ(app->appearance_form.theme_mode, ThemeMode::Custom) << preset.label;
        EXPECT_EQ(app->appearance_form.custom_bg, preset.bg);
        EXPECT_EQ(app->appearance_form.custom_text, preset.text);
        // Presets change only the background and text. The accent stays at its default, and the
        // mode is stored as custom.
        EXPECT_EQ(
            theme_settings(), (std::vector<std::string> { "custom", "#a370ff", color_hex(preset.bg), color_hex(preset.text) }));
        EXPECT_EQ(current_theme().bg, preset.bg);
    }

    // Another mode leaves the own colours stored, and they come back.
    ASSERT_TRUE(click("Light"));
    // Light mode leaves the own background that the last preset wrote still stored.
    EXPECT_EQ(setting("theme_bg"), "#0c1220");
    ASSERT_TRUE(click("My own colours"));
    EXPECT_EQ(current_theme().bg, rgb(0x0C1220));
}

TEST_F(AppearancePage, ThePreviewPaintsTheNameColoursAsTints)
{
    ASSERT_TRUE(gui.find("Tamsel Rebrand"));
    // On the default dark theme: the name colours at alpha 46.
    const std::pair<const char*, Color> samples[]
        = { { "Figma", rgb(0x9670C8) }, { "Slack", rgb(0xC8785C) }, { "Xcode", rgb(0xA8B260) } };
    for (const auto& [name, color] : samples) {
        // preview_sample_fill gives the expected tint, and painted shows the tint actually reached
        // the draw lists.
        EXPECT_EQ(preview_sample_fill(name), with_alpha(color, 46)) << name;
        EXPECT_TRUE(painted(with_alpha(color, 46))) << name;
    }
    // On a light palette at alpha 58, darkened.
    ASSERT_TRUE(click("Light"));
    for (const auto& [name, color] : samples) {
        // Read after switching to Light, so name_color gives the darkened colour used on light
        // palettes.
        Color darkened = name_color(name);
        EXPECT_EQ(preview_sample_fill(name), with_alpha(darkened, 58)) << name;
        EXPECT_TRUE(painted(with_alpha(darkened, 58))) << name;
    }
}

TEST(ToolkitStyle, CheckBoxesRestOnTheWidgetFillAndHeldItemsTakeTheOnAccentText)
{
    HeadlessGui gui;
    const Palette palette = derive_palette(rgb(0x0C0E12), rgb(0xE9EDF3), rgb(0xDCA83E));
    apply_theme(gui.context(), palette);
    bool ticked = false;
    // The lambda form of frame draws only this widget, so painted sees the check box alone.
    gui.frame([&] { checkbox("Box", "box", ticked); });
    EXPECT_TRUE(painted(palette.widget));
    // The check box does not use the palette background, the colour of sunken fields.
    EXPECT_FALSE(painted(palette.bg)) << "a check box is not a sunken field";

    // A selectable held down is drawn on the accent, its text in the on-accent colour.
    auto draw = [&] { selectable_button("Pick", false); };
    gui.frame(draw);
    auto pick = gui.find("Pick");
    ASSERT_TRUE(pick);
    // First frame with the pointer over the button: hovered but not held.
    gui.move_to((pick->min.x + pick->max.x) / 2, (pick->min.y + pick->max.y) / 2);
    gui.frame(draw);
    // The on-accent colour is absent while the button is only hovered, so the later check shows
    // that holding brings it.
    EXPECT_FALSE(painted(rgb(0x101216)));
    // The mouse button is set straight through IO, and two frames are drawn with it held. The
    // checks read the second frame's draw data.
    ImGui::GetIO().MouseDown[0] = true;
    gui.frame(draw);
    gui.frame(draw);
    EXPECT_TRUE(painted(palette.accent));
    EXPECT_TRUE(painted(on_accent_color(palette.accent)));
    // For this accent the on-accent colour is 0x101216, the colour ruled out above while hovering.
    EXPECT_EQ(on_accent_color(palette.accent), rgb(0x101216));
    // Releases the button and draws a frame, leaving the mouse up.
    ImGui::GetIO().MouseDown[0] = false;
    gui.frame(draw);
}

TEST(ToolkitStyle, CombosRestOnTheWidgetFill)
{
    HeadlessGui gui;
    const Palette palette = derive_palette(rgb(0xFFFFFF), rgb(0x14171D), rgb(0xA370FF));
    apply_theme(gui.context(), palette);
    const std::vector<std::string> items { "Project", "Task" };
    gui.frame([&] { choice_combo("group", 120, "Project", items, 0); });
    EXPECT_TRUE(painted(palette.widget));
    // On a light palette too, the combo uses the widget fill and not the sunken background.
    EXPECT_FALSE(painted(palette.bg)) << "a combo box is not a sunken field";
}

// Inside a disabled region the whole painted button fades, as the toolkit's own widgets do: face, shadows,
// outline and label, not the label alone.
TEST(ToolkitStyle, ADisabledButtonFadesAsAWhole)
{
    HeadlessGui gui;
    const Palette palette = derive_palette(rgb(0x0C0E12), rgb(0xE9EDF3), rgb(0xA370FF));
    apply_theme(gui.context(), palette);
    // The resting fill of a default button. Only its RGB part is compared below, because the alpha
    // is what fades.
    const ImU32 rest_fill = im_color(button_colors({}).fill);
    for (const bool enabled : { true, false }) {
        SCOPED_TRACE(enabled ? "enabled" : "disabled");
        int first = 0, last = 0;
        gui.frame([&] {
            ImDrawList* draw_list = ImGui::GetWindowDrawList();
            // Vertex counts before and after bound exactly the vertices that this button added.
            first = draw_list->VtxBuffer.Size;
            button_enabled_if(enabled, "Generate Client Brief");
            last = draw_list->VtxBuffer.Size;
        });
        ASSERT_GT(last, first);
        // Reads the first draw list, the one that the recorded vertex range refers to.
        const ImDrawList* list = ImGui::GetDrawData()->CmdLists[0];
        int opaque = 0, faded_fill = 0;
        for (int i = first; i < last; ++i) {
            const ImU32 col = list->VtxBuffer[i].col;
            // Extracts the alpha byte. A vertex counts as opaque only when it is 0xFF.
            opaque += (col >> IM_COL32_A_SHIFT & 0xFF) == 0xFF;
            // The expected faded alpha is 255 times DisabledAlpha, truncated. For example, a
            // DisabledAlpha of 0.6 gives 153.
            faded_fill += (col & ~IM_COL32_A_MASK) == (rest_fill & ~IM_COL32_A_MASK)
                && (col >> IM_COL32_A_SHIFT & 0xFF) == static_cast<ImU32>(255 * ImGui::GetStyle().DisabledAlpha);
        }
        if (enabled) {
            EXPECT_GT(opaque, 0);
        } else {
            EXPECT_EQ(opaque, 0) << "nothing of a disabled button is drawn at full strength";
            EXPECT_GT(faded_fill, 0) << "its face is the resting fill at the toolkit's disabled opacity";
        }
    }
}

TEST(DesktopThemeWatcher, AnswersWithTheFirstReadAtOnce)
{
    // The session bus address points at a path that does not exist, so the watcher reaches no bus
    // and current() can only give the value passed at construction.
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmark-test-bus");
    for (ColorPreference first : { ColorPreference::Light, ColorPreference::Dark, ColorPreference::None }) {
        DesktopThemeWatcher watcher(first);
        EXPECT_EQ(watcher.current(), first);
    }
}
