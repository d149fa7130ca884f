#pragma once

#include "base/secret_memory.h"
#include "theme/fonts.h"
#include "theme/theme.h"

#include <imgui.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What happened to a button in this frame.
struct ButtonResponse {
    bool clicked { false };
    bool hovered { false };
    bool pressed { false }; // the pointer button is held down on it
    ImVec2 min;
    ImVec2 max;
};

struct ButtonColors {
    Color fill;
    Color stroke;
    Color text;
    bool pressed { false };
    bool hovered { false };
    bool operator==(const ButtonColors&) const = default;
};

// Fill, outline and label of a button in its state, from the current palette.
ButtonColors button_colors(const ButtonResponse& response);
// The raised face of a styled button: shadows (unless pressed), surface, top highlight, bottom shade, outline.
void draw_card(ImDrawList* draw_list, ImVec2 min, ImVec2 max, const ButtonColors& colors, int radius);
// An outline of the given width drawn wholly inside, or wholly outside, the rectangle.
void stroke_inside(ImDrawList* draw_list, ImVec2 min, ImVec2 max, Color color, float radius, float width);
void stroke_outside(ImDrawList* draw_list, ImVec2 min, ImVec2 max, Color color, float radius, float width);
// The toolkit keeps radii as whole pixels 0..255: clamped and the fraction cut off.
int corner_radius(float radius);

// The program's text button. The label is also its id; give outside text a fixed id with the second form.
ButtonResponse styled_button(std::string_view label);
ButtonResponse styled_button(std::string_view label, std::string_view id);
// The same button, faded and not answering when enabled is false.
ButtonResponse button_enabled_if(bool enabled, std::string_view label);

void stat_card(std::string_view caption, std::string_view value, Color value_color);
void page_header(std::string_view title, std::string_view subtitle);

// The heading of a card's section: strong, in the text colour.
void card_heading(std::string_view text);

// Vertical space on top of the item spacing.
void add_space(float pixels);
// A one-line label; the text is never read as a format.
void label(std::string_view text, float size, Color color, FontFace face = FontFace::Proportional);
// A label set in the middle of a row of the given height that starts at row_top.
void centred_label(
    std::string_view text, float size, Color color, float row_top, float row_height, FontFace face = FontFace::Proportional);
// A label beside a frame (a text field, combo, slider or colour button) whose top lies at frame_top in the
// window's cursor positions: its text stands on the same baseline as the text inside the frame.
void label_beside_frame(std::string_view text, float size, Color color, float frame_top, FontFace face = FontFace::Proportional);
// A label that wraps at the right edge of the available width.
void wrapped_label(std::string_view text, float size, Color color, FontFace face = FontFace::Proportional);

// A single-line edit of a std::string; true when the text changed.
bool text_field(const char* id, std::string& text, float width, const char* hint = nullptr);
// A single-line field of a form: true when Enter is pressed in it, so that the caller does what the form's
// button does. While take_keyboard is set (by the button that opened the field) the field takes the keyboard,
// keeping what is typed meanwhile, and then clears it; clicking into another field first clears it too.
bool form_field(const char* id, std::string& text, float width, const char* hint = nullptr, bool* take_keyboard = nullptr);
// A single-line edit of a value kept elsewhere, whose text the caller makes afresh from it in every frame. While
// the field has the keyboard it keeps the text being typed, shown in the attention colour while the test refuses
// it; true when an edit in this frame leaves a text the test accepts (then in text), for the caller to store.
// Once the field is left it shows the caller's text again: a refused text is dropped and the value stays.
bool checked_text_field(const char* id, std::string& text, float width, bool (*accept)(std::string_view));
// A text field with its characters hidden, over a text kept in secret memory.
bool password_field(const char* id, SecretString& text, float width, const char* hint);
// A multi-line edit as wide as the available width and at least this many rows high.
bool text_area(const char* id, std::string& text, int rows, const char* hint = nullptr);

// A selectable button sized to its label, shown selected when asked; true on a primary click. Noted by its label.
bool selectable_button(std::string_view label_text, bool selected);
// A colour swatch that opens a red, green and blue picker; true when the picked colour changed. The colour stays
// opaque.
bool colour_edit_button(const char* id, Color& color);

// The width a styled button with this label takes.
float styled_button_width(std::string_view label_text);

// Continues the row so that the next items, this wide together, end the margin inside the right edge of the
// content region, or right after the row's last item when that lies further right. Placed in screen positions,
// so it holds inside a card too, whose group would shift an offset given to SameLine by the card's margin.
void same_line_at_right(float width, float margin = 0);

// The toolkit's checkbox with the text beside it, filled like a widget at rest; the text is never a format or an
// id, the id is fixed.
// True when the user changed it in this frame.
bool checkbox(std::string_view text, std::string_view id, bool& ticked);

// Items of a wrapping row: each goes beside the previous one while it fits, else onto a new line.
struct WrapRow {
    bool first { true };
    // Kept free inside the right edge, as the cards keep their margin.
    float right_margin { 14 };
    // How tall the row's controls are (a styled button's height unless the row holds others): its texts stand
    // centred on that height, in line with the controls beside them.
    float height { 31 };
    void next(float width);
    void text(std::string_view text, Color color, float size = 12);
    bool button(std::string_view text, std::string_view id);
    bool button(std::string_view text) { return button(text, text); }
    bool selectable(std::string_view text, bool selected);
};

// The framed card: fill surface, 1 px border outline, radius 10, margin 14 (a page short of room may ask for
// less), as wide as the page. Content goes between begin and end; cards do not nest.
void begin_framed_card(float margin = 14);
void end_framed_card();
// The same frame in the attention colour, for banners.
void begin_banner_card();
void end_banner_card();

// Text with a font, size and colour drawn at a point through the draw list; noted as a text.
void draw_text(
    ImDrawList* draw_list, ImVec2 at, std::string_view text, float size, Color color, FontFace face = FontFace::Proportional);
ImVec2 measure_label(std::string_view text, float size, FontFace face = FontFace::Proportional);
// The size of the same text wrapped at this width.
ImVec2 measure_wrapped_label(std::string_view text, float size, float wrap_width, FontFace face = FontFace::Proportional);

// Widgets a test driver can find by label, and the texts a user reads. Nothing is kept unless noting is on
// (tests only).
struct NotedWidget {
    std::string label;
    ImVec2 min;
    ImVec2 max;
    // Read-only text (a label, a painted caption), kept apart so that it never shadows a widget of the same text.
    bool text { false };
};
void set_widget_noting(bool on);
void clear_noted_widgets();
const std::vector<NotedWidget>& noted_widgets();
void note_widget(std::string_view label, ImVec2 min, ImVec2 max);
// Notes the last submitted item under the label.
void note_last_item(std::string_view label);
// Notes a text the user reads.
void note_text(std::string_view text, ImVec2 min, ImVec2 max);

// A combo box whose preview and items are painted as plain text, so outside text is never an id or a format.
// The box is noted under id and each item as "id: text"; the answer is the index of the item clicked.
std::optional<std::size_t> choice_combo(std::string_view id, float width, std::string_view preview,
    const std::vector<std::string>& items, std::optional<std::size_t> chosen);
