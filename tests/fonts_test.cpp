// Text in scripts the bundled faces lack: the CJK face is baked in once such text is drawn. The common symbols
// of titles and names are baked from the start.
#include "support/gui_driver.h"
#include "support/support.h"
#include "theme/fonts.h"
#include "widgets/widgets.h"

#include <gtest/gtest.h>
#include <imgui.h>

namespace {

// Whether any vertex drawn in the last frame sits at the top-left corner of the glyph in the atlas.
bool drew_glyph(const ImFontGlyph* glyph)
{
    const ImDrawData* data = ImGui::GetDrawData();
    for (int list = 0; list < data->CmdListsCount; ++list)
        for (const ImDrawVert& vertex : data->CmdLists[list]->VtxBuffer)
            if (vertex.uv.x == glyph->U0 && vertex.uv.y == glyph->V0)
                return true;
    return false;
}

// The code points of a UTF-8 text that fits in 16 bits.
std::vector<ImWchar> code_points(const char* text)
{
    std::vector<ImWchar> result;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p;) {
        unsigned c = *p < 0x80 ? *p++ : 0;
        if (!c && (*p & 0xE0) == 0xC0) {
            c = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
            p += 2;
        } else if (!c) {
            c = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
            p += 3;
        }
        result.push_back(static_cast<ImWchar>(c));
    }
    return result;
}

// Every code point of the text has its own glyph in every face and size that draws outside text.
void expect_glyphs_in_every_face(const char* text)
{
    struct Sized {
        FontFace face;
        float size;
    };
    std::vector<Sized> sizes;
    for (float size : proportional_outside_text_sizes)
        sizes.push_back({ FontFace::Proportional, size });
    for (float size : strong_outside_text_sizes)
        sizes.push_back({ FontFace::Strong, size });
    for (float size : monospace_outside_text_sizes)
        sizes.push_back({ FontFace::Monospace, size });
    for (const Sized& sized : sizes) {
        ImFont* face = font(sized.face, sized.size);
        ASSERT_NE(face, nullptr);
        EXPECT_FLOAT_EQ(face->FontSize, sized.size);
        for (ImWchar c : code_points(text))
            EXPECT_NE(face->FindGlyphNoFallback(c), nullptr) << "U+" << std::hex << c << " of \"" << text << "\" in face "
                                                             << static_cast<int>(sized.face) << " at " << std::dec << sized.size;
    }
}

}

TEST(CjkText, IsDrawnWithItsOwnGlyphsOnceDrawingAskedForThem)
{
    ScopedHome home;
    HeadlessGui gui;
    const Color ink = rgb(0xE9EDF3);

    // Latin text and characters above U+FFFF never ask for the CJK face.
    gui.frame([&] {
        label("Timeline · Ünïcödé", 13.5f, ink);
        label("\xF0\x9F\x98\x80 party", 13.5f, ink);
    });
    EXPECT_FALSE(fonts_want_cjk());

    const char* titles[] = { "季度报告 草稿", "会議のメモ・カタカナ", "주간 회의 자료", "全角ＡＢＣ　記号「」" };
    gui.frame([&] { label(titles[0], 13.5f, ink); });
    ASSERT_TRUE(fonts_want_cjk()) << "is the CJK face from scripts/setup installed?";

    // What the window shell does between frames.
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    atlas->Clear();
    build_fonts(atlas, CjkGlyphs::Include);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    atlas->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
    EXPECT_FALSE(fonts_want_cjk());

    for (const char* title : titles)
        expect_glyphs_in_every_face(title);

    // Drawn: the ideograph's own glyph, not the replacement glyph; above U+FFFF the replacement glyph stays.
    ImFont* body = font(FontFace::Proportional, 13.5f);
    const ImFontGlyph* ideograph = body->FindGlyphNoFallback(0x5B63);
    const ImFontGlyph* replacement = body->FindGlyphNoFallback(0xFFFD);
    ASSERT_NE(ideograph, nullptr);
    ASSERT_NE(replacement, nullptr);
    gui.frame([&] { label(titles[0], 13.5f, ink); });
    EXPECT_TRUE(drew_glyph(ideograph));
    EXPECT_FALSE(drew_glyph(replacement));
    gui.frame([&] { label("\xF0\x9F\x98\x80", 13.5f, ink); });
    EXPECT_TRUE(drew_glyph(replacement));
}

// Ticks, arrows, stars, shapes and other symbols common in titles draw with their own glyphs in every face that
// draws outside text, the monospace preview included, without the atlas growing past one 2048 x 2048 texture.
TEST(SymbolText, DrawsItsOwnGlyphsInEveryFace)
{
    ScopedHome home;
    HeadlessGui gui;
    const char* symbols = "✓✔✗✘→←↑↓⇒★☆♥●○■□▲▶◆•…€£¥₹₽½¾™©®°±×÷≈≠≤≥∞√⌘⏎⚠☐☑✉✎✂"
                          "❤"
                          "①";
    expect_glyphs_in_every_face(symbols);

    ImFont* mono = font(FontFace::Monospace, 12);
    const ImFontGlyph* tick = mono->FindGlyphNoFallback(0x2713);
    const ImFontGlyph* replacement = mono->FindGlyphNoFallback(0xFFFD);
    ASSERT_NE(tick, nullptr);
    ASSERT_NE(replacement, nullptr);
    gui.frame([&] { label("✓ Shipped the release", 12, rgb(0xE9EDF3), FontFace::Monospace); });
    EXPECT_TRUE(drew_glyph(tick));
    EXPECT_FALSE(drew_glyph(replacement));

    // Measured without the CJK glyphs, which an earlier test of this program may have asked for.
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (!mono->FindGlyphNoFallback(0x5B63)) {
        EXPECT_LE(atlas->TexWidth, 2048);
        EXPECT_LE(atlas->TexHeight, 2048);
    }
}
