#pragma once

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

// Adds every face at every size to the atlas (the first one added, proportional 13, is the default font).
// A face whose file cannot be read falls back to ImGui's built-in font at that size.
void build_fonts(ImFontAtlas* atlas);

// The baked font of that face nearest to the size; nullptr before build_fonts.
ImFont* font(FontFace face, float size);
