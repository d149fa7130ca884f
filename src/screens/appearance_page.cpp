#include "screens/appearance_actions.h"
#include "screens/pages.h"
#include "widgets/widgets.h"

#include <algorithm>
#include <imgui.h>

namespace {

void explanation(std::string_view text)
{
    label(text, 12, current_theme().text_faint);
}
// Field captions and colour codes stand beside a colour picker whose top is at frame_top.
void caption(std::string_view text, float frame_top)
{
    label_beside_frame(text, 12.5f, current_theme().text_muted, frame_top);
}
void colour_code(Color color, float frame_top)
{
    label_beside_frame(color_hex(color), 12, current_theme().text_faint, frame_top);
}

void theme_mode_buttons(AppState& app, ImGuiContext* context)
{
    WrapRow row;
    for (const ThemeModeChoice& choice : theme_mode_choices)
        if (row.selectable(choice.label, app.appearance_form.theme_mode == choice.mode))
            choose_theme_mode(app, context, choice.mode);
}

void theme_section(AppState& app, ImGuiContext* context)
{
    card_heading("Theme");
    add_space(8);
    theme_mode_buttons(app, context);
    if (app.appearance_form.theme_mode == ThemeMode::System) {
        add_space(6);
        explanation(system_theme_explanation(app.desktop_preference));
    }
}

void accent_swatches(AppState& app, ImGuiContext* context)
{
    const Palette p = current_theme();
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    WrapRow row;
    for (std::size_t i = 0; i < accent_choices.size(); ++i) {
        const AccentChoice& choice = accent_choices[i];
        row.next(74);
        ImGui::PushID(static_cast<int>(i));
        bool clicked = ImGui::InvisibleButton("##swatch", ImVec2(74, 34));
        bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        note_widget(choice.name, min, max);
        draw_list->AddRectFilled(min, max, im_color(choice.color), 7);
        if (choice.color == app.appearance_form.accent)
            stroke_outside(draw_list, min, max, p.text, 7, 2);
        else if (hovered)
            stroke_outside(draw_list, min, max, p.border, 7, 1);
        const ImVec2 size = measure_label(choice.name, 11.5f);
        draw_text(
            draw_list, ImVec2((min.x + max.x - size.x) / 2, (min.y + max.y - size.y) / 2), choice.name, 11.5f, rgb(0x0E1216));
        if (clicked)
            choose_accent(app, context, choice.color);
    }
}

void accent_picker(AppState& app, ImGuiContext* context)
{
    const float row_top = ImGui::GetCursorPosY();
    // The row is as high as the "Reset" button; the picker sits in its middle, the texts on the picker's baseline.
    const float picker_top = row_top + std::max(0.0f, (31 - ImGui::GetFrameHeight()) / 2);
    caption("Or pick any colour", picker_top);
    ImGui::SameLine();
    ImGui::SetCursorPosY(picker_top);
    Color picked = app.appearance_form.accent;
    if (colour_edit_button("##accent-picker", picked))
        choose_accent(app, context, picked);
    ImGui::SameLine();
    colour_code(app.appearance_form.accent, picker_top);
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    if (styled_button("Reset").clicked)
        reset_accent(app, context);
}

void accent_section(AppState& app, ImGuiContext* context)
{
    card_heading("Your colour");
    add_space(2);
    explanation("Used for anything Quillmark highlights: what is selected, what is filed, what is recording.");
    add_space(10);
    accent_swatches(app, context);
    add_space(10);
    accent_picker(app, context);
}

void own_colour_pickers(AppState& app, ImGuiContext* context)
{
    const float row_top = ImGui::GetCursorPosY();
    // Caption and code stand on the picker's baseline; the code shows the colour as chosen in this frame.
    auto picker
        = [&](std::string_view name, const char* id, const Color& colour, void (*choose)(AppState&, ImGuiContext*, Color)) {
              caption(name, row_top);
              ImGui::SameLine();
              ImGui::SetCursorPosY(row_top);
              Color picked = colour;
              if (colour_edit_button(id, picked))
                  choose(app, context, picked);
              ImGui::SameLine();
              colour_code(colour, row_top);
          };
    picker("Background", "##own-background", app.appearance_form.custom_bg, choose_custom_bg);
    ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + 16);
    picker("Text", "##own-text", app.appearance_form.custom_text, choose_custom_text);
}

void colour_presets(AppState& app, ImGuiContext* context)
{
    WrapRow row;
    row.text("Start from", current_theme().text_muted, 12.5f);
    ImGui::PushID("presets");
    for (const ColourPreset& preset : colour_preset_choices)
        if (row.button(preset.label))
            choose_colour_preset(app, context, preset);
    ImGui::PopID();
}

void own_colours_section(AppState& app, ImGuiContext* context)
{
    card_heading("Your own colours");
    add_space(2);
    explanation("Pick the background and the text. Every panel, border and label is worked out from those two, so the "
                "app stays readable whatever you choose.");
    add_space(10);
    own_colour_pickers(app, context);
    add_space(10);
    colour_presets(app, context);
}

void preview_row(ImVec2 corner, ImDrawList* draw_list, int index, std::string_view app_name, float height)
{
    const Palette p = current_theme();
    const PreviewSample& sample = preview_samples[static_cast<std::size_t>(index)];
    const ImVec2 min(corner.x + sample.left, corner.y + sample.top);
    const ImVec2 max(min.x + sample.width, min.y + height);
    const Color c = name_color(app_name);
    draw_list->AddRectFilled(min, max, im_color(preview_sample_fill(app_name)), 7);
    stroke_inside(draw_list, min, max, with_alpha(c, 90), 7, 1);
    draw_list->AddRectFilled(min, ImVec2(min.x + 3, max.y), im_color(c), 2);
    draw_text(draw_list, ImVec2(min.x + 12, min.y + 7), app_name, 12.5f, p.text);
    draw_text(draw_list, ImVec2(min.x + 12, min.y + 25), "1h 20m", 11, p.text_muted);
}

void theme_preview()
{
    const Palette p = current_theme();
    card_heading("Preview");
    add_space(10);
    ImGui::Dummy(ImVec2(ImGui::CalcItemWidth(), 104));
    const ImVec2 corner = ImGui::GetItemRectMin(), far = ImGui::GetItemRectMax();
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddRectFilled(corner, far, im_color(p.bg), 9);
    stroke_inside(draw_list, corner, far, p.border, 9, 1);
    for (std::size_t i = 0; i < preview_samples.size(); ++i)
        preview_row(corner, draw_list, static_cast<int>(i), preview_samples[i].app, preview_samples[i].height);
    const ImVec2 min(corner.x + 466, corner.y + 16), max(corner.x + 602, corner.y + 88);
    draw_list->AddRectFilled(min, max, im_color(with_alpha(p.accent, 40)), 7);
    stroke_inside(draw_list, min, max, p.accent, 7, 1.6f);
    draw_text(draw_list, ImVec2(min.x + 12, min.y + 7), "Selected", 12.5f, p.text);
    draw_text(draw_list, ImVec2(min.x + 12, min.y + 25), "Tamsel Rebrand", 11, p.accent);
    // Painted texts are noted so a driver finds them like labels.
    for (const char* text : { "Figma", "Slack", "Xcode", "1h 20m", "Selected", "Tamsel Rebrand" })
        note_widget(text, corner, far);
}

}

void appearance_page(AppState& app)
{
    ImGuiContext* context = ImGui::GetCurrentContext();
    begin_framed_card();
    theme_section(app, context);
    end_framed_card();
    add_space(12);
    begin_framed_card();
    accent_section(app, context);
    end_framed_card();
    add_space(12);
    if (app.appearance_form.theme_mode == ThemeMode::Custom) {
        begin_framed_card();
        own_colours_section(app, context);
        end_framed_card();
        add_space(12);
    }
    begin_framed_card();
    theme_preview();
    end_framed_card();
}
