/*
 * Themed Dear ImGui widgets: buttons painted as shadowed cards, labels, text fields backed by
 * std::string, check boxes, combos, wrapping rows and framed cards, each taking its colours from
 * current_theme() on every call. Most widgets also report their rectangle and label through
 * note_widget or note_text. These record into a file-level list only while set_widget_noting(true)
 * is in effect, noted_widgets reads the list, and turning noting off clears it. Cards share one
 * file-level CardFrame, so begin/end card pairs must not nest, and wrapped_label reads it to reuse
 * an open card's wrap width.
 */
#include "widgets/widgets.h"

#include <algorithm>
#include <cmath>
#include <imgui_internal.h>

namespace {

// Whether the note_* calls record anything; notes holds the records until cleared.
bool noting = false;
std::vector<NotedWidget> notes;

// Falls back to ImGui's current font when font() has none for that face and size, so callers
// always get a font to use.
ImFont* font_or_default(FontFace face, float size)
{
    ImFont* found = font(face, size);
    return found ? found : ImGui::GetFont();
}

// The colour for draw_card's top highlight line, with every channel set to the given value.
Color white(int alpha)
{
    auto a = static_cast<std::uint8_t>(alpha);
    return { a, a, a, a };
}

Color black(int alpha)
{
    return { 0, 0, 0, static_cast<std::uint8_t>(alpha) };
}

// The colour at the style's opacity, so a painted widget fades as a whole inside a disabled region, as the
// toolkit's own widgets do.
ImU32 faded(Color color)
{
    return ImGui::GetColorU32(im_color(color));
}

// The card being built: its top-left corner, full width, colours and inner margin. open lets
// end_card return early when no card was begun.
struct CardFrame {
    ImVec2 start;
    float width { 0 };
    Color fill;
    Color outline;
    float margin { 14 };
    bool open { false };
};
// There is a single instance, so only one card can be open at a time.
CardFrame card;

void begin_card(Color fill, Color outline, float margin)
{
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    card = { ImGui::GetCursorScreenPos(), ImGui::GetContentRegionAvail().x, fill, outline, margin, true };
    // Content goes to channel 1 and the background to channel 0. The fill can then be drawn after
    // the content, once its height is known, and still appear beneath it.
    draw_list->ChannelsSplit(2);
    draw_list->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(card.start.x + margin, card.start.y + margin));
    ImGui::BeginGroup();
    // The wrap position and item width leave the margin on both sides, and are clamped so they
    // never go negative on a card narrower than twice its margin.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(0.0f, card.width - 2 * margin));
    ImGui::PushItemWidth(std::max(1.0f, card.width - 2 * margin));
}

void end_card()
{
    if (!card.open)
        return;
    ImGui::PopItemWidth();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // The card ends at the content group's bottom plus the margin.
    float bottom = ImGui::GetItemRectMax().y + card.margin;
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->ChannelsSetCurrent(0);
    ImVec2 max(card.start.x + card.width, bottom);
    draw_list->AddRectFilled(card.start, max, im_color(card.fill), 10);
    // The fill and outline go to channel 0, under the content, and the channels are then merged
    // back into one list.
    stroke_inside(draw_list, card.start, max, card.outline, 10, 1);
    draw_list->ChannelsMerge();
    // Rewinds to the top-left and submits a Dummy the size of the whole card, so layout treats the
    // card as one item and the next widget starts below it.
    ImGui::SetCursorScreenPos(card.start);
    ImGui::Dummy(ImVec2(card.width, bottom - card.start.y));
    card.open = false;
}

}

void stroke_inside(ImDrawList* draw_list, ImVec2 min, ImVec2 max, Color color, float radius, float width)
{
    // ImGui strokes on the outline's centre; moving it half a width in keeps the stroke inside the rectangle.
    float half = width / 2.0f;
    draw_list->AddRect(ImVec2(min.x + half, min.y + half), ImVec2(max.x - half, max.y - half), faded(color), radius, 0, width);
}

void stroke_outside(ImDrawList* draw_list, ImVec2 min, ImVec2 max, Color color, float radius, float width)
{
    float half = width / 2.0f;
    // The rectangle grows by half the stroke width and the radius grows by the same amount, so the
    // stroke sits just outside and its inner edge follows the original corners.
    draw_list->AddRect(
        ImVec2(min.x - half, min.y - half), ImVec2(max.x + half, max.y + half), faded(color), radius + half, 0, width);
}

int corner_radius(float radius)
{
    // Clamps a radius into 0..255 and truncates it: 10.75 gives 10 and -3 gives 0.
    return static_cast<int>(std::clamp(radius, 0.0f, 255.0f));
}

ButtonColors button_colors(const ButtonResponse& response)
{
    Palette p = current_theme();
    // The resting fill is the widget colour with 5% accent. Pressed darkens it toward black in
    // dark themes or toward the background in light ones, and hovered pushes it further toward the
    // accent.
    Color base = mix(p.widget, p.accent, 0.05f);
    // How far the pressed or hovered stroke moves from the accent toward the text colour.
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
    // Unpressed buttons get three shadow layers below them, each lower, wider and fainter. A
    // pressed button drops its shadow so it looks pushed in.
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
            draw_list->AddRectFilled(
                layer.min, layer.max, faded(black(layer.alpha)), static_cast<float>(corner_radius(layer.radius)));
    }
    draw_list->AddRectFilled(min, max, faded(colors.fill), r);
    // A one-pixel highlight along the top and a dark line along the bottom, each inset from the
    // sides by 0.6 of the radius to stay off the rounded corners. The highlight is fainter while
    // pressed.
    int highlight = colors.pressed ? (light ? 60 : 8) : (light ? 150 : 20);
    draw_list->AddLine(ImVec2(min.x + 0.6f * r, min.y + 1), ImVec2(max.x - 0.6f * r, min.y + 1), faded(white(highlight)), 1);
    draw_list->AddLine(
        ImVec2(min.x + 0.6f * r, max.y - 1), ImVec2(max.x - 0.6f * r, max.y - 1), faded(black(light ? 14 : 40)), 1);
    // The border thickens to 1.5 px only while hovered and not pressed.
    stroke_inside(draw_list, min, max, colors.stroke, r, colors.hovered && !colors.pressed ? 1.5f : 1.0f);
}

ButtonResponse styled_button(std::string_view label_text)
{
    // The label doubles as the ID, so two such buttons with the same label in one ID scope share
    // an ImGui ID; the two-argument form takes a separate id.
    return styled_button(label_text, label_text);
}

ButtonResponse styled_button(std::string_view label_text, std::string_view id)
{
    ImFont* body = font_or_default(FontFace::Proportional, 13.5f);
    // Measured without wrapping. The button is the text plus 15 px on each side and 8 px above and
    // below, never smaller than 30x31, so a 60x14 label gives 90x31.
    ImVec2 text_size = body->CalcTextSizeA(body->FontSize, 1e9f, 0, label_text.data(), label_text.data() + label_text.size());
    ImVec2 size(std::max(text_size.x + 30, 30.0f), std::max(text_size.y + 16, 31.0f));
    // PushID with an explicit end, so the view needn't be zero-terminated.
    ImGui::PushID(id.data(), id.data() + id.size());
    bool clicked = ImGui::InvisibleButton("##styled", size);
    ImGui::PopID();
    ButtonResponse response;
    response.clicked = clicked;
    response.hovered = ImGui::IsItemHovered();
    // pressed holds only while the item is active and the left button is still down.
    response.pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    response.min = ImGui::GetItemRectMin();
    response.max = ImGui::GetItemRectMax();
    note_widget(id, response.min, response.max);
    // Painting is skipped when the item is clipped, but the response and the note are still
    // produced.
    if (ImGui::IsItemVisible()) {
        ButtonColors colors = button_colors(response);
        ImDrawList* draw_list = ImGui::GetWindowDrawList();
        draw_card(draw_list, response.min, response.max, colors, 10);
        if (!label_text.empty()) {
            ImVec2 centre((response.min.x + response.max.x) / 2, (response.min.y + response.max.y) / 2);
            // The label drops 1 px while pressed, moving with the pushed-in look.
            ImVec2 at(centre.x - text_size.x / 2, centre.y - text_size.y / 2 + (colors.pressed ? 1.0f : 0.0f));
            draw_list->AddText(
                body, body->FontSize, at, faded(colors.text), label_text.data(), label_text.data() + label_text.size());
        }
    }
    return response;
}

ButtonResponse button_enabled_if(bool enabled, std::string_view label_text)
{
    ImGui::BeginDisabled(!enabled);
    ButtonResponse response = styled_button(label_text);
    ImGui::EndDisabled();
    // clicked is forced to false when disabled, whatever styled_button returned.
    if (!enabled)
        response.clicked = false;
    return response;
}

void stat_card(std::string_view caption, std::string_view value, Color value_color)
{
    ImVec2 size(168, 74);
    // Reserves a fixed 168x74 slot in the layout; everything inside is painted directly at fixed
    // offsets from its corner.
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
    // Adds vertical space by moving the layout cursor rather than by submitting an item.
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
    // Only while noting is the text also recorded, with the rectangle of the item just submitted.
    if (noting)
        note_text(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

void card_heading(std::string_view text)
{
    label(text, 14.5f, current_theme().text, FontFace::Strong);
}

void centred_label(std::string_view text, float size, Color color, float row_top, float row_height, FontFace face)
{
    // Centres the text vertically in the row, and starts it at the row's top when it is taller
    // than the row. For a 30 px row and 14 px text, the offset is 8.
    ImGui::SetCursorPosY(row_top + std::max(0.0f, (row_height - measure_label(text, size, face).y) / 2));
    label(text, size, color, face);
}

void label_beside_frame(std::string_view text, float size, Color color, float frame_top, FontFace face)
{
    // The baseline of a framed widget's text when the frame starts at frame_top: the top, plus the
    // vertical frame padding, plus the current font's ascent.
    const float baseline = frame_top + ImGui::GetStyle().FramePadding.y + ImGui::GetFont()->Ascent;
    // After a frame on the same line the toolkit moves text down by the frame's padding on its own; that offset is
    // taken back so the text lands on the baseline wherever it stands in the row.
    const float line_offset = ImGui::GetCurrentWindow()->DC.CurrLineTextBaseOffset;
    // Subtracting the chosen font's own ascent puts that font's baseline on the frame's, whatever
    // size the label is.
    ImGui::SetCursorPosY(baseline - font_or_default(face, size)->Ascent - line_offset);
    label(text, size, color, face);
}

void wrapped_label(std::string_view text, float size, Color color, FontFace face)
{
    // Inside an open card the card's wrap position is already pushed. Outside one, a wrap position
    // of 0 wraps at the window's edge.
    bool own_wrap = !card.open;
    if (own_wrap)
        ImGui::PushTextWrapPos(0.0f);
    label(text, size, color, face);
    if (own_wrap)
        ImGui::PopTextWrapPos();
}

namespace {

template<class Text = std::string>
int resize_string(ImGuiInputTextCallbackData* data)
{
    // ImGui reports the new length when the buffer needs resizing. The string is resized and its
    // buffer handed back, so the string itself stays the storage; Text is std::string by default,
    // or SecretString for passwords.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<Text*>(data->UserData);
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

}

namespace {

struct LineEdit {
    std::string* text;
    // The field is taking the keyboard: its cursor goes to the end of what was typed before it had it.
    bool cursor_to_end { false };
};

int line_edit_callback(ImGuiInputTextCallbackData* data)
{
    auto* edit = static_cast<LineEdit*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        edit->text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = edit->text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways && edit->cursor_to_end) {
        // Every frame the flag is set, the caret and selection are put at the end of the text.
        data->CursorPos = data->SelectionStart = data->SelectionEnd = data->BufTextLen;
    }
    return 0;
}

bool edit_line(
    const char* id, std::string& text, float width, const char* hint, ImGuiInputTextFlags extra_flags, bool cursor_to_end = false)
{
    ImGui::SetNextItemWidth(width);
    LineEdit edit { &text, cursor_to_end };
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | extra_flags;
    // CallbackAlways is requested only when the caret must be moved, so otherwise the callback
    // runs only for resizes.
    if (cursor_to_end)
        flags |= ImGuiInputTextFlags_CallbackAlways;
    // ImGui writes the terminating zero into the buffer; std::string keeps room for it past size().
    bool answer = hint ? ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1, flags, line_edit_callback, &edit)
                       : ImGui::InputText(id, text.data(), text.capacity() + 1, flags, line_edit_callback, &edit);
    note_last_item(id);
    note_drawn_text(text);
    return answer;
}

// Appends the characters typed in this frame, as a one-line field would take them.
void append_typed_characters(std::string& text)
{
    for (ImWchar c : ImGui::GetIO().InputQueueCharacters) {
        // Control characters and DEL are skipped. Every other code point is appended as UTF-8, and
        // utf8 holds up to four bytes plus the terminator.
        if (c < 0x20 || c == 0x7F)
            continue;
        char utf8[5];
        text += ImTextCharToUtf8(utf8, c);
    }
}

}

bool text_field(const char* id, std::string& text, float width, const char* hint)
{
    // Returns InputText's answer, which with no extra flags reports a change to the text.
    return edit_line(id, text, width, hint, 0);
}

bool form_field(const char* id, std::string& text, float width, const char* hint, bool* take_keyboard)
{
    // take_keyboard may be null. The caller's flag stays set across frames until this field
    // becomes active or another field becomes active first.
    bool taking = take_keyboard && *take_keyboard;
    const ImGuiID own = ImGui::GetID(id);
    // The user went on to another field: that one keeps the keyboard.
    if (taking && ImGui::GetActiveID() != 0 && ImGui::GetActiveID() != own)
        taking = *take_keyboard = false;
    if (taking) {
        // The toolkit hands the keyboard over a frame after it is asked, and drops what is typed in the frame it
        // does; until the field has it, what is typed is added here, so nothing typed after the click is lost.
        append_typed_characters(text);
        ImGui::SetKeyboardFocusHere();
    }
    // The typed text still reaches the string as it is typed; only the answer is Enter.
    const bool entered = edit_line(id, text, width, hint, ImGuiInputTextFlags_EnterReturnsTrue, taking);
    // Once the field is active the hand-over is done, so the caller's flag is cleared and
    // characters are no longer appended here.
    if (taking && ImGui::IsItemActive())
        *take_keyboard = false;
    return entered;
}

namespace {

struct CheckedEdit {
    std::string* text;
    // The validator is run on edits, and accepted holds its verdict on the text after the last
    // edit in this frame.
    bool (*accept)(std::string_view);
    bool accepted { false };
};

int checked_edit_callback(ImGuiInputTextCallbackData* data)
{
    auto* edit = static_cast<CheckedEdit*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        edit->text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = edit->text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        // accepted is set only on an edit event, so it stays false in frames where nothing was
        // typed.
        edit->accepted = edit->accept(std::string_view(data->Buf, static_cast<std::size_t>(data->BufTextLen)));
    }
    return 0;
}

// The text being typed into the field with this id, while it has the keyboard.
std::optional<std::string_view> typed_text(ImGuiID id)
{
    const ImGuiInputTextState* state = ImGui::GetInputTextState(id);
    // Gives nothing unless this field is the active item and its edit state holds valid text.
    if (!state || ImGui::GetActiveID() != id || !state->TextAIsValid)
        return std::nullopt;
    return std::string_view(state->TextA.Data, static_cast<std::size_t>(state->CurLenA));
}

}

bool checked_text_field(const char* id, std::string& text, float width, bool (*accept)(std::string_view))
{
    ImGui::SetNextItemWidth(width);
    // The field owns its text while it has the keyboard, so a partly typed number ("4" on the way to "45") stays
    // on screen even though the caller's text is made afresh from the store in every frame.
    const std::optional<std::string_view> typing = typed_text(ImGui::GetID(id));
    // While typing, text the validator refuses stays in the field but is shown in the attention
    // colour.
    const bool refused = typing && !accept(*typing);
    if (refused)
        ImGui::PushStyleColor(ImGuiCol_Text, im_color(current_theme().attention));
    CheckedEdit edit { &text, accept };
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit;
    ImGui::InputText(id, text.data(), text.capacity() + 1, flags, checked_edit_callback, &edit);
    if (refused)
        ImGui::PopStyleColor();
    note_last_item(id);
    // True only in a frame where the user edited the text and the validator accepted the result.
    return edit.accepted;
}

bool password_field(const char* id, SecretString& text, float width, const char* hint)
{
    ImGui::SetNextItemWidth(width);
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_Password;
    // Resizes go through resize_string<SecretString>, so the text grows inside the SecretString
    // itself.
    bool changed
        = ImGui::InputTextWithHint(id, hint, text.data(), text.capacity() + 1, flags, resize_string<SecretString>, &text);
    note_last_item(id);
    // The hint is text the user reads while the field is empty.
    if (hint)
        note_last_item(hint);
    return changed;
}

bool text_area(const char* id, std::string& text, int rows, const char* hint)
{
    // The width is the current item width, and the height fits the requested number of text lines
    // plus the frame padding above and below.
    ImVec2 size(
        ImGui::CalcItemWidth(), ImGui::GetTextLineHeight() * static_cast<float>(rows) + ImGui::GetStyle().FramePadding.y * 2);
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_CallbackResize | static_cast<int>(ImGuiInputTextFlags_Multiline);
    // The public multi-line edit takes no hint; the toolkit's own edit draws one for both kinds.
    bool changed
        = ImGui::InputTextEx(id, hint, text.data(), static_cast<int>(text.capacity() + 1), size, flags, resize_string, &text);
    note_last_item(id);
    // The hint is text the user reads while the field is empty.
    if (hint)
        note_last_item(hint);
    return changed;
}

namespace {

// Check boxes, combos and sliders are filled like widgets at rest; text fields stay sunken in the background.
struct WidgetFill {
    // Pushes three frame colours on construction and pops the same three on destruction, so every
    // return path restores the style, including colour_edit_button's early returns.
    WidgetFill()
    {
        Palette p = current_theme();
        ImGui::PushStyleColor(ImGuiCol_FrameBg, im_color(p.widget));
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, im_color(p.border));
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, im_color(p.accent));
    }
    ~WidgetFill() { ImGui::PopStyleColor(3); }
    WidgetFill(const WidgetFill&) = delete;
    WidgetFill& operator=(const WidgetFill&) = delete;
};

// The item with this id is held down in this frame: it is drawn on the accent, so its text takes the on-accent
// colour.
bool is_held(ImGuiID id)
{
    return ImGui::GetActiveID() == id;
}

}

bool selectable_button(std::string_view label_text, bool selected)
{
    Palette p = current_theme();
    ImGui::PushID(label_text.data(), label_text.data() + label_text.size());
    // Looked up before the item is submitted, with the same ID Selectable will use, so the held
    // state picks the text colour in this frame.
    bool held = is_held(ImGui::GetID("##selectable"));
    ImVec2 text_size = ImGui::CalcTextSize(label_text.data(), label_text.data() + label_text.size());
    ImVec2 padding = ImGui::GetStyle().FramePadding;
    ImVec2 size(text_size.x + padding.x * 2, text_size.y + padding.y * 2);
    // A selected button shows in the selection colour, as selected text does.
    ImGui::PushStyleColor(ImGuiCol_Header, im_color(with_alpha(p.accent, 60)));
    // With a label of only "##", ImGui draws just the background and highlight; the text is drawn
    // by hand below so its colour can follow the held state.
    bool clicked = ImGui::Selectable("##selectable", selected, 0, size);
    ImGui::PopStyleColor();
    ImGui::PopID();
    // The toolkit widens the item by half the item spacing on every side; the label stands in the middle of it.
    const ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
    Color text = held ? on_accent_color(p.accent) : p.text;
    // Rounded down to whole pixels.
    ImGui::GetWindowDrawList()->AddText(ImVec2(std::floor((min.x + max.x - text_size.x) / 2), std::floor((min.y + max.y - text_size.y) / 2)),
        im_color(text), label_text.data(), label_text.data() + label_text.size());
    note_last_item(label_text);
    return clicked;
}

bool colour_edit_button(const char* id, Color& color)
{
    WidgetFill fill;
    // 8-bit channels become 0..1 floats for ImGui and come back clamped and rounded, so 0.5
    // becomes 128. Alpha isn't edited, and the result always has alpha 255.
    float value[3] = { color.r / 255.0f, color.g / 255.0f, color.b / 255.0f };
    bool changed
        = ImGui::ColorEdit3(id, value, ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel | ImGuiColorEditFlags_NoAlpha);
    note_last_item(id);
    if (!changed)
        return false;
    auto channel = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    Color picked { channel(value[0]), channel(value[1]), channel(value[2]), 255 };
    // A change that rounds back to the same 8-bit colour is not reported as a change.
    if (picked == color)
        return false;
    color = picked;
    return true;
}

float styled_button_width(std::string_view label_text)
{
    // Follows styled_button's width rule: the text width plus 30, and at least 30.
    return std::max(measure_label(label_text, 13.5f).x + 30, 30.0f);
}

void same_line_at_right(float width, float margin)
{
    ImGui::SameLine();
    // The content area's right edge in screen space minus the margin. The cursor moves there less
    // the width, but never left of where SameLine put it, so it can't overlap the previous item.
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - margin;
    ImVec2 at = ImGui::GetCursorScreenPos();
    at.x = std::max(at.x, right - width);
    ImGui::SetCursorScreenPos(at);
}

bool checkbox(std::string_view text, std::string_view id, bool& ticked)
{
    WidgetFill fill;
    Palette p = current_theme();
    ImGui::PushID(id.data(), id.data() + id.size());
    bool held = is_held(ImGui::GetID("##box"));
    ImGui::PushStyleColor(ImGuiCol_CheckMark, im_color(held ? on_accent_color(p.accent) : p.text));
    bool changed = ImGui::Checkbox("##box", &ticked);
    ImGui::PopStyleColor();
    ImVec2 min = ImGui::GetItemRectMin();
    ImVec2 max = ImGui::GetItemRectMax();
    if (!text.empty()) {
        // The text belongs to the box as the toolkit's own label does, without ever being read as a label.
        // No gap between box and text, so every point of the pair answers.
        const float gap = ImGui::GetStyle().ItemInnerSpacing.x;
        // SameLine(0, 0) butts the text button against the box. The gap lies inside the invisible
        // button, so every point of the pair responds to clicks.
        ImGui::SameLine(0, 0);
        const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size());
        // A click on the text toggles the value and reports a change, as a click on the box does.
        if (ImGui::InvisibleButton("##text", ImVec2(gap + size.x, ImGui::GetFrameHeight()))) {
            ticked = !ticked;
            changed = true;
        }
        // The noted rectangle spans the box and the text together.
        max = ImGui::GetItemRectMax();
        const ImVec2 at(ImGui::GetItemRectMin().x + gap, ImGui::GetItemRectMin().y + ImGui::GetStyle().FramePadding.y);
        ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size());
    }
    ImGui::PopID();
    // Noted under its text, or under the id when there is no text.
    note_widget(text.empty() ? id : text, min, max);
    return changed;
}

void WrapRow::next(float width)
{
    // Before every item but the first, the item stays on the same line only if the previous item's
    // right edge plus spacing plus this width still fits before the right margin. With the right
    // edge at 500, the previous item ending at 420, spacing 8 and width 80, the item goes on the
    // next line because 508 > 500.
    if (!first) {
        const float spacing = ImGui::GetStyle().ItemSpacing.x;
        const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x - right_margin;
        if (ImGui::GetItemRectMax().x + spacing + width <= right)
            ImGui::SameLine();
    }
    first = false;
}

void WrapRow::text(std::string_view text, Color color, float size)
{
    const ImVec2 measured = measure_label(text, size);
    next(measured.x);
    // Each text item is at least the row's height and is centred vertically within it, so it lines
    // up with taller buttons in the same row.
    const float item_height = std::max(height, measured.y);
    ImGui::Dummy(ImVec2(measured.x, item_height));
    const ImVec2 min = ImGui::GetItemRectMin();
    draw_text(ImGui::GetWindowDrawList(), ImVec2(min.x, min.y + (item_height - measured.y) / 2), text, size, color);
}

bool WrapRow::button(std::string_view text, std::string_view id)
{
    next(styled_button_width(text));
    return styled_button(text, id).clicked;
}

bool WrapRow::selectable(std::string_view text, bool selected)
{
    ImVec2 padding = ImGui::GetStyle().FramePadding;
    // Uses the same width selectable_button computes, so the wrap decision matches what is drawn.
    next(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x + padding.x * 2);
    return selectable_button(text, selected);
}

void begin_framed_card(float margin)
{
    Palette p = current_theme();
    // Each begin_* card must be followed by its end_* before another card begins.
    begin_card(p.surface, p.border, margin);
}

void end_framed_card()
{
    end_card();
}

void begin_banner_card()
{
    Palette p = current_theme();
    // A banner uses the attention colour at alpha 30 as its fill and at full strength as its
    // outline, with a fixed 14 px margin.
    begin_card(with_alpha(p.attention, 30), p.attention, 14);
}

void end_banner_card()
{
    end_card();
}

void draw_text(ImDrawList* draw_list, ImVec2 at, std::string_view text, float size, Color color, FontFace face)
{
    note_drawn_text(text);
    ImFont* chosen = font_or_default(face, size);
    draw_list->AddText(chosen, chosen->FontSize, at, im_color(color), text.data(), text.data() + text.size());
    if (noting) {
        // Measured only while noting, since the size is needed just for the record.
        ImVec2 size_of = chosen->CalcTextSizeA(chosen->FontSize, 1e9f, 0, text.data(), text.data() + text.size());
        note_text(text, at, ImVec2(at.x + size_of.x, at.y + size_of.y));
    }
}

ImVec2 measure_label(std::string_view text, float size, FontFace face)
{
    ImFont* chosen = font_or_default(face, size);
    return chosen->CalcTextSizeA(chosen->FontSize, 1e9f, 0, text.data(), text.data() + text.size());
}

ImVec2 measure_wrapped_label(std::string_view text, float size, float wrap_width, FontFace face)
{
    ImFont* chosen = font_or_default(face, size);
    // Like measure_label but wrapping at wrap_width, so the height grows with the number of lines.
    return chosen->CalcTextSizeA(chosen->FontSize, 1e9f, wrap_width, text.data(), text.data() + text.size());
}

void set_widget_noting(bool on)
{
    noting = on;
    // Turning noting off also drops everything recorded so far.
    if (!on)
        notes.clear();
}

void clear_noted_widgets()
{
    notes.clear();
}

const std::vector<NotedWidget>& noted_widgets()
{
    return notes;
}

void note_widget(std::string_view label_text, ImVec2 min, ImVec2 max)
{
    // Each record keeps its own copy of the label.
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
    // The trailing true marks the record as text rather than a widget.
    if (noting)
        notes.push_back({ std::string(text), min, max, true });
}

std::optional<std::size_t> choice_combo(std::string_view id, float width, std::string_view preview,
    const std::vector<std::string>& items, std::optional<std::size_t> chosen)
{
    WidgetFill fill;
    ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::SetNextItemWidth(width);
    // The ImGui label is hidden and the preview passed empty, so ImGui draws only the frame and
    // arrow; the preview is drawn by hand afterwards.
    const std::string combo_id = "##" + std::string(id);
    bool open = ImGui::BeginCombo(combo_id.c_str(), "");
    // The noted rectangle is built from the start position, width and frame height, not from
    // ImGui's item rectangle.
    ImVec2 max(at.x + width, at.y + ImGui::GetFrameHeight());
    note_widget(id, at, max);
    std::optional<std::size_t> clicked;
    if (open) {
        for (std::size_t index = 0; index < items.size(); ++index) {
            const std::string& item = items[index];
            ImGui::PushID(static_cast<int>(index));
            // Each item is an empty-labelled Selectable under its index as ID, so duplicate item
            // strings don't clash. The function returns the clicked index, or nothing when no item
            // was clicked this frame, whatever chosen is.
            if (ImGui::Selectable("##item", chosen == index))
                clicked = index;
            ImVec2 item_min = ImGui::GetItemRectMin();
            ImVec2 item_max = ImGui::GetItemRectMax();
            std::string noted(id);
            noted += ": ";
            noted += item;
            note_widget(noted, item_min, item_max);
            ImFont* body = ImGui::GetFont();
            // The item text is left-aligned at the row's start and centred vertically in the row.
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
    // The preview is clipped to the frame minus the arrow's square, so long text never draws under
    // the arrow.
    draw_list->PushClipRect(at, ImVec2(max.x - arrow, max.y), true);
    draw_list->AddText(body, body->FontSize, ImVec2(at.x + style.FramePadding.x, at.y + style.FramePadding.y),
        ImGui::GetColorU32(ImGuiCol_Text), preview.data(), preview.data() + preview.size());
    draw_list->PopClipRect();
    note_text(preview, at, max);
    return clicked;
}
