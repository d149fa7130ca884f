/*
 * Pins the theme code's outputs to fixed expected values: palette derivation and choice by mode,
 * readable text contrast, parsing of the mode setting and hex colours, name colours, alpha
 * premultiplication, button colours, corner radii and window geometry. Each test is a table of
 * cases checked in one loop, with SCOPED_TRACE or a streamed label naming the failing case. Tests
 * whose results read the process-wide palette first take a ThemeGuard and then call apply_theme
 * themselves, so the palette they set never leaks into later tests. dark_palette and light_palette
 * are the shared reference inputs.
 */
#include "theme/theme.h"
#include "widgets/title_bar.h"
#include "widgets/widgets.h"

#include <gtest/gtest.h>

namespace {

// One row of a palette check: a pointer-to-member lets a single table name any Palette field, and
// name labels a failure because the member pointer cannot be printed.
struct Entry {
    const char* name;
    Color Palette::*field;
    std::uint32_t expected;
};

void expect_entries(const Palette& palette, std::initializer_list<Entry> entries)
{
    // Both sides go through color_hex, so the colours are compared and reported in the same hex
    // form.
    for (const Entry& entry : entries)
        EXPECT_EQ(color_hex(palette.*(entry.field)), color_hex(rgb(entry.expected))) << entry.name;
}

// Restores the process-wide palette after a test changes it.
struct ThemeGuard {
    // The default member initializer takes the palette when the guard is constructed, so the guard
    // has to come before the test's first apply_theme.
    Palette saved = current_theme();
    // Runs at scope end even after a failed EXPECT, which does not leave the test early.
    ~ThemeGuard() { apply_theme(nullptr, saved); }
};

// Same accent over a dark and a light background with contrasting text; both tables below and the
// guarded tests use these.
const Palette dark_palette = derive_palette(rgb(0x0C0E12), rgb(0xE9EDF3), rgb(0xA370FF));
const Palette light_palette = derive_palette(rgb(0xFFFFFF), rgb(0x14171D), rgb(0xA370FF));

}

TEST(DerivePalette, GivesTheDarkExampleValues)
{
    EXPECT_TRUE(dark_palette.is_dark);
    expect_entries(dark_palette,
        {
            { "bg", &Palette::bg, 0x0C0E12 },
            { "surface", &Palette::surface, 0x181A1E },
            { "widget", &Palette::widget, 0x25282C },
            { "border", &Palette::border, 0x383B3F },
            { "text", &Palette::text, 0xE9EDF3 },
            { "text_muted", &Palette::text_muted, 0x95989E },
            { "text_faint", &Palette::text_faint, 0x64676C },
            { "accent", &Palette::accent, 0xA370FF },
            { "attention", &Palette::attention, 0xD6A04A },
            { "surface_mid", &Palette::surface_mid, 0x202226 },
            { "surface_low", &Palette::surface_low, 0x16181C },
            { "line", &Palette::line, 0x4A4C51 },
        });
}

TEST(DerivePalette, GivesTheLightExampleValues)
{
    EXPECT_FALSE(light_palette.is_dark);
    // Only the derived fields are listed; bg, text and accent are the inputs given above.
    expect_entries(light_palette,
        {
            { "surface", &Palette::surface, 0xF7F7F7 },
            { "widget", &Palette::widget, 0xEDEEEE },
            { "border", &Palette::border, 0xD9DADB },
            { "text_muted", &Palette::text_muted, 0x6D6F73 },
            { "text_faint", &Palette::text_faint, 0xA1A2A5 },
            { "surface_mid", &Palette::surface_mid, 0xE0E1E2 },
            { "surface_low", &Palette::surface_low, 0xF3F3F4 },
            { "line", &Palette::line, 0xB9B9BB },
            { "attention", &Palette::attention, 0xB07614 },
        });
}

TEST(DerivePalette, TheInitialPaletteIsFixedAndDiffersFromTheDerivedOne)
{
    // A fixed table rather than derive_palette's output: bg, text and accent match dark_palette
    // but surface, widget, border and the rest do not, which the EXPECT_NE below confirms for the
    // whole struct.
    Palette initial = initial_palette();
    expect_entries(initial,
        {
            { "bg", &Palette::bg, 0x0C0E12 },
            { "surface", &Palette::surface, 0x13161C },
            { "widget", &Palette::widget, 0x1A1E26 },
            { "border", &Palette::border, 0x262C37 },
            { "text", &Palette::text, 0xE9EDF3 },
            { "text_muted", &Palette::text_muted, 0x8B96A8 },
            { "text_faint", &Palette::text_faint, 0x5C6676 },
            { "accent", &Palette::accent, 0xA370FF },
            { "attention", &Palette::attention, 0xD6A04A },
            { "surface_mid", &Palette::surface_mid, 0x1C2129 },
            { "surface_low", &Palette::surface_low, 0x171A20 },
            { "line", &Palette::line, 0x3A4250 },
        });
    EXPECT_TRUE(initial.is_dark);
    EXPECT_NE(initial, dark_palette);
}

TEST(DerivePalette, ALuminanceOfExactlyHalfIsLightAndSameColoursMixToThemselves)
{
    // 0x80 grey: (0.2126 + 0.7152 + 0.0722) * 128 / 255 is just above 0.5, 0x7F just below.
    EXPECT_FALSE(derive_palette(rgb(0x808080), rgb(0), rgb(0)).is_dark);
    EXPECT_TRUE(derive_palette(rgb(0x7F7F7F), rgb(0), rgb(0)).is_dark);
    // Own colours are drawn readable (see ReadableText), so the mixing is seen through derive_palette itself.
    Palette same = derive_palette(rgb(0x336699), rgb(0x336699), rgb(0xA370FF));
    // With bg equal to text, any mix of the two is 0x336699 whatever its weight, so each listed
    // field must come out unchanged; accent and attention are left out.
    for (Color c : { same.surface, same.widget, same.border, same.text_muted, same.text_faint, same.surface_mid, same.surface_low,
             same.line })
        EXPECT_EQ(c, rgb(0x336699));
}

TEST(PaletteForMode, PicksBackgroundAndTextByMode)
{
    const Color accent = rgb(0x4891DC), own_bg = rgb(0x202020), own_text = rgb(0xF0F0F0);
    struct Case {
        ThemeMode mode;
        bool desktop_dark;
        std::uint32_t bg, text;
    };
    // System follows desktop_dark, Dark and Light ignore it, and Custom takes the own pair, which
    // is already readable and so is kept as given.
    const Case cases[] = {
        { ThemeMode::System, true, 0x0C0E12, 0xE9EDF3 },
        { ThemeMode::System, false, 0xFFFFFF, 0x14171D },
        { ThemeMode::Dark, false, 0x0C0E12, 0xE9EDF3 },
        { ThemeMode::Light, true, 0xFFFFFF, 0x14171D },
        { ThemeMode::Custom, false, 0x202020, 0xF0F0F0 },
    };
    for (const Case& c : cases) {
        Palette p = palette_for_mode(c.mode, accent, own_bg, own_text, c.desktop_dark);
        // ThemeMode has no printer, so the mode is shown as its integer.
        EXPECT_EQ(p.bg, rgb(c.bg)) << static_cast<int>(c.mode);
        EXPECT_EQ(p.text, rgb(c.text)) << static_cast<int>(c.mode);
        EXPECT_EQ(p.accent, accent);
    }
}

TEST(ReadableText, MovesTextBelowFourAndAHalfToOneJustFarEnough)
{
    enum class Way { Kept, Lighter, Darker };
    struct Case {
        std::uint32_t bg, text;
        Way way;
        const char* why;
    };
    // Kept means the pair already reaches 4.5. For 0x202020 with black, no darker text can reach
    // 4.5, so the text has to be moved past the background towards white.
    const Case cases[] = {
        { 0x0C0E12, 0xE9EDF3, Way::Kept, "the dark theme's pair" },
        { 0xF7F3EC, 0x26221E, Way::Kept, "warm paper" },
        { 0xFFFFFF, 0x767676, Way::Kept, "grey on white just above 4.5" },
        { 0x101216, 0x2A2D33, Way::Lighter, "dark text on a dark background" },
        { 0x202020, 0x000000, Way::Lighter, "text darker than a dark background crosses it on the way to white" },
        { 0x0C1220, 0x0C1220, Way::Lighter, "text the colour of a dark background" },
        { 0xFFFFFF, 0xF0F0F0, Way::Darker, "light text on white" },
        { 0xF7F3EC, 0xFFFFFF, Way::Darker, "text lighter than a light background crosses it on the way to black" },
        { 0x777777, 0x777777, Way::Darker, "mid grey: black stands out more than white" },
        { 0x4891DC, 0x7A76E0, Way::Darker, "two mid colours" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const Color bg = rgb(c.bg), text = rgb(c.text);
        const Color drawn = readable_text(bg, text);
        EXPECT_GE(contrast_ratio(bg, drawn), 4.5f) << color_hex(drawn);
        switch (c.way) {
        case Way::Kept:
            EXPECT_EQ(drawn, text);
            break;
        case Way::Lighter:
            EXPECT_GT(luminance(drawn), luminance(text));
            // The upper bound 4.6 is the check that the text moved only just far enough, not all
            // the way to white or black.
            EXPECT_LT(contrast_ratio(bg, drawn), 4.6f) << "moved no further than needed: " << color_hex(drawn);
            break;
        case Way::Darker:
            EXPECT_LT(luminance(drawn), luminance(text));
            EXPECT_LT(contrast_ratio(bg, drawn), 4.6f) << "moved no further than needed: " << color_hex(drawn);
            break;
        }
    }
    // The two ends of the ratio: 21 for black against white, 1 for a colour against itself.
    EXPECT_NEAR(contrast_ratio(rgb(0x000000), rgb(0xFFFFFF)), 21, 0.01f);
    EXPECT_NEAR(contrast_ratio(rgb(0x777777), rgb(0x777777)), 1, 0.001f);
}

// Own colours are drawn readable; the other modes and the user's own pair are left as they are.
TEST(PaletteForMode, OwnColoursAreDrawnReadable)
{
    const Color dark_bg = rgb(0x101216), dark_text = rgb(0x2A2D33), accent = rgb(0xA370FF);
    // Dark text on a dark own background: bg is kept, while text is replaced by readable_text's
    // result.
    const Palette own = palette_for_mode(ThemeMode::Custom, accent, dark_bg, dark_text, true);
    EXPECT_EQ(own.bg, dark_bg);
    EXPECT_EQ(own.text, readable_text(dark_bg, dark_text));
    // The remaining fields are derived from the drawn text, not from the chosen one.
    EXPECT_EQ(own, derive_palette(dark_bg, readable_text(dark_bg, dark_text), accent)) << "the rest follows the drawn text";
    // Outside Custom the own pair is ignored, so Dark gives its fixed text colour.
    EXPECT_EQ(palette_for_mode(ThemeMode::Dark, accent, dark_bg, dark_text, true).text, rgb(0xE9EDF3));
}

TEST(ThemeMode, ReadsTheSettingExactly)
{
    struct Case {
        const char* text;
        ThemeMode mode;
    };
    // Only the exact lower-case words match; a different case, a trailing space, an empty or
    // unknown value all give Dark. The loop below checks that each mode round-trips through
    // theme_mode_setting.
    const Case cases[] = {
        { "system", ThemeMode::System },
        { "dark", ThemeMode::Dark },
        { "light", ThemeMode::Light },
        { "custom", ThemeMode::Custom },
        { "LIGHT", ThemeMode::Dark },
        { "light ", ThemeMode::Dark },
        { "", ThemeMode::Dark },
        { "purple", ThemeMode::Dark },
    };
    for (const Case& c : cases)
        EXPECT_EQ(theme_mode_from_setting(c.text), c.mode) << '"' << c.text << '"';
    for (ThemeMode mode : { ThemeMode::System, ThemeMode::Dark, ThemeMode::Light, ThemeMode::Custom })
        EXPECT_EQ(theme_mode_from_setting(theme_mode_setting(mode)), mode);
}

TEST(ParseHexColor, AcceptsSixDigitsAndRefusesTheRest)
{
    const Color fallback = rgb(0x123456);
    struct Case {
        const char* text;
        std::uint32_t expected;
    };
    // Surrounding whitespace and repeated leading '#' are ignored; anything else that is not
    // exactly six hex digits (three, five or eight digits, a non-hex digit, an inner space, a
    // sign) gives the fallback.
    const Case cases[] = {
        { "#a370ff", 0xA370FF },
        { "A370FF", 0xA370FF },
        { "##A370FF", 0xA370FF },
        { "  #A370FF  ", 0xA370FF },
        { "\t#A370FF\n", 0xA370FF },
        { "\xC2\xA0#A370FF\xE2\x80\x83", 0xA370FF },
        { "#A370F", 0x123456 },
        { "#A370FG", 0x123456 },
        { "#A370FF80", 0x123456 },
        { "#FFF", 0x123456 },
        { "", 0x123456 },
        { "#", 0x123456 },
        { "# A370FF", 0x123456 },
        { "+A370FF", 0x123456 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_hex_color(c.text, fallback), rgb(c.expected)) << '"' << c.text << '"';
}

TEST(NameColor, HashesTheNameIntoEightColours)
{
    // name_color depends on the current palette, so the theme is set here and restored by the
    // guard.
    ThemeGuard guard;
    apply_theme(nullptr, dark_palette);
    EXPECT_EQ(name_color(""), rgb(0x4CA2BE));
    EXPECT_EQ(name_color("abc"), rgb(0x9670C8));
    apply_theme(nullptr, light_palette);
    // The light result is the dark one darkened to 78 %: 0x96 * 0.78 = 117 = 0x75, 0x70 gives
    // 0x57, 0xC8 gives 0x9C.
    EXPECT_EQ(name_color("abc"), rgb(0x75579C));
    // The empty name's colour darkened to 78 %.
    EXPECT_EQ(name_color(""), rgb(0x3B7E94));
}

TEST(WithAlpha, PremultipliesAndKeepsTheEnds)
{
    struct Case {
        Color in;
        int alpha;
        Color out;
    };
    // Each channel is scaled by alpha / 255 and rounded: 0xA3 * 34 / 255 = 21.7 gives 22, 0x70
    // gives 14.9, so 15. The given alpha replaces the input's alpha (7 becomes 255), and alpha 0
    // zeroes every channel.
    const Case cases[] = {
        { rgb(0xA370FF), 0, { 0, 0, 0, 0 } },
        { rgb(0xFFFFFF), 0, { 0, 0, 0, 0 } },
        { rgb(0xA370FF), 255, rgb(0xA370FF) },
        { { 10, 20, 30, 7 }, 255, { 10, 20, 30, 255 } },
        { rgb(0xFFFFFF), 60, { 60, 60, 60, 60 } },
        { rgb(0xA370FF), 34, { 22, 15, 34, 34 } },
        { rgb(0xD6A04A), 30, { 25, 19, 9, 30 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(with_alpha(c.in, c.alpha), c.out) << c.alpha;
}

// The tint's alpha depends only on whether the applied palette is dark.
TEST(AccentTint, Uses46OnDarkAnd58OnLight)
{
    ThemeGuard guard;
    apply_theme(nullptr, dark_palette);
    EXPECT_EQ(accent_tint(rgb(0xFFFFFF)).a, 46);
    apply_theme(nullptr, light_palette);
    EXPECT_EQ(accent_tint(rgb(0xFFFFFF)).a, 58);
}

TEST(OnAccentColor, OnlyAmberGetsDarkText)
{
    // Every accent choice is checked, and only the one named "Amber" gets the dark text colour.
    for (const AccentChoice& choice : accent_choices)
        EXPECT_EQ(on_accent_color(choice.color), choice.name == "Amber" ? rgb(0x101216) : rgb(0xF5F7FA)) << choice.name;
}

TEST(ImColor, ConvertsPremultipliedToStraightAlpha)
{
    EXPECT_EQ(im_color(rgb(0x102030)), IM_COL32(0x10, 0x20, 0x30, 255));
    // Back from premultiplied: {60, 60, 60, 60} divides out to full white with alpha 60, and fully
    // transparent gives 0.
    EXPECT_EQ(im_color(with_alpha(rgb(0xFFFFFF), 60)), IM_COL32(255, 255, 255, 60));
    EXPECT_EQ(im_color({ 0, 0, 0, 0 }), 0u);
}

TEST(ButtonColors, GiveTheExampleValuesInEachState)
{
    ThemeGuard guard;
    struct Case {
        const Palette* palette;
        bool hovered, pressed;
        std::uint32_t fill, stroke, text;
    };
    // Pressed wins over hovered for fill and text: hovered and pressed gives the pressed-only
    // values, and the accent stroke is used whenever either flag is set.
    const Case cases[] = {
        { &dark_palette, false, false, 0x2B2C37, 0x383B3F, 0xDCE0E6 },
        { &dark_palette, true, false, 0x453B63, 0xAA7DFE, 0xE9EDF3 },
        { &dark_palette, true, true, 0x1E1F27, 0xAA7DFE, 0xDCE0E6 },
        { &dark_palette, false, true, 0x1E1F27, 0xAA7DFE, 0xDCE0E6 },
        { &light_palette, false, false, 0xE9E8EF, 0xD9DADB, 0x22252B },
        { &light_palette, true, false, 0xDACEF3, 0x865ED2, 0x14171D },
        { &light_palette, true, true, 0xF0EFF4, 0x865ED2, 0x22252B },
    };
    for (const Case& c : cases) {
        // button_colors reads the applied palette, so each case sets its own theme.
        apply_theme(nullptr, *c.palette);
        ButtonResponse response;
        response.hovered = c.hovered;
        response.pressed = c.pressed;
        ButtonColors colors = button_colors(response);
        SCOPED_TRACE(testing::Message() << (c.palette->is_dark ? "dark" : "light") << " hovered=" << c.hovered
                                        << " pressed=" << c.pressed);
        EXPECT_EQ(color_hex(colors.fill), color_hex(rgb(c.fill)));
        EXPECT_EQ(color_hex(colors.stroke), color_hex(rgb(c.stroke)));
        EXPECT_EQ(color_hex(colors.text), color_hex(rgb(c.text)));
        EXPECT_EQ(colors.hovered, c.hovered);
        EXPECT_EQ(colors.pressed, c.pressed);
    }
}

// Fractions are cut rather than rounded (10.75 gives 10, 12.5 and 12.75 give 12), and results are
// clamped to 0 to 255.
TEST(CornerRadius, CutsFractionsAndClamps)
{
    EXPECT_EQ(corner_radius(10 + 0.75f), 10);
    EXPECT_EQ(corner_radius(10 + 1.5f), 11);
    EXPECT_EQ(corner_radius(10 + 5.0f / 2), 12);
    EXPECT_EQ(corner_radius(10 + 5.5f / 2), 12);
    EXPECT_EQ(corner_radius(-3), 0);
    EXPECT_EQ(corner_radius(400), 255);
}

// gtest uses a PrintTo overload for a type when it prints values, so a failing WindowRect shows as
// "WxH at x,y".
void PrintTo(const WindowRect& rect, std::ostream* out)
{
    *out << rect.width << "x" << rect.height << " at " << rect.x << "," << rect.y;
}

TEST(OpeningWindowRect, FitsTheUsableAreaWithItsTopOnScreen)
{
    const int width = 1240, height = 860, min_width = 980, min_height = 640;
    struct Case {
        WindowRect usable;
        WindowRect expected;
        const char* why;
    };
    // Centred in the usable area, size clamped to it but never below the minimum, the top never
    // above it: 1920 x 1080 gives x = (1920 - 1240) / 2 = 340 and y = 110; at 900 x 600 the 980 x
    // 640 minimum gives x = -40 while y stays 0 rather than -20; the second screen gives x = 1920
    // + 20 = 1940.
    const Case cases[] = {
        { { 0, 0, 1920, 1080 }, { 340, 110, 1240, 860 }, "room enough: the asked size, centred" },
        { { 0, 0, 1280, 800 }, { 20, 0, 1240, 800 }, "too low a screen: as high as the screen, top on screen" },
        { { 0, 27, 1366, 741 }, { 63, 27, 1240, 741 }, "a panel at the top: below it" },
        { { 0, 0, 900, 600 }, { -40, 0, 980, 640 }, "smaller than the minimum: the minimum, the top still on screen" },
        { { 1920, 0, 1280, 1024 }, { 1940, 82, 1240, 860 }, "a second screen to the right" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(opening_window_rect(c.usable, width, height, min_width, min_height), c.expected);
    }
}

TEST(DraggedWindowRect, MovesWithTheGrabPointAndResizesTheGrabbedEdgesDownToTheMinimum)
{
    // A 1240 x 860 window at (100, 50), grabbed at (600, 20) for a move or at its edges for a resize.
    const WindowRect start { 100, 50, 1240, 860 };
    const int min_width = 980, min_height = 640;
    struct Case {
        std::optional<ResizeDirection> resize;
        int grab_x, grab_y;
        int pointer_x, pointer_y;
        WindowRect expected;
        const char* why;
    };
    // Grab points are relative to the window and pointers are on the screen. A move puts the
    // origin at pointer minus grab (850 - 600 = 250). An East resize gives width = 1437 - 100 +
    // (1240 - 1237) = 1340. At West with pointer 802 the width 540 is raised to 980 and x becomes
    // 1340 - 980 = 360, so the right edge stays.
    const Case cases[] = {
        { std::nullopt, 600, 20, 700, 70, { 100, 50, 1240, 860 }, "the pointer still on the grab point" },
        { std::nullopt, 600, 20, 850, 20, { 250, 0, 1240, 860 }, "moved right and up" },
        { std::nullopt, 600, 20, 0, 0, { -600, -20, 1240, 860 }, "partly off the screen" },
        { ResizeDirection::East, 1237, 400, 1437, 400, { 100, 50, 1340, 860 }, "the right edge follows" },
        { ResizeDirection::East, 1237, 400, 537, 400, { 100, 50, 980, 860 }, "never narrower than the minimum" },
        { ResizeDirection::West, 2, 400, 2, 400, { 0, 50, 1340, 860 }, "the left edge follows, the right stays" },
        { ResizeDirection::West, 2, 400, 802, 400, { 360, 50, 980, 860 }, "at the minimum the right edge still stays" },
        { ResizeDirection::North, 600, 3, 700, 103, { 100, 100, 1240, 810 }, "the top edge follows, the bottom stays" },
        { ResizeDirection::South, 600, 857, 700, 1007, { 100, 50, 1240, 960 }, "the bottom edge follows" },
        { ResizeDirection::NorthWest, 2, 2, 52, 2, { 50, 0, 1290, 910 }, "a corner takes both edges" },
        { ResizeDirection::SouthEast, 1237, 857, 1237, 407, { 100, 50, 1140, 640 }, "never lower than the minimum" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // No resize direction means a move.
        WindowDrag drag { start, c.grab_x, c.grab_y, c.resize };
        EXPECT_EQ(dragged_window_rect(drag, c.pointer_x, c.pointer_y, min_width, min_height), c.expected);
    }
}
