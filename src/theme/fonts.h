#pragma once

#include <string_view>

struct ImFont;
struct ImFontAtlas;

// The three faces, from the DejaVu fonts of Debian's fonts-dejavu-core, baked at every size the screens use,
// with Latin, Greek and Cyrillic glyphs.
enum class FontFace {
    Proportional,
    Strong,
    Monospace,
};

// The sizes each face is baked at: every size the screens draw that face in. Another size gets the nearest.
inline constexpr float proportional_sizes[] = { 11, 11.5, 12, 12.5, 13, 13.5, 14, 14.5, 15, 15.5, 18, 20, 21, 22 };
inline constexpr float strong_sizes[] = { 13.5, 14, 14.5, 15, 15.5, 18, 20, 22 };
inline constexpr float monospace_sizes[] = { 11.5, 12 };

// The sizes that draw outside text (titles, app, project, task and meeting names, typed text, the Client Brief's
// preview). These also hold the common symbols (ticks, arrows, stars, shapes, currencies), and when the machine
// has a Chinese, Japanese and Korean face, its glyphs are merged into them; characters above U+FFFF stay the
// replacement glyph, since the toolkit's characters are 16-bit.
inline constexpr float proportional_outside_text_sizes[] = { 11.5, 12, 12.5, 13, 13.5, 14, 18 };
inline constexpr float strong_outside_text_sizes[] = { 15.5 };
inline constexpr float monospace_outside_text_sizes[] = { 12 };

// Adds every face at every size to the atlas (the first one added, proportional 13, is the default font).
// A face whose file cannot be read falls back to ImGui's built-in font at that size. With CjkGlyphs::Include
// the machine's CJK face, when it has one, is merged into the outside-text sizes.
enum class CjkGlyphs {
    Skip,
    Include,
};
void build_fonts(ImFontAtlas* atlas, CjkGlyphs glyphs = CjkGlyphs::Skip);

// The CJK glyphs cost a second of start-up and triple the atlas, so they are baked only once text that needs
// them is drawn: the text widgets note what they draw, and between frames the shell builds the fonts again
// with CjkGlyphs::Include when fonts_want_cjk() says so.
void note_drawn_text(std::string_view text);
bool fonts_want_cjk();

// The baked font of that face nearest to the size; nullptr before build_fonts.
ImFont* font(FontFace face, float size);
