#include "screens/appearance_actions.h"

#include "base/text.h"

void save_theme(AppState& app, ImGuiContext* context)
{
    (void)app.store.set_setting("theme_mode", theme_mode_setting(app.appearance_form.theme_mode));
    (void)app.store.set_setting("theme_accent", color_hex(app.appearance_form.accent));
    (void)app.store.set_setting("theme_bg", color_hex(app.appearance_form.custom_bg));
    (void)app.store.set_setting("theme_text", color_hex(app.appearance_form.custom_text));
    apply_theme(context,
        palette_for_mode(app.appearance_form.theme_mode, app.appearance_form.accent, app.appearance_form.custom_bg,
            app.appearance_form.custom_text, prefers_dark(app.desktop_preference)));
}

std::string system_theme_explanation(ColorPreference preference)
{
    if (preference == ColorPreference::None)
        return "This desktop does not report a light or dark setting, so Quillmark stays dark.";
    return format_text("Your system is set to {}, so Quillmark is too.", preference == ColorPreference::Light ? "light" : "dark");
}

void choose_theme_mode(AppState& app, ImGuiContext* context, ThemeMode mode)
{
    if (mode == app.appearance_form.theme_mode)
        return;
    app.appearance_form.theme_mode = mode;
    save_theme(app, context);
}

namespace {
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
    app.appearance_form.custom_bg = preset.bg;
    app.appearance_form.custom_text = preset.text;
    save_theme(app, context);
}

Color preview_sample_fill(std::string_view app)
{
    return accent_tint(name_color(app));
}
