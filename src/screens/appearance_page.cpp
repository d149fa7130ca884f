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

// The page's vertical rhythm. The page does not scroll, so on a short window it closes up: smaller gaps and card
// margins, and a lower preview.
struct Rhythm {
    float gap_scale { 1 }; // of the gaps inside the cards
    float item_spacing { 8 };
    float card_margin { 14 };
    float card_gap { 12 };

    void gap(float pixels) const { add_space(pixels * gap_scale); }
};
constexpr Rhythm roomy {};
constexpr Rhythm tight { 0.25f, 2, 8, 4 };
constexpr float full_preview_height = 104;
constexpr float least_preview_height = 48;

void theme_mode_buttons(AppState& app, ImGuiContext* context)
{
    WrapRow row;
    for (const ThemeModeChoice& choice : theme_mode_choices)
        if (row.selectable(choice.label, app.appearance_form.theme_mode == choice.mode))
            choose_theme_mode(app, context, choice.mode);
}

void theme_section(AppState& app, ImGuiContext* context, const Rhythm& rhythm)
{
    card_heading("Theme");
    rhythm.gap(8);
    theme_mode_buttons(app, context);
    if (app.appearance_form.theme_mode == ThemeMode::System) {
        rhythm.gap(6);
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

void accent_section(AppState& app, ImGuiContext* context, const Rhythm& rhythm)
{
    card_heading("Your colour");
    rhythm.gap(2);
    explanation("Used for anything Quillmark highlights: what is selected, what is filed, what is recording.");
    rhythm.gap(10);
    accent_swatches(app, context);
    rhythm.gap(10);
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

void own_colours_section(AppState& app, ImGuiContext* context, const Rhythm& rhythm)
{
    card_heading("Your own colours");
    rhythm.gap(2);
    explanation("Pick the background and the text. Every panel, border and label is worked out from those two, so the "
                "app stays readable whatever you choose.");
    rhythm.gap(10);
    own_colour_pickers(app, context);
    rhythm.gap(10);
    colour_presets(app, context);
}

// A lower preview brings its samples closer to its edges and cuts them to its height, down to the two lines of
// text they carry.
float preview_inset(float preview_height)
{
    return std::clamp((preview_height - 40) / 2, 4.0f, 16.0f);
}

float preview_sample_height(float height, float preview_height)
{
    return std::min(height, preview_height - 2 * preview_inset(preview_height));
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

void theme_preview(const Rhythm& rhythm)
{
    const Palette p = current_theme();
    card_heading("Preview");
    rhythm.gap(10);
    // As high as the page has room for, under the card's bottom margin.
    const float room = ImGui::GetContentRegionAvail().y - rhythm.card_margin;
    const float height = std::clamp(room, least_preview_height, full_preview_height);
    ImGui::Dummy(ImVec2(ImGui::CalcItemWidth(), height));
    const ImVec2 corner = ImGui::GetItemRectMin(), far = ImGui::GetItemRectMax();
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddRectFilled(corner, far, im_color(p.bg), 9);
    stroke_inside(draw_list, corner, far, p.border, 9, 1);
    const float inset = preview_inset(height);
    // The samples' places are given for the full preview, 16 px inside its top.
    const ImVec2 samples_corner(corner.x, corner.y + inset - 16);
    for (std::size_t i = 0; i < preview_samples.size(); ++i)
        preview_row(samples_corner, draw_list, static_cast<int>(i), preview_samples[i].app,
            preview_sample_height(preview_samples[i].height, height));
    const ImVec2 min(corner.x + 466, corner.y + inset), max(corner.x + 602, corner.y + inset + preview_sample_height(72, height));
    draw_list->AddRectFilled(min, max, im_color(with_alpha(p.accent, 40)), 7);
    stroke_inside(draw_list, min, max, p.accent, 7, 1.6f);
    draw_text(draw_list, ImVec2(min.x + 12, min.y + 7), "Selected", 12.5f, p.text);
    draw_text(draw_list, ImVec2(min.x + 12, min.y + 25), "Tamsel Rebrand", 11, p.accent);
    // Painted texts are noted so a driver finds them like labels.
    for (const char* text : { "Figma", "Slack", "Xcode", "1h 20m", "Selected", "Tamsel Rebrand" })
        note_widget(text, corner, far);
}

// Where the page keeps what it takes in a mode with roomy spacing and the full preview, as measured when it was
// last drawn so; the toolkit keeps it with the window, as it keeps scroll positions.
ImGuiID roomy_height_key(ThemeMode mode)
{
    ImGui::PushID(static_cast<int>(mode));
    const ImGuiID key = ImGui::GetID("roomy-height");
    ImGui::PopID();
    return key;
}

}

void appearance_page(AppState& app)
{
    ImGuiContext* context = ImGui::GetCurrentContext();
    const ThemeMode mode = app.appearance_form.theme_mode;
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const float roomy_height = storage->GetFloat(roomy_height_key(mode), 0);
    const float room = ImGui::GetContentRegionAvail().y;
    const Rhythm& rhythm = roomy_height - (full_preview_height - least_preview_height) > room ? tight : roomy;
    const float top = ImGui::GetCursorPosY();

    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, rhythm.item_spacing));
    begin_framed_card(rhythm.card_margin);
    theme_section(app, context, rhythm);
    end_framed_card();
    add_space(rhythm.card_gap);
    begin_framed_card(rhythm.card_margin);
    accent_section(app, context, rhythm);
    end_framed_card();
    add_space(rhythm.card_gap);
    if (app.appearance_form.theme_mode == ThemeMode::Custom) {
        begin_framed_card(rhythm.card_margin);
        own_colours_section(app, context, rhythm);
        end_framed_card();
        add_space(rhythm.card_gap);
    }
    begin_framed_card(rhythm.card_margin);
    theme_preview(rhythm);
    const float preview_height = ImGui::GetItemRectSize().y;
    end_framed_card();
    ImGui::PopStyleVar();
    // A mode chosen in this frame was drawn with the old mode's spacing; the next frame measures it.
    if (&rhythm == &roomy && app.appearance_form.theme_mode == mode)
        storage->SetFloat(roomy_height_key(mode), ImGui::GetCursorPosY() - top + full_preview_height - preview_height);
}
