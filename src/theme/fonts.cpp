#include "theme/fonts.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <imgui.h>
#include <limits>
#include <map>
#include <span>
#include <utility>

namespace {

constexpr const char* font_folder = "/usr/share/fonts/truetype/dejavu/";

const char* file_of(FontFace face)
{
    switch (face) {
    case FontFace::Strong:
        return "DejaVuSans-Bold.ttf";
    case FontFace::Monospace:
        return "DejaVuSansMono.ttf";
    case FontFace::Proportional:
        break;
    }
    return "DejaVuSans.ttf";
}

// The tables keep a range, or many steps, to a line.
// clang-format off
// Latin with Latin-1 and Extended-A and -B, Greek, Cyrillic, general punctuation (dashes, quotes, ellipsis),
// the euro and minus signs and the replacement character.
const ImWchar glyph_ranges[] = {
    0x0020, 0x024F,
    0x0370, 0x03FF,
    0x0400, 0x04FF,
    0x2000, 0x206F,
    0x20AC, 0x20AC,
    0x2212, 0x2212,
    0xFFFD, 0xFFFD,
    0,
};

// The symbols titles and names commonly hold (ticks and crosses, arrows, stars, bullets and shapes, keyboard
// and media signs, currencies, fractions, super- and subscripts, maths), baked only into the sizes that draw
// outside text: in every size they would nearly double the atlas. The faces hold about 950 of them.
const ImWchar symbol_ranges[] = {
    0x2070,
    0x209F, // superscripts and subscripts
    0x20A0,
    0x20CF, // currency signs
    0x2100,
    0x218F, // letterlike symbols and number forms
    0x2190,
    0x222B, // arrows and the common mathematical operators
    0x2248,
    0x2248,
    0x2260,
    0x2265,
    0x22C5,
    0x22C6,
    0x22EE,
    0x22EF,
    0x2300,
    0x23FF, // technical symbols: keys, media controls
    0x2460,
    0x24FF, // enclosed alphanumerics
    0x25A0,
    0x27BF, // geometric shapes, miscellaneous symbols, dingbats
    0x27F0,
    0x27FF, // supplemental arrows
    0x2B00,
    0x2BFF, // miscellaneous symbols and arrows
    0,
};

// Faces with Chinese, Japanese and Korean glyphs that Debian ships, in order of preference; the first one found
// is merged into the sizes that draw outside text.
constexpr const char* cjk_font_files[] = {
    "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
    "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
};

// The atlas bakes every glyph up front at every merged size, so only what titles and names commonly hold: CJK
// punctuation, kana, the compatibility jamo and the full-width forms here, the common Chinese and Japanese
// ideographs from the toolkit's tables, and the Hangul syllables below. All 11,172 syllables would quadruple
// the atlas.
const ImWchar cjk_extra_ranges[] = {
    0x3000, 0x30FF,
    0x3130, 0x318F,
    0x31F0, 0x31FF,
    0xFF00, 0xFFEF,
    0,
};

// The 2,350 Hangul syllables of KS X 1001 (the EUC-KR set), which cover nearly all Korean text, as steps from
// U+AC00.
constexpr unsigned char hangul_steps[] = {
      0,   1,   3,   3,   1,   1,   1,   6,   1,   1,   1,   1,   1,   1,   1,   2,   1,   1,   1,   1,   3,   4,   8,   1,   2,
      1,   1,   7,   1,   3,   4,  11,   2,   7,   4,   4,  20,   1,   3,   3,   1,   2,   6,   1,   2,   1,   1,   1,   3,   1,
      1,   1,   4,   4,   8,   1,   2,   1,   1,   7,   1,   1,   2,   3,   1,   8,   1,   2,   1,   1,   4,   3,   4,   4,   9,
      2,   9,   1,   3,   3,   1,   2,   2,   3,   1,   1,   2,   2,   1,   6,   1,   3,   4,   2,   6,   1,   2,   2,   7,   4,
      4,   9,   3,   1,   7,   1,   3,   4,   8,   1,   2,   2,   7,   4,   4,   9,   2,   9,   1,   3,   3,   1,   1,   1,   5,
      1,   1,   2,   2,   1,   6,   1,   3,   4,  12,   1,   7,  19,   9,   1,   3,   4,   8,   1,   2,   9,   4,   4,  20,   1,
      3,   3,   1,   1,   7,   1,   2,   2,   7,  28,   1,   3,   3,   1,   2,   6,   1,   2,   2,   1,   4,   2,   1,   1,   2,
      4,   2,   6,   1,   2,   1,   1,   4,   3,   1,   3,   4,   8,   1,   2,   1,   1,   7,   1,   7,  48,   1,   1,   2,   4,
      8,   1,   2,   1,   1,   7,   1,   3,  12,   3,   2,   7,   4,   4,  11,   1,   5,   3,  28,   1,   3,   2,   2,   8,   1,
      2,   2,   1,   1,   5,   1,   7,  12,   1,   7,   1,  20,   7,   4,   4,   8,   1,   4,   7,  28,   1,   3,   4,   7,   1,
      1,   2,   2,   1,   6,   8,  12,   1,   7,   1,   3,   4,   8,   1,   3,   8,   4,   4,   8,   1,  11,  28,   1,   3,   2,
      2,   2,   5,   1,   1,   2,   2,   4,  31,   1,   3,   4,   8,   1,   2,   2,   7,   1,   1,   2,   3,   1,   1,   1,   6,
      1,   2,   1,   1,   1,   1,   2,   2,   1,   1,   3,   4,   8,   1,   2,   1,   1,   7,   1,   3,   4,   8,   5,  35,   1,
      2,   1,   4,   2,   1,   5,   1,   2,   1,   1,   6,   1,   1,   3,   4,   8,   1,   2,   1,   1,   7,   1,   3,   4,   8,
      1,   3,   1,   3,   4,   4,  24,   1,   3,   4,   2,   6,   1,   2,   2,   5,   1,   1,   4,   4,  12,  36,   4,   4,   8,
      1,   2,   9,   1,   3,   4,   9,   2,   2,   7,   1,   3,   3,   1,   8,   1,   2,   2,   7,  20,   8,  28,   4,   4,   8,
      1,  11,   1,   7,   8,   1,   4,   7,   1,   3,   4,   1,   1,   6,   1,   2,   2,   1,   4,   2,   4,   4,  20,   1,   3,
      4,   2,   6,   1,   2,   2,   5,   2,   1,   1,   2,   3,   1,   1,   1,   1,   4,   1,   1,   2,   1,   1,   1,   1,   4,
      1,   1,   3,   4,   8,   1,   2,   1,   1,   7,  56,   1,   1,   2,   3,   1,   2,   1,   5,   1,   2,   2,   2,   3,   2,
      1,   3,   4,   8,   1,   2,   1,   1,   7,   4,   4,  12,   1,   7,   4,  24,   1,   3,   3,   1,   2,   2,   4,   1,   2,
      2,   2,   2,   3,   4,   4,  20,  20,   8,   4,   4,   8,   1,   2,   9,  28,   1,   3,   4,   8,   1,   2,   2,   7,  20,
      8,  21,   7,   4,   4,   9,   2,   2,   7,   4,   4,   8,   5,   7,   1,   3,   3,   1,   2,   6,   1,   2,   2,   7,  28,
      1,   3,   3,   1,   8,   1,   2,   1,   1,   1,   6,   1,   3,   4,   8,   1,   2,   1,   1,   6,   1,   1,   3,   4,   8,
      1,   2,   1,   1,  63,   1,   3,   4,   2,   1,   5,   1,   2,   1,   1,   6,   1,   1,   3,   4,   8,   1,   2,   1,   1,
      7,  20,  36,   1,   3,   4,  13,   7,   8,  20,  28,   4,  52,   1,   3,   4,   7,   1,   5,  35,  28,   4,   4,   8,   1,
      4,  35,   1,   3,   3,   1,   8,   1,   2,   9,   4,   4,   8,   1,  11,   4,   4,   8,   1,   2,   2,   7,   1,   3,   4,
      8,   1,   2,   1,   1,   1,   4,   1,   1,   1,   3,   4,   8,   1,   2,   1,   1,   7,   1,   3,  15,   2,  35,   1,   3,
      4,   8,   1,   2,   1,   1,   6,   1,   1,   3,   4,   8,   1,   2,   2,   7,   1,   3,   4,   8,   1,   2,   1,   1,   7,
      4,  13,   2,   9,   1,   3,   4,   8,   1,   2,   2,   7,   4,  17,  27,   8,   4,   4,   8,   1,   2,   2,   7,   4,   4,
      9,   2,   2,   7,   1,   3,   4,   8,   1,   2,   2,   7,  20,   8,  28,   1,   3,   4,   8,   3,   2,   7,   1,   3,   4,
      8,   1,   2,   2,   7,   1,   3,   4,   8,   1,   2,   2,   1,   3,   1,  30,   1,   3,   4,   8,   1,   2,   2,   7,   1,
      3,   2,   1,   1,   1,   1,   6,   1,   2,   2,   1,   3,   2,   1,   1,   3,   4,   8,   1,   2,   1,   1,   1,   6,   1,
      7,  13,  35,   1,   3,   4,   2,   6,   1,   2,   2,   1,   5,   1,   1,   3,   4,   8,   1,   2,   1,   1,   7,   1,   3,
      4,  11,   1,   1,   2,   5,  28,   1,   2,   1,   4,   2,   6,   1,   2,   2,   7,   4,  16,   1,  35,   4,   4,   9,   2,
      2,   7,   4,   4,   9,   2,   9,   1,   1,   2,   3,   1,   1,   1,   6,   1,   2,   2,   4,   2,   1,   4,   4,   9,   2,
      9,  28,   4,   4,  20,   4,   4,   8,   3,   9,   4,   4,   8,   3,  37,   1,   3,   3,   1,   2,   6,   1,   2,   1,   1,
      2,   2,   3,   1,   1,   1,   1,   3,   1,   1,   1,   1,   5,   1,   2,   2,   4,   3,   1,   3,   4,   8,   1,   2,   1,
      1,   4,   3,   1,   3,  13,  39,   1,   3,   3,   1,   2,   6,   1,   2,   2,   1,   6,   1,   3,   3,   1,   8,   1,   2,
      1,   1,   7,   1,   3,   4,   9,   2,   1,   1,   4,   3,   4,  24,   1,   1,   2,   4,   8,   1,   2,   2,   7,   4,  16,
      8,  20,   8,   1,   3,   4,   8,   1,  11,   4,  24,   1,   3,   3,   1,   1,   1,   6,   1,   2,   2,   4,   1,   2,   8,
     12,   8,  28,   1,   3,   4,  13,   7,   4,   4,   8,   3,   2,   7,   1,   3,   4,   8,   1,   2,  37,   1,   3,   4,   2,
      6,   1,   2,   2,   1,   1,   5,   1,   3,   4,   2,   6,   1,   2,   1,   1,   6,   1,   1,   3,   4,   8,   1,   2,   1,
      1,   7,   1,  15,  40,   1,   3,   3,   1,   8,   3,   1,   1,   7,  21,   7,   1,  15,   1,   2,   1,   1,  35,   1,   3,
      4,   8,   1,   4,  63,  28,  21,   7,   1,   3,   4,   8,   3,   2,  91,  21,   7,   4,   4,   8,   1,  39,   1,   3,   4,
      8,   1,   2,   2,   7,   1,   2,   1,   3,   1,   1,   1,   6,   1,   2,   1,   1,   4,   3,   1,   3,   4,   8,   1,   2,
      1,   1,   7,   1,   3,   4,   8,   1,   2,   2,   7,   4,   4,   8,   5,   7,   1,   1,   1,   1,   3,   1,   2,   1,   5,
      1,   2,   1,   1,   5,   2,   1,   3,   4,   8,   1,   2,   1,   1,   7,   1,   3,   4,   8,   1,   2,   1,   1,   7,   4,
      4,  13,   7,   1,   1,   2,   4,   2,   6,   1,   2,   2,   4,   3,   1,   3,   4,  13,   7,   4,   4,   8,   3,   1,   8,
      4,   4,   8,   1,   2,   9,   1,   3,   4,   8,   1,   2,   2,   7,   1,   3,   3,   1,   8,   1,   2,   2,   2,   2,   1,
      2,  20,   8,   1,   3,   4,   8,   5,   7,   1,   3,   4,   8,   1,   2,   2,   7,   1,   7,   8,   3,   2,   7,   1,   3,
      4,   1,   7,   1,   2,   2,  35,   1,   3,   3,   1,   7,   1,   1,   2,   2,   5,   2,   1,   2,   1,   4,   8,   1,   3,
      1,   6,   1,   1,   3,   4,   8,   1,   3,   1,  28,  35,   1,   3,   4,   2,   6,   1,   3,   1,   7,   4,   4,  52,  24,
      1,   3,   3,   1,   2,   6,   1,   4,   7,   1,   3,  16,   8,  20,   8,   4,   4,   8,   1,  11,  28,   1,   3,   4,   8,
      1,   4,   7,  20,   8,  28,   4,  45,   7,   1,   3,   4,   2,   5,   1,   1,  11,   4,   4,   8,  12,   1,   3,   4,   8,
      1,   2,   2,   7,   1,   3,   1,   1,   2,   1,   1,   5,   1,   1,   2,   1,   1,   4,   1,   2,   1,   3,   4,   8,   1,
      2,   1,   1,   7,   1,   3,   4,   3,   5,   1,   2,   2,   4,   2,   1,   4,   4,   9,  11,   1,   3,   1,   2,   1,   1,
      1,   6,   1,   1,   1,   1,   1,   1,   2,   2,   2,   1,   3,   4,   8,   1,   2,   2,   7,   1,   1,   2,   4,   2,   1,
      5,   1,   1,   1,   1,   1,   4,   1,   1,   1,   4,   4,   8,   1,   2,   1,   8,   1,   3,   4,   1,   1,   2,   3,   1,
      1,   2,   2,   2,   5,   1,   3,   4,   8,   1,   2,   1,   1,   7,   1,   3,  12,   3,   2,   7,   1,   3,   4,   8,   1,
      2,   2,   7,   1,   3,   4,   8,   1,   2,   2,   7,   1,   3,   4,   1,   1,   6,   1,   2,   2,   7,   1,   3,   4,   8,
      1,   3,   1,   7,   1,   3,   4,   8,   1,   4,   7,   1,   3,   4,   8,   1,   2,   2,   7,   1,   3,   4,   8,   1,   2,
      2,   2,   5,   1,   3,   4,   6,   2,   1,   2,   2,   1,   1,   1,   1,   1,   1,   1,   4,   4,   8,   3,   9,   1,   3,
      4,   1,   1,   5,   1,   1,   2,   1,   1,   1,   4,   2,   1,   3,   2,   1,   1,   2,   6,   1,   2,   1,   1,   1,   6,
      1,   3,   4,   8,   1,   2,   1,   1,   7,   1,   3,   2,   2,   8,   5,   7,   4,   4,  20,   1,   3,   4,   2,   6,   1,
      2,   2,   1,   6,   1,   3,   4,   8,   1,   2,   2,   7,   4,   4,   8,   1,   3,   1,   7,  28,   1,   3,   4,   2,   6,
      1,   2,   2,   1,   1,   4,   1,   1,   7,   9,   2,   2,   7,  20,   1,   7,   4,   4,   8,   1,   2,   2,   7,   1,   3,
     17,   7,   1,   3,   4,   1,   1,   6,   1,   2,   2,   7,  20,   8,  28,   1,   3,   4,   8,   1,   2,   9,   4,   4,   8,
     12,   1,   3,   4,   8,   1,   2,   2,  35,   1,   3,   3,   1,   2,   6,   1,   2,   2,   1,   3,   1,   2,   1,   3,   2,
      2,   3,   5,   1,   2,   1,   1,   7,   1,   3,   4,   8,   1,   2,   1,   1,   7,   4,  17,  35,   1,   3,   4,   8,   1,
      2,   1,   1,   7,  21,   7,  20,  36,   1,   3,   4,   8,   1,   2,   2,   2,   5,   1,   7,  12,   8,  20,   8,   4,   4,
      8,   1,  32,   7,   1,   3,   4,   8,   1,   4,   7,  20,   1,  35,  28,  28,  16,   3,   2,  35,   1,   3,   4,   8,   1,
      4,   1,   5,   1,   1,   3,   2,   2,   8,   1,   2,   1,   1,   1,   6,   1,   3,   4,   8,   1,   2,   1,   1,   7,   4,
      2,   2,   8,   5,  35,   1,   3,   4,   8,   1,   2,   1,   1,   7,   1,   3,   4,   8,   1,   2,   2,   7,   4,  16,   8,
      4,  17,   7,   1,   3,   4,   8,   1,   2,   2,   7,   4,   4,  13,  35,   4,   4,   8,   1,   2,   2,   7,  16,  12,   1,
      3,   4,   8,   1,   2,   2,   7,  20,   8,   4,  24,   4,   4,   8,   1,   2,   2,   7,   4,   4,   8,   5,   7,   1,   3,
      4,   8,   1,   2,   2,  35,   1,   3,   3,   1,   1,   7,   1,   2,   2,   7,   1,   3,   4,   8,   1,   2,   2,   7,   1,
      3,   4,   8,   1,   2,   1,   1,   7,   1,  20,  35,   1,   3,   3,   1,   8,   1,   2,   1,   1,   7,   1,   3,   4,   8,
      1,   2,   2,   7,   4,   4,   8,   1,   2,   1,   1,   7,  28,   1,   3,   4,   8,   1,   2,   2,   7,   1,   3,   4,   8,
      5,   7,  21,   7,   8,  20,  28,   1,   3,   4,   8,   1,   2,   2,   7,   4,   4,  13,   7,  21,   7,   1,   3,   4,   8,
      1,   2,   2,   7,   4,   4,   8,  12,   1,   3,   4,   8,   1,   4,  35,   1,   3,   4,   8,   1,   2,   2,   7,   1,   3,
      4,   1,   7,   1,   2,   1,   1,   7,   1,   3,   4,   8,   1,   2,   1,   1,   7,  21,  35,   1,   3,   4,   2,   6,   1,
      2,   1,   1,   7,   1,   3,   4,   8,   1,   2,   2,   7,   4,  16,   8,   4,  24,   1,   3,   4,   8,   1,   2,   2,   5,
      2,   4,  24,  28,   4,  15,   2,   7,  28,   1,   3,   4,   8,   1,   2,   2,   7,  20,   8,  28,   1,   3,   4,   8,   1,
      4,   7,   4,   4,   8,   5,   7,   1,   3,   3,   1,   2,   6,   1,   2,   9,   4,   4,   8,   1,  11,   1,   3,   4,   8,
      1,   2,   2,   7,   1,   1,   2,   4,   2,   6,   1,   2,   1,   1,   4,   3,   1,   3,   4,   8,   1,   2,   1,   1,   7,
      1,  55,   1,   3,   4,   8,   1,   2,   1,   1,   7,   1,   3,   4,   8,   1,   2,   2,   7,   4,   4,   8,   1,   3,   1,
      7,   8,   9,   2,   9,   1,   3,   4,   8,   1,   2,   2,   7,  21,  35,   4,  24,   4,   4,   9,   2,   9,   1,   3,   3,
      1,   2,   6,   1,   2,   2,   7,  21,  35,   4,   4,   8,   3,   9,   4,   4,   8,   3,   2,   7,   4,   4,   8,   1,   2,
     37,   1,   3,   4,   8,   1,   2,   2,   7,   1,   3,   4,   5,   3,   1,   2,   2,   7,   1,   3,   4,   8,   1,   2,   1,
      1,   7,  21,  35,   1,   3,   4,   2,   6,   1,   2,   2,   7,   1,   3,   4,   8,   1,   2,   2,   7,   1,   3,   4,   8,
      1,   2,   1,   1,   7,   4,   4,   9,  11,   1,   3,   4,   5,   3,   1,   2,   2,   4,   3,   1,   3,   4,  11,   2,   7,
      1,   3,  15,   2,   7,   1,   3,   4,   9,   2,   2,   7,   4,   4,   9,   2,   9,   1,   3,   4,   5,   3,   3,   2,   7,
      4,   4,   8,   5,   7,   1,   3,   4,  13,   7,   1,   3,   4,   8,   1,   2,   2,   7,   1,   3,   4,   8,   3,   2,   7,
      1,   3,   2,   1,   1,   1,   7,   1,   2,   2,   4,   3,   4,   4,   8,   1,   4,   7,   1,   3,   4,   8,   1,   2,   2,
};
// clang-format on

// Keyed by face and size in tenths; filled once per atlas by build_fonts on the UI thread.
std::map<std::pair<FontFace, int>, ImFont*> baked;
// The atlas reads the ranges when it is built, so they live as long as the fonts.
ImVector<ImWchar> cjk_ranges;
ImVector<ImWchar> outside_text_ranges;
// Whether the atlas holds the CJK glyphs; they are baked only once some drawn text needs them.
enum class CjkState { NotNeeded, Wanted, NoFace, Baked };
CjkState cjk_state = CjkState::NotNeeded;

// The first CJK face found, read once for all the sizes it is merged into; the atlas frees it with the fonts.
struct FontData {
    void* bytes { nullptr };
    int size { 0 };
};
FontData read_cjk_font()
{
    for (const char* file : cjk_font_files) {
        std::ifstream in(file, std::ios::binary | std::ios::ate);
        std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
        if (size <= 0 || size > std::numeric_limits<int>::max())
            continue;
        void* bytes = ImGui::MemAlloc(static_cast<std::size_t>(size));
        in.seekg(0);
        if (in.read(static_cast<char*>(bytes), size))
            return { bytes, static_cast<int>(size) };
        ImGui::MemFree(bytes);
    }
    return {};
}

bool draws_outside_text(FontFace face, float size)
{
    std::span<const float> sizes = proportional_outside_text_sizes;
    if (face == FontFace::Strong)
        sizes = strong_outside_text_sizes;
    else if (face == FontFace::Monospace)
        sizes = monospace_outside_text_sizes;
    return std::ranges::find(sizes, size) != sizes.end();
}

bool is_cjk(unsigned code_point)
{
    return (code_point >= 0x2E80 && code_point <= 0x9FFF) || (code_point >= 0xAC00 && code_point <= 0xD7AF)
        || (code_point >= 0xF900 && code_point <= 0xFAFF) || (code_point >= 0xFF00 && code_point <= 0xFFEF);
}

int tenths(float size)
{
    return static_cast<int>(std::lround(size * 10.0f));
}

}

void build_fonts(ImFontAtlas* atlas, CjkGlyphs glyphs)
{
    baked.clear();
    // OpenGL 3 takes any texture height; rounding it up to a power of two would leave most of it empty.
    atlas->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
    FontData cjk = glyphs == CjkGlyphs::Include ? read_cjk_font() : FontData {};
    bool cjk_owned = false;
    if (cjk.bytes && cjk_ranges.empty()) {
        ImFontGlyphRangesBuilder builder;
        builder.AddRanges(cjk_extra_ranges);
        builder.AddRanges(atlas->GetGlyphRangesChineseSimplifiedCommon());
        builder.AddRanges(atlas->GetGlyphRangesJapanese());
        unsigned code_point = 0xAC00;
        for (unsigned char step : hangul_steps) {
            code_point += step;
            builder.AddChar(static_cast<ImWchar>(code_point));
        }
        builder.BuildRanges(&cjk_ranges);
    }
    if (outside_text_ranges.empty()) {
        ImFontGlyphRangesBuilder builder;
        builder.AddRanges(glyph_ranges);
        builder.AddRanges(symbol_ranges);
        builder.BuildRanges(&outside_text_ranges);
    }
    ImFontConfig config;
    // No oversampling: text stays sharp at these fixed sizes and the atlas a quarter of the default's size.
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.FontDataOwnedByAtlas = true;
    ImFontConfig merge = config;
    merge.MergeMode = true;
    auto add = [&](FontFace face, float size) {
        const std::filesystem::path path = std::filesystem::path(font_folder) / file_of(face);
        const bool outside_text = draws_outside_text(face, size);
        ImFont* added = nullptr;
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error))
            added
                = atlas->AddFontFromFileTTF(path.c_str(), size, &config, outside_text ? outside_text_ranges.Data : glyph_ranges);
        if (!added) {
            ImFontConfig fallback;
            fallback.SizePixels = size;
            added = atlas->AddFontDefault(&fallback);
        }
        // A merged face adds only the glyphs the faces before it lack: the monospace face has about half the
        // symbols, and the proportional one gives it the rest.
        const std::filesystem::path symbols = std::filesystem::path(font_folder) / file_of(FontFace::Proportional);
        if (added && outside_text && face == FontFace::Monospace && std::filesystem::is_regular_file(symbols, error))
            atlas->AddFontFromFileTTF(symbols.c_str(), size, &merge, symbol_ranges);
        if (added && cjk.bytes && outside_text) {
            ImFontConfig shared = merge;
            // The first merge hands the bytes to the atlas; the others share them.
            shared.FontDataOwnedByAtlas = !cjk_owned;
            cjk_owned = true;
            atlas->AddFontFromMemoryTTF(cjk.bytes, cjk.size, size, &shared, cjk_ranges.Data);
        }
        baked[{ face, tenths(size) }] = added;
    };
    // The default font (the first one added) is the body text: proportional at 13.
    add(FontFace::Proportional, 13);
    for (float size : proportional_sizes)
        if (!baked.contains({ FontFace::Proportional, tenths(size) }))
            add(FontFace::Proportional, size);
    for (float size : strong_sizes)
        add(FontFace::Strong, size);
    for (float size : monospace_sizes)
        add(FontFace::Monospace, size);
    if (cjk.bytes && !cjk_owned)
        ImGui::MemFree(cjk.bytes);
    if (cjk_owned)
        cjk_state = CjkState::Baked;
    else if (glyphs == CjkGlyphs::Include)
        cjk_state = CjkState::NoFace;
}

void note_drawn_text(std::string_view text)
{
    if (cjk_state != CjkState::NotNeeded)
        return;
    // The CJK blocks all lie in three-byte sequences, whose lead bytes are E2 to EF.
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0xE2 || lead > 0xEF)
            continue;
        unsigned code_point = (lead & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6
            | (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
        if (is_cjk(code_point)) {
            std::error_code error;
            bool has_face = std::ranges::any_of(
                cjk_font_files, [&](const char* file) { return std::filesystem::is_regular_file(file, error); });
            cjk_state = has_face ? CjkState::Wanted : CjkState::NoFace;
            return;
        }
    }
}

bool fonts_want_cjk()
{
    return cjk_state == CjkState::Wanted;
}

ImFont* font(FontFace face, float size)
{
    ImFont* best = nullptr;
    int want = tenths(size);
    int best_distance = 0;
    for (const auto& [key, value] : baked) {
        if (key.first != face)
            continue;
        int distance = std::abs(key.second - want);
        if (!best || distance < best_distance) {
            best = value;
            best_distance = distance;
        }
    }
    return best;
}
