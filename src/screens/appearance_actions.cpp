/*
 * Turns the Appearance tab's choices into saved settings and a live palette. Each setter first
 * writes its field in app.appearance_form, then calls save_theme, which writes all four theme
 * settings in one set_settings call and re-applies the palette to the given ImGui context. Colours
 * from swatches, the picker and Reset are made opaque before they are kept; preset colours are
 * kept as given.
 */
#include "screens/appearance_actions.h"

#include "base/text.h"

void save_theme(AppState& app, ImGuiContext* context)
{
    const AppearanceForm& form = app.appearance_form;
    // On failure only the status changes: the form already holds the new values, so the next
    // successful save writes them along with the other three.
    if (auto saved = app.store.set_settings(
            { { "theme_mode", theme_mode_setting(form.theme_mode) }, { "theme_accent", color_hex(form.accent) },
                { "theme_bg", color_hex(form.custom_bg) }, { "theme_text", color_hex(form.custom_text) } });
        !saved)
        app.status = format_text("Could not save your theme: {}", saved.error());
    // Saved or not, the running window shows the choice; the next start shows what was saved.
    apply_theme(context,
        palette_for_mode(app.appearance_form.theme_mode, app.appearance_form.accent, app.appearance_form.custom_bg,
            app.appearance_form.custom_text, prefers_dark(app.desktop_preference)));
}

std::string system_theme_explanation(ColorPreference preference)
{
    if (preference == ColorPreference::None)
        return "This desktop does not report a light or dark setting, so Quillmark stays dark.";
    // Light gives "light"; any other reported preference, Dark here, gives "dark".
    return format_text("Your system is set to {}, so Quillmark is too.", preference == ColorPreference::Light ? "light" : "dark");
}

void choose_theme_mode(AppState& app, ImGuiContext* context, ThemeMode mode)
{
    // Returning here means a click on the selected button costs no store write and leaves the
    // status untouched.
    if (mode == app.appearance_form.theme_mode)
        return;
    app.appearance_form.theme_mode = mode;
    save_theme(app, context);
}

namespace {
// Keeps r, g and b and sets alpha to 255, so neither the form nor the applied palette ever holds a
// translucent colour from a picker.
Color opaque(Color color)
{
    return { color.r, color.g, color.b, 255 };
}
}

void choose_accent(AppState& app, ImGuiContext* context, Color accent)
{
    app.appearance_form.accent = opaque(accent);
    save_theme(app, context);
}

void reset_accent(AppState& app, ImGuiContext* context)
{
    // Going through choose_accent makes the reset colour opaque and saves it exactly as a clicked
    // swatch would be.
    choose_accent(app, context, accent_choices[0].color);
}

void choose_custom_bg(AppState& app, ImGuiContext* context, Color bg)
{
    app.appearance_form.custom_bg = opaque(bg);
    save_theme(app, context);
}

void choose_custom_text(AppState& app, ImGuiContext* context, Color text)
{
    app.appearance_form.custom_text = opaque(text);
    save_theme(app, context);
}

void choose_colour_preset(AppState& app, ImGuiContext* context, const ColourPreset& preset)
{
    // Both fields change before the single save_theme call, so one write covers background and
    // text; unlike the pickers, these are not passed through opaque().
    app.appearance_form.custom_bg = preset.bg;
    app.appearance_form.custom_text = preset.text;
    save_theme(app, context);
}

Color preview_sample_fill(std::string_view app)
{
    return accent_tint(name_color(app));
}
