/*
 * Keeps one process-wide palette behind a shared mutex, builds palettes by mixing a background
 * toward its text colour, and writes them into an ImGui style. Colours stay premultiplied 8-bit
 * values, and im_color converts them to straight alpha only when ImGui needs them.
 * palette_for_mode chooses the background and text pair, derive_palette mixes the shades from it,
 * and apply_theme stores the result before copying it into a context's style. name_color and
 * accent_tint read the stored palette through current_theme to check is_dark.
 */
#include "theme/theme.h"

#include "base/unicode.h"

#include <algorithm>
#include <cmath>
#include <imgui.h>
#include <mutex>
#include <shared_mutex>

namespace {

// Rounds first and then clamps to 0..255, so 255.6 becomes 255 and -0.7 becomes 0 instead of
// wrapping in the cast.
std::uint8_t channel(float value)
{
    // std::round rounds halves away from zero, as the colour rules ask.
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

// Readers take palette_lock shared and apply_theme takes it exclusive, so a palette is never read
// half written.
std::shared_mutex palette_lock;
Palette palette_value = initial_palette();

ImVec4 im_vec4(Color color)
{
    // Goes through im_color so premultiplied colours are un-premultiplied before ImGui sees them.
    return ImGui::ColorConvertU32ToFloat4(im_color(color));
}

// The -1 for a non-hex character is what makes parse_hex_color give up and return its fallback.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}

std::string color_hex(Color color)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "#";
    // High nibble, then low nibble, for each channel: 0xA3 writes "a3".
    for (std::uint8_t c : { color.r, color.g, color.b }) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::uint32_t im_color(Color color)
{
    // A fully transparent colour maps straight to 0, which also keeps the division below from
    // dividing by zero.
    if (color.a == 0)
        return 0;
    auto straight = [&](std::uint8_t c) -> std::uint32_t {
        if (color.a == 255)
            return c;
        // Un-premultiplies with rounding: r 23 at alpha 46 gives (5865 + 23) / 46 = 128. The cap
        // at 255 covers a channel stored above its alpha.
        return std::min<std::uint32_t>(255, (c * 255u + color.a / 2u) / color.a);
    };
    return IM_COL32(straight(color.r), straight(color.g), straight(color.b), color.a);
}

ThemeMode theme_mode_from_setting(std::string_view text)
{
    if (text == "system")
        return ThemeMode::System;
    if (text == "light")
        return ThemeMode::Light;
    if (text == "custom")
        return ThemeMode::Custom;
    return ThemeMode::Dark;
}

// Dark breaks to the final return, so Dark and any value outside the enum both give "dark".
std::string_view theme_mode_setting(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::System:
        return "system";
    case ThemeMode::Light:
        return "light";
    case ThemeMode::Custom:
        return "custom";
    case ThemeMode::Dark:
        break;
    }
    return "dark";
}

const std::array<AccentChoice, 8> accent_choices { {
    { "Osken Purple", rgb(0xA370FF) },
    { "Ocean", rgb(0x4891DC) },
    { "Indigo", rgb(0x7A76E0) },
    { "Violet", rgb(0xA870D6) },
    { "Rose", rgb(0xE06884) },
    { "Ember", rgb(0xE2784A) },
    { "Amber", rgb(0xDCA83E) },
    { "Slate", rgb(0x7A8AA0) },
} };

// Indexed by the low three bits of the name hash, so exactly eight entries are needed.
const std::array<Color, 8> name_colors { rgb(0x48BE9B), rgb(0x5E82D6), rgb(0xCE944A), rgb(0x9670C8), rgb(0xD0647A), rgb(0x4CA2BE),
    rgb(0xA8B260), rgb(0xC8785C) };

Palette initial_palette()
{
    return {
        .bg = rgb(0x0C0E12),
        .surface = rgb(0x13161C),
        .widget = rgb(0x1A1E26),
        .border = rgb(0x262C37),
        .text = rgb(0xE9EDF3),
        .text_muted = rgb(0x8B96A8),
        .text_faint = rgb(0x5C6676),
        .accent = rgb(0xA370FF),
        .attention = rgb(0xD6A04A),
        .surface_mid = rgb(0x1C2129),
        .surface_low = rgb(0x171A20),
        .line = rgb(0x3A4250),
        .is_dark = true,
    };
}

// The result is always opaque, whatever the alpha of a and b. For example, t 0.5 between 0 and 255
// gives 127.5, which rounds to 128.
Color mix(Color a, Color b, float t)
{
    auto one = [&](std::uint8_t x, std::uint8_t y) {
        float from = static_cast<float>(x);
        return channel(from + (static_cast<float>(y) - from) * t);
    };
    return { one(a.r, b.r), one(a.g, b.g), one(a.b, b.b), 255 };
}

// Works on the gamma-encoded channels without linearising them, and serves only for the dark or
// light decisions. The default accent gives (34.65 + 80.10 + 18.41) / 255 ≈ 0.52.
float luminance(Color color)
{
    return (0.2126f * static_cast<float>(color.r) + 0.7152f * static_cast<float>(color.g) + 0.0722f * static_cast<float>(color.b))
        / 255.0f;
}

float contrast_ratio(Color a, Color b)
{
    // The standard sRGB transfer is applied before weighting. Alpha is ignored, and swapping a and
    // b gives the same ratio.
    auto relative_luminance = [](Color color) {
        auto linear = [](std::uint8_t channel_value) {
            const float c = static_cast<float>(channel_value) / 255.0f;
            return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
        };
        return 0.2126f * linear(color.r) + 0.7152f * linear(color.g) + 0.0722f * linear(color.b);
    };
    const float la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

Color readable_text(Color bg, Color text)
{
    constexpr float enough = 4.5f;
    if (contrast_ratio(bg, text) >= enough)
        return text;
    // One of black and white stands out at least 4.58 to 1 on any background.
    const Color black = rgb(0x000000), white = rgb(0xFFFFFF);
    // Whichever extreme contrasts more becomes the target, and a tie goes to white.
    const Color target = contrast_ratio(bg, white) >= contrast_ratio(bg, black) ? white : black;
    // Text darker than a dark background first loses contrast on its way to white, so the steps are tried in
    // order rather than halved.
    for (int step = 1; step < 255; ++step) {
        const Color moved = mix(text, target, static_cast<float>(step) / 255.0f);
        if (contrast_ratio(bg, moved) >= enough)
            return moved;
    }
    return target;
}

Palette derive_palette(Color bg, Color text, Color accent)
{
    // Dark backgrounds lift the surfaces more toward the text. With bg 0x0C0E12 and text 0xE9EDF3,
    // surface red is 12 + 221 × 0.055 = 24.2, which rounds to 24.
    bool dark = luminance(bg) < 0.5f;
    auto pick = [&](float light_factor, float dark_factor) { return dark ? dark_factor : light_factor; };
    return {
        .bg = bg,
        .surface = mix(bg, text, pick(0.035f, 0.055f)),
        .widget = mix(bg, text, pick(0.075f, 0.115f)),
        .border = mix(bg, text, pick(0.16f, 0.20f)),
        .text = text,
        .text_muted = mix(text, bg, 0.38f),
        .text_faint = mix(text, bg, 0.6f),
        .accent = accent,
        .attention = dark ? rgb(0xD6A04A) : rgb(0xB07614),
        .surface_mid = mix(bg, text, pick(0.13f, 0.09f)),
        .surface_low = mix(bg, text, pick(0.05f, 0.045f)),
        .line = mix(bg, text, pick(0.30f, 0.28f)),
        .is_dark = dark,
    };
}

// Only Custom passes its text through readable_text. Any unknown mode falls through to the dark
// pair.
Palette palette_for_mode(ThemeMode mode, Color accent, Color custom_bg, Color custom_text, bool desktop_prefers_dark)
{
    const Color dark_bg = rgb(0x0C0E12), dark_text = rgb(0xE9EDF3);
    const Color light_bg = rgb(0xFFFFFF), light_text = rgb(0x14171D);
    switch (mode) {
    case ThemeMode::System:
        return desktop_prefers_dark ? derive_palette(dark_bg, dark_text, accent) : derive_palette(light_bg, light_text, accent);
    case ThemeMode::Light:
        return derive_palette(light_bg, light_text, accent);
    case ThemeMode::Custom:
        return derive_palette(custom_bg, readable_text(custom_bg, custom_text), accent);
    case ThemeMode::Dark:
        break;
    }
    return derive_palette(dark_bg, dark_text, accent);
}

Color parse_hex_color(std::string_view text, Color fallback)
{
    // Surrounding white space and any number of leading '#' are dropped. Then exactly six hex
    // digits must remain, so "#A370ff" gives (163, 112, 255) and "#abc" gives the fallback.
    text = trim_white_space(text);
    while (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    if (text.size() != 6)
        return fallback;
    std::uint8_t values[3];
    for (int i = 0; i < 3; ++i) {
        int high = hex_digit(text[2 * i]);
        int low = hex_digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return fallback;
        values[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return { values[0], values[1], values[2], 255 };
}

Color name_color(std::string_view name)
{
    // This is a 32-bit FNV-1a hash over the bytes, so the same name always gets the same colour.
    std::uint32_t hash = 2166136261u;
    for (char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    Color color = name_colors[hash & 7];
    // Light themes darken the colour 22% toward black so it stays legible on a pale background.
    if (current_theme().is_dark)
        return color;
    auto darken = [](std::uint8_t c) {
        float value = static_cast<float>(c);
        return channel(value + (0.0f - value) * 0.22f);
    };
    return { darken(color.r), darken(color.g), darken(color.b), 255 };
}

Color with_alpha(Color color, int alpha)
{
    // Out-of-range alpha is clamped first. Alpha 0 gives all-zero, and the channels are
    // premultiplied with half rounded up, so 163 at alpha 60 gives 38.35, which rounds to 38.
    alpha = std::clamp(alpha, 0, 255);
    if (alpha == 0)
        return { 0, 0, 0, 0 };
    if (alpha == 255)
        return { color.r, color.g, color.b, 255 };
    float factor = static_cast<float>(alpha) / 255.0f;
    auto scale = [&](std::uint8_t c) { return static_cast<std::uint8_t>(factor * static_cast<float>(c) + 0.5f); };
    return { scale(color.r), scale(color.g), scale(color.b), static_cast<std::uint8_t>(alpha) };
}

Color accent_tint(Color color)
{
    // Light themes get a stronger tint, 58 against 46.
    return with_alpha(color, current_theme().is_dark ? 46 : 58);
}

Color on_accent_color(Color accent)
{
    // Accents brighter than 0.6 get near-black text, and all others get near-white.
    return luminance(accent) > 0.6f ? rgb(0x101216) : rgb(0xF5F7FA);
}

Palette current_theme()
{
    // Returns a copy so callers never hold the lock while drawing.
    std::shared_lock lock(palette_lock);
    return palette_value;
}

void apply_theme(ImGuiContext* context, const Palette& palette)
{
    {
        // The palette is stored even when context is null, so current_theme reflects it either
        // way.
        std::unique_lock lock(palette_lock);
        palette_value = palette;
    }
    if (!context)
        return;
    // The caller's current context is swapped in and restored at the end, so this can run for any
    // context.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);
    ImGuiStyle& style = ImGui::GetStyle();
    // ImGui's stock dark or light style supplies every colour not overridden below.
    if (palette.is_dark)
        ImGui::StyleColorsDark(&style);
    else
        ImGui::StyleColorsLight(&style);
    ImVec4* colors = style.Colors;
    colors[ImGuiCol_Text] = im_vec4(palette.text);
    colors[ImGuiCol_Border] = im_vec4(palette.border);
    colors[ImGuiCol_Separator] = im_vec4(palette.border);
    // Text fields are sunken: they take the background, as the other sunken areas do.
    colors[ImGuiCol_FrameBg] = im_vec4(palette.bg);
    colors[ImGuiCol_FrameBgHovered] = im_vec4(palette.border);
    colors[ImGuiCol_FrameBgActive] = im_vec4(palette.accent);
    colors[ImGuiCol_Button] = im_vec4(palette.widget);
    colors[ImGuiCol_ButtonHovered] = im_vec4(palette.border);
    colors[ImGuiCol_ButtonActive] = im_vec4(palette.accent);
    colors[ImGuiCol_Header] = im_vec4(palette.widget);
    colors[ImGuiCol_HeaderHovered] = im_vec4(palette.border);
    colors[ImGuiCol_HeaderActive] = im_vec4(palette.accent);
    colors[ImGuiCol_TextSelectedBg] = im_vec4(with_alpha(palette.accent, 60));
    colors[ImGuiCol_WindowBg] = im_vec4(palette.surface);
    colors[ImGuiCol_PopupBg] = im_vec4(palette.surface);
    style.FrameBorderSize = 1.0f;
    style.FrameRounding = 5.0f;
    style.GrabRounding = 5.0f;
    style.PopupRounding = 5.0f;
    style.WindowBorderSize = 0.0f;
    // Padding and spacing are set after the colours, under the same switched context.
    apply_spacing(context);
    ImGui::SetCurrentContext(previous);
}

void apply_spacing(ImGuiContext* context)
{
    // A null context does nothing. Otherwise the previous context is restored after the sizes are
    // written.
    if (!context)
        return;
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);
    ImGuiStyle& style = ImGui::GetStyle();
    style.ItemSpacing = ImVec2(9.0f, 8.0f);
    style.FramePadding = ImVec2(12.0f, 7.0f);
    ImGui::SetCurrentContext(previous);
}
