#include "theme/fonts.h"

#include <cmath>
#include <filesystem>
#include <imgui.h>
#include <map>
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

// Keyed by face and size in tenths; filled once per atlas by build_fonts on the UI thread.
std::map<std::pair<FontFace, int>, ImFont*> baked;

int tenths(float size) { return static_cast<int>(std::lround(size * 10.0f)); }

}

void build_fonts(ImFontAtlas* atlas)
{
    baked.clear();
    ImFontConfig config;
    // No oversampling: text stays sharp at these fixed sizes and the atlas a quarter of the default's size.
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.FontDataOwnedByAtlas = true;
    auto add = [&](FontFace face, float size) {
        std::filesystem::path path = std::filesystem::path(font_folder) / file_of(face);
        ImFont* added = nullptr;
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error))
            added = atlas->AddFontFromFileTTF(path.c_str(), size, &config, glyph_ranges);
        if (!added) {
            ImFontConfig fallback;
            fallback.SizePixels = size;
            added = atlas->AddFontDefault(&fallback);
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
