#pragma once

#include "state/app_state.h"

#include <array>
#include <string>
#include <string_view>

struct ImGuiContext;

// What the Appearance tab's controls do, without drawing anything.

// Writes theme_mode, theme_accent, theme_bg and theme_text together (colours as lower-case "#rrggbb"), then
// applies the palette of the four fields and the desktop's preference, so the rest of the frame is already
// drawn in the new look. When the write fails, none of the four is saved and the status says so.
void save_theme(AppState& app, ImGuiContext* context);

// The line under the mode buttons in the System mode.
std::string system_theme_explanation(ColorPreference preference);

struct ThemeModeChoice {
    std::string_view label;
    ThemeMode mode;
};
inline constexpr std::array<ThemeModeChoice, 4> theme_mode_choices { {
    { "Match my system", ThemeMode::System },
    { "Dark", ThemeMode::Dark },
    { "Light", ThemeMode::Light },
    { "My own colours", ThemeMode::Custom },
} };

struct ColourPreset {
    std::string_view label;
    Color bg;
    Color text;
};
inline constexpr std::array<ColourPreset, 4> colour_preset_choices { {
    { "Dark", rgb(0x0C0E12), rgb(0xE9EDF3) },
    { "Light", rgb(0xFFFFFF), rgb(0x14171D) },
    { "Warm paper", rgb(0xF7F3EC), rgb(0x26221E) },
    { "Midnight blue", rgb(0x0C1220), rgb(0xE2EAF6) },
} };

// A mode button: a mode other than the current one is set and saved; the selected one does nothing.
void choose_theme_mode(AppState& app, ImGuiContext* context, ThemeMode mode);
// A swatch, the picker or "Reset" (the first accent choice).
void choose_accent(AppState& app, ImGuiContext* context, Color accent);
void reset_accent(AppState& app, ImGuiContext* context);
// A picked own background or text colour.
void choose_custom_bg(AppState& app, ImGuiContext* context, Color bg);
void choose_custom_text(AppState& app, ImGuiContext* context, Color text);
// A "Start from" button: both own colours; the mode stays.
void choose_colour_preset(AppState& app, ImGuiContext* context, const ColourPreset& preset);

// One painted sample block of the preview, relative to the preview's top-left corner.
struct PreviewSample {
    std::string_view app;
    float left { 0 };
    float top { 0 };
    float width { 0 };
    float height { 0 };
};
inline constexpr std::array<PreviewSample, 3> preview_samples { {
    { "Figma", 16, 16, 136, 72 },
    { "Slack", 166, 16, 136, 52 },
    { "Xcode", 316, 16, 136, 72 },
} };
// A sample block's fill: its app's name colour as a tint of the current palette.
Color preview_sample_fill(std::string_view app);
