#include "widgets/widgets.h"

#include <algorithm>
#include <cmath>

namespace {

bool noting = false;
std::vector<NotedWidget> notes;

ImFont* font_or_default(FontFace face, float size)
{
    ImFont* found = font(face, size);
    return found ? found : ImGui::GetFont();
}

Color white(int alpha)
{
    auto a = static_cast<std::uint8_t>(alpha);
    return { a, a, a, a };
}

Color black(int alpha) { return { 0, 0, 0, static_cast<std::uint8_t>(alpha) }; }

// ImGui strokes on the outline's centre; moving it half a width in keeps the stroke inside the rectangle.
void stroke_inside(ImDrawList* draw_list, ImVec2 min, ImVec2 max, Color color, float radius, float width)
{
    float half = width / 2.0f;
    draw_list->AddRect(ImVec2(min.x + half, min.y + half), ImVec2(max.x - half, max.y - half), im_color(color),
        radius, 0, width);
}

struct CardFrame {
    ImVec2 start;
    float width { 0 };
    Color fill;
    Color outline;
    bool open { false };
};
CardFrame card;

void begin_card(Color fill, Color outline)
{
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    card = { ImGui::GetCursorScreenPos(), ImGui::GetContentRegionAvail().x, fill, outline, true };
    draw_list->ChannelsSplit(2);
    draw_list->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(card.start.x + 14, card.start.y + 14));
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(0.0f, card.width - 28));
    ImGui::PushItemWidth(std::max(1.0f, card.width - 28));
}

void end_card()
{
    if (!card.open)
        return;
    ImGui::PopItemWidth();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    float bottom = ImGui::GetItemRectMax().y + 14;
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->ChannelsSetCurrent(0);
    ImVec2 max(card.start.x + card.width, bottom);
    draw_list->AddRectFilled(card.start, max, im_color(card.fill), 10);
    stroke_inside(draw_list, card.start, max, card.outline, 10, 1);
    draw_list->ChannelsMerge();
    ImGui::SetCursorScreenPos(card.start);
    ImGui::Dummy(ImVec2(card.width, bottom - card.start.y));
    card.open = false;
}

}

int corner_radius(float radius)
{
    return static_cast<int>(std::clamp(radius, 0.0f, 255.0f));
}

ButtonColors button_colors(const ButtonResponse& response)
{
    Palette p = current_theme();
    Color base = mix(p.widget, p.accent, 0.05f);
    float t = p.is_dark ? 0.1f : 0.2f;
    ButtonColors colors;
    colors.pressed = response.pressed;
    colors.hovered = response.hovered;
    if (response.pressed) {
        colors.fill = p.is_dark ? mix(base, rgb(0x000000), 0.3f) : mix(base, p.bg, 0.3f);
        colors.stroke = mix(p.accent, p.text, t);
        colors.text = mix(p.text, p.bg, 0.06f);
    } else if (response.hovered) {
        colors.fill = mix(base, p.accent, 0.22f);
        colors.stroke = mix(p.accent, p.text, t);
        colors.text = p.text;
    } else {
        colors.fill = base;
        colors.stroke = p.border;
        colors.text = mix(p.text, p.bg, 0.06f);
    }
    return colors;
}

void draw_card(ImDrawList* draw_list, ImVec2 min, ImVec2 max, const ButtonColors& colors, int radius)
{
    bool light = !current_theme().is_dark;
    float r = static_cast<float>(radius);
    if (!colors.pressed) {
        float t = light ? 5.5f : 5.0f;
        struct Layer {
            ImVec2 min, max;
            float radius;
            int alpha;
        };
        const Layer layers[] = {
            { ImVec2(min.x - 0.6f, min.y + 1.5f), ImVec2(max.x + 0.6f, max.y + 1.5f), r + 0.75f, light ? 26 : 60 },
            { ImVec2(min.x - 1.2f, min.y + 3.0f), ImVec2(max.x + 1.2f, max.y + 3.0f), r + 1.5f, light ? 16 : 34 },
            { ImVec2(min.x - 0.4f * t, min.y + t), ImVec2(max.x + 0.4f * t, max.y + t), r + t / 2, light ? 9 : 18 },
        };
        for (const Layer& layer : layers)
            draw_list->AddRectFilled(layer.min, layer.max, im_color(black(layer.alpha)),
                static_cast<float>(corner_radius(layer.radius)));
    }
    draw_list->AddRectFilled(min, max, im_color(colors.fill), r);
    int highlight = colors.pressed ? (light ? 60 : 8) : (light ? 150 : 20);
    draw_list->AddLine(ImVec2(min.x + 0.6f * r, min.y + 1), ImVec2(max.x - 0.6f * r, min.y + 1), im_color(white(highlight)), 1);
    draw_list->AddLine(ImVec2(min.x + 0.6f * r, max.y - 1), ImVec2(max.x - 0.6f * r, max.y - 1),
        im_color(black(light ? 14 : 40)), 1);
    stroke_inside(draw_list, min, max, colors.stroke, r, colors.hovered && !colors.pressed ? 1.5f : 1.0f);
}

ButtonResponse styled_button(std::string_view label_text)
{
    return styled_button(label_text, label_text);
}

ButtonResponse styled_button(std::string_view label_text, std::string_view id)
{
    ImFont* body = font_or_default(FontFace::Proportional, 13.5f);
    ImVec2 text_size = body->CalcTextSizeA(body->FontSize, 1e9f, 0, label_text.data(), label_text.data() + label_text.size());
    ImVec2 size(std::max(text_size.x + 30, 30.0f), std::max(text_size.y + 16, 31.0f));
    ImGui::PushID(id.data(), id.data() + id.size());
    bool clicked = ImGui::InvisibleButton("##styled", size);
    ImGui::PopID();
    ButtonResponse response;
    response.clicked = clicked;
    response.hovered = ImGui::IsItemHovered();
    response.pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    response.min = ImGui::GetItemRectMin();
    response.max = ImGui::GetItemRectMax();
    note_widget(id, response.min, response.max);
    if (ImGui::IsItemVisible()) {
        ButtonColors colors = button_colors(response);
        ImDrawList* draw_list = ImGui::GetWindowDrawList();
        draw_card(draw_list, response.min, response.max, colors, 10);
        if (!label_text.empty()) {
            ImVec2 centre((response.min.x + response.max.x) / 2, (response.min.y + response.max.y) / 2);
            ImVec2 at(centre.x - text_size.x / 2, centre.y - text_size.y / 2 + (colors.pressed ? 1.0f : 0.0f));
            ImU32 color = im_color(colors.text);
            if (ImGui::GetCurrentContext() && ImGui::GetStyle().Alpha < 1.0f)
                color = ImGui::GetColorU32(ImGui::ColorConvertU32ToFloat4(color));
            draw_list->AddText(body, body->FontSize, at, color, label_text.data(), label_text.data() + label_text.size());
        }
    }
    return response;
}

ButtonResponse button_enabled_if(bool enabled, std::string_view label_text)
{
    ImGui::BeginDisabled(!enabled);
    ButtonResponse response = styled_button(label_text);
    ImGui::EndDisabled();
    if (!enabled)
        response.clicked = false;
    return response;
}

void stat_card(std::string_view caption, std::string_view value, Color value_color)
{
    ImVec2 size(168, 74);
    ImGui::Dummy(size);
    ImVec2 min = ImGui::GetItemRectMin();
    ImVec2 max = ImGui::GetItemRectMax();
    Palette p = current_theme();
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddRectFilled(min, max, im_color(p.surface), 10);
    stroke_inside(draw_list, min, max, p.border, 10, 1);
    const ImVec2 caption_at(min.x + 14, min.y + 13);
    const ImVec2 value_at(min.x + 14, min.y + 34);
    draw_text(draw_list, caption_at, caption, 11.5f, p.text_faint);
    draw_text(draw_list, value_at, value, 21, value_color);
}

void page_header(std::string_view title, std::string_view subtitle)
{
    Palette p = current_theme();
    label(title, 22, p.text, FontFace::Strong);
    add_space(2);
    label(subtitle, 12.5f, p.text_faint);
    add_space(16);
}

void add_space(float pixels)
{
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + pixels);
}

void label(std::string_view text, float size, Color color, FontFace face)
{
    note_drawn_text(text);
    ImGui::PushFont(font_or_default(face, size));
    ImGui::PushStyleColor(ImGuiCol_Text, im_color(color));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    if (noting)
        note_text(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void wrapped_label(std::string_view text, float size, Color color, FontFace face)
{
    bool own_wrap = !card.open;
    if (own_wrap)
        ImGui::PushTextWrapPos(0.0f);
    label(text, size, color, face);
    if (own_wrap)
        ImGui::PopTextWrapPos();
}

namespace {

int resize_string(ImGuiInputTextCallbackData* data)
{
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

}

bool text_field(const char* id, std::string& text, float width, const char* hint)
{
    ImGui::SetNextItemWidth(width);
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize;
    // ImGui writes the terminating zero into the buffer; std::string keeps room for it past size().
    bool changed = hint ? ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1, flags, resize_string, &text)
                        : ImGui::InputText(id, text.data(), text.capacity() + 1, flags, resize_string, &text);
    note_last_item(id);
    note_drawn_text(text);
    return changed;
}

bool checkbox(std::string_view text, std::string_view id, bool& ticked)
{
    ImGui::PushID(id.data(), id.data() + id.size());
    bool changed = ImGui::Checkbox("##box", &ticked);
    ImVec2 min = ImGui::GetItemRectMin();
    ImVec2 max = ImGui::GetItemRectMax();
    if (!text.empty()) {
        // The text belongs to the box as the toolkit's own label does, without ever being read as a label.
        // No gap between box and text, so every point of the pair answers.
        const float gap = ImGui::GetStyle().ItemInnerSpacing.x;
        ImGui::SameLine(0, 0);
        const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
        if (ImGui::InvisibleButton("##text", ImVec2(gap + size.x, ImGui::GetFrameHeight()))) {
            ticked = !ticked;
            changed = true;
        }
        max = ImGui::GetItemRectMax();
        const ImVec2 at(ImGui::GetItemRectMin().x + gap, ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y);
        ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size());
    }
    ImGui::PopID();
    note_widget(text.empty() ? id : text, min, max);
    return changed;
}

void WrapRow::next(float width)
{
    if (!first) {
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - right_margin;
        if (ImGui::GetItemRectMax().x + spacing + width <= right)
            ImGui::SameLine();
    }
    first = false;
}

void WrapRow::text(std::string_view text, Color color)
{
    next(measure_label(text, 12).x);
    label(text, 12, color);
}

bool WrapRow::button(std::string_view text, std::string_view id)
{
    next(std::max(measure_label(text, 13.5f).x + 30, 30.0f));
    return styled_button(text, id).clicked;
}

void begin_framed_card()
{
    Palette p = current_theme();
    begin_card(p.surface, p.border);
}

void end_framed_card() { end_card(); }

void begin_banner_card()
{
    Palette p = current_theme();
    begin_card(with_alpha(p.attention, 30), p.attention);
}

void end_banner_card() { end_card(); }

void draw_text(ImDrawList* draw_list, ImVec2 at, std::string_view text, float size, Color color, FontFace face)
{
    note_drawn_text(text);
    ImFont* chosen = font_or_default(face, size);
    draw_list->AddText(chosen, chosen->FontSize, at, im_color(color), text.data(), text.data() + text.size());
    if (noting) {
        ImVec2 size_of = chosen->CalcTextSizeA(chosen->FontSize, 1e9f, 0, text.data(), text.data() + text.size());
        note_text(text, at, ImVec2(at.x + size_of.x, at.y + size_of.y));
    }
}

ImVec2 measure_label(std::string_view text, float size, FontFace face)
{
    ImFont* chosen = font_or_default(face, size);
    return chosen->CalcTextSizeA(chosen->FontSize, 1e9f, 0, text.data(), text.data() + text.size());
}

void set_widget_noting(bool on)
{
    noting = on;
    if (!on)
        notes.clear();
}

void clear_noted_widgets() { notes.clear(); }

const std::vector<NotedWidget>& noted_widgets() { return notes; }

void note_widget(std::string_view label_text, ImVec2 min, ImVec2 max)
{
    if (noting)
        notes.push_back({ std::string(label_text), min, max });
}

void note_last_item(std::string_view label_text)
{
    if (noting)
        note_widget(label_text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void note_text(std::string_view text, ImVec2 min, ImVec2 max)
{
    if (noting)
        notes.push_back({ std::string(text), min, max, true });
}

std::optional<std::size_t> choice_combo(std::string_view id, float width, std::string_view preview,
    const std::vector<std::string>& items, std::optional<std::size_t> chosen)
{
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetNextItemWidth(width);
    const std::string combo_id = "##" + std::string(id);
    bool open = ImGui::BeginCombo(combo_id.c_str(), "");
    ImVec2 max(at.x + width, at.y + ImGui::GetFrameHeight());
    note_widget(id, at, max);
    std::optional<std::size_t> clicked;
    if (open) {
        for (std::size_t index = 0; index < items.size(); ++index) {
            const std::string& item = items[index];
            ImGui::PushID(static_cast<int>(index));
            if (ImGui::Selectable("##item", chosen == index))
                clicked = index;
            ImVec2 item_min = ImGui::GetItemRectMin();
            ImVec2 item_max = ImGui::GetItemRectMax();
            std::string noted(id);
            noted += ": ";
            noted += item;
            note_widget(noted, item_min, item_max);
            ImFont* body = ImGui::GetFont();
            ImGui::GetWindowDrawList()->AddText(body, body->FontSize,
                ImVec2(item_min.x, (item_min.y + item_max.y - body->FontSize) / 2), ImGui::GetColorU32(ImGuiCol_Text),
                item.data(), item.data() + item.size());
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    ImFont* body = ImGui::GetFont();
    const float arrow = ImGui::GetFrameHeight();
    draw_list->PushClipRect(at, ImVec2(max.x - arrow, max.y), true);
    draw_list->AddText(body, body->FontSize, ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y),
        ImGui::GetColorU32(ImGuiCol_Text), preview.data(), preview.data() + preview.size());
    draw_list->PopClipRect();
    note_text(preview, at, max);
    return clicked;
}
