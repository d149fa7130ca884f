#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct ImGuiContext;

// 8-bit RGBA with premultiplied alpha: the colour layer keeps these exact values and converts only at the
// draw call (ImGui's renderer blends straight alpha).
struct Color {
    std::uint8_t r { 0 };
    std::uint8_t g { 0 };
    std::uint8_t b { 0 };
    std::uint8_t a { 255 };
    bool operator==(const Color&) const = default;
};

// An opaque colour from 0xRRGGBB.
constexpr Color rgb(std::uint32_t hex)
{
    return { static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex), 255 };
}

// "#rrggbb" in lower case (alpha is not written).
std::string color_hex(Color color);

// The colour as ImGui's packed straight-alpha colour.
std::uint32_t im_color(Color color);

struct Palette {
    Color bg;
    Color surface;
    Color widget;
    Color border;
    Color text;
    Color text_muted;
    Color text_faint;
    Color accent;
    Color attention;
    Color surface_mid;
    Color surface_low;
    Color line;
    bool is_dark { true };
    bool operator==(const Palette&) const = default;
};

enum class ThemeMode : std::uint8_t {
    System = 0,
    Dark = 1,
    Light = 2,
    Custom = 3,
};

// "system", "light" and "custom" name their modes; every other text (including "dark") is Dark.
ThemeMode theme_mode_from_setting(std::string_view text);
std::string_view theme_mode_setting(ThemeMode mode);

inline constexpr Color default_accent = rgb(0xA370FF);
inline constexpr Color default_custom_bg = rgb(0x0C0E12);
inline constexpr Color default_custom_text = rgb(0xE9EDF3);

struct AccentChoice {
    std::string_view name;
    Color color;
};
extern const std::array<AccentChoice, 8> accent_choices;
extern const std::array<Color, 8> name_colors;

// The palette that holds before the first apply_theme; not what derive_palette gives.
Palette initial_palette();

// Per channel a + (b - a) * t in single precision, rounded half away from zero, clamped, opaque.
Color mix(Color a, Color b, float t);
// (0.2126 R + 0.7152 G + 0.0722 B) / 255.
float luminance(Color color);

// The contrast ratio of two opaque colours, 1 to 21, from their relative luminances (sRGB made linear).
float contrast_ratio(Color a, Color b);
// The text colour drawn on bg: the text itself when it stands out at least 4.5 to 1, else the text moved
// toward black or white, whichever bg allows, just far enough to reach that.
Color readable_text(Color bg, Color text);

Palette derive_palette(Color bg, Color text, Color accent);
// Own colours are drawn with readable_text of the two; the user's choice itself stays as it is.
Palette palette_for_mode(ThemeMode mode, Color accent, Color custom_bg, Color custom_text, bool desktop_prefers_dark);
Color parse_hex_color(std::string_view text, Color fallback);
Color name_color(std::string_view name);
Color with_alpha(Color color, int alpha);
Color accent_tint(Color color);
// #101216 on a bright accent, else #F5F7FA.
Color on_accent_color(Color accent);

// A copy of the process-wide palette.
Palette current_theme();
// Makes the palette current and, when a context is given, writes it into that context's style.
void apply_theme(ImGuiContext* context, const Palette& palette);
void apply_spacing(ImGuiContext* context);
