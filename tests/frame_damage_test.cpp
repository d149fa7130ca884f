#include "main/frame_damage.h"
#include "support/gui_driver.h"

#include <gtest/gtest.h>
#include <imgui.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using Draw = std::function<void()>;

constexpr std::uint32_t dark = 0x101010ff;

void rect(float x0, float y0, float x1, float y1, ImU32 color = IM_COL32(200, 120, 40, 255))
{
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), color, 7);
}

void text(float x, float y, const char* what)
{
    ImGui::GetWindowDrawList()->AddText(ImVec2(x, y), IM_COL32(230, 230, 230, 255), what);
}

// A far corner that every case leaves alone, so a region reaching it is too large.
void still_corner()
{
    rect(1000, 700, 1100, 780);
}

bool inside(const PixelBox& inner, const PixelBox& outer)
{
    return inner.x0 >= outer.x0 && inner.y0 >= outer.y0 && inner.x1 <= outer.x1 && inner.y1 <= outer.y1;
}

bool overlaps(const PixelBox& a, const PixelBox& b)
{
    return std::max(a.x0, b.x0) < std::min(a.x1, b.x1) && std::max(a.y0, b.y0) < std::min(a.y1, b.y1);
}

struct DamageCase {
    const char* why;
    Draw before;
    Draw after;
    std::uint32_t after_clear;
    bool identical;
    std::optional<PixelBox> must_cover; // the pixels that change
    bool whole; // the region is the whole display
    bool empty; // differences exist but none can reach the screen
};

}

TEST(FrameDamage, RegionCoversWhatChangedAndLittleElse)
{
    const PixelBox whole { 0, 0, 1240, 860 };
    const DamageCase cases[] = {
        { "the same drawing twice",
            [] {
                rect(100, 100, 300, 104);
                still_corner();
            },
            [] {
                rect(100, 100, 300, 104);
                still_corner();
            },
            dark, true, std::nullopt, false, false },
        { "a block one pixel longer, as the recorder's chunk grows",
            [] {
                rect(100, 100, 300, 104);
                rect(100, 200, 300, 240);
                still_corner();
            },
            [] {
                rect(100, 100, 300, 104);
                rect(100, 200, 300, 241);
                still_corner();
            },
            dark, false, PixelBox { 110, 235, 290, 241 }, false, false },
        { "a colour one step different",
            [] {
                rect(100, 100, 300, 140);
                still_corner();
            },
            [] {
                rect(100, 100, 300, 140, IM_COL32(200, 120, 41, 255));
                still_corner();
            },
            dark, false, PixelBox { 100, 100, 300, 140 }, false, false },
        { "one digit of a text",
            [] {
                text(400, 50, "2h 14m tracked");
                still_corner();
            },
            [] {
                text(400, 50, "2h 15m tracked");
                still_corner();
            },
            dark, false, std::nullopt, false, false },
        { "two changes far apart",
            [] {
                rect(10, 10, 50, 50);
                text(600, 300, "a");
                still_corner();
            },
            [] {
                rect(10, 10, 50, 51);
                text(600, 300, "b");
                still_corner();
            },
            dark, false, PixelBox { 10, 10, 605, 305 }, false, false },
        { "a change outside its clipping, as a block scrolled out of view",
            [] {
                ImGui::GetWindowDrawList()->PushClipRect(ImVec2(0, 0), ImVec2(200, 200));
                rect(100, 500, 300, 540);
                ImGui::GetWindowDrawList()->PopClipRect();
                still_corner();
            },
            [] {
                ImGui::GetWindowDrawList()->PushClipRect(ImVec2(0, 0), ImVec2(200, 200));
                rect(100, 500, 300, 541);
                ImGui::GetWindowDrawList()->PopClipRect();
                still_corner();
            },
            dark, false, std::nullopt, false, true },
        { "another clear colour",
            [] {
                rect(100, 100, 300, 140);
                still_corner();
            },
            [] {
                rect(100, 100, 300, 140);
                still_corner();
            },
            0xf0f0f0ff, false, std::nullopt, true, false },
        { "a window more", [] { still_corner(); },
            [] {
                still_corner();
                ImGui::SetNextWindowPos(ImVec2(50, 50));
                // A window of unknown size would stay hidden in its first frame.
                ImGui::SetNextWindowSize(ImVec2(200, 100));
                ImGui::Begin("popup", nullptr, ImGuiWindowFlags_NoDecoration);
                ImGui::TextUnformatted("hello");
                ImGui::End();
            },
            dark, false, std::nullopt, true, false },
    };
    HeadlessGui gui;
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.why);
        KeptFrame shown;
        // The window appears in the first frame; the second is the one on screen.
        gui.frame(c.before);
        gui.frame(c.before);
        keep_frame(*ImGui::GetDrawData(), dark, shown);
        gui.frame(c.after);
        const FrameDamage damage = compare_frames(shown, *ImGui::GetDrawData(), c.after_clear);
        EXPECT_EQ(damage.identical, c.identical);
        if (c.identical)
            continue;
        if (c.whole) {
            EXPECT_EQ(damage.region, whole);
        }
        if (c.empty) {
            EXPECT_TRUE(damage.region.empty());
        }
        if (c.whole || c.empty)
            continue;
        EXPECT_FALSE(damage.region.empty());
        EXPECT_FALSE(overlaps(damage.region, PixelBox { 1000, 700, 1100, 780 }));
        if (c.must_cover) {
            EXPECT_TRUE(inside(*c.must_cover, damage.region))
                << damage.region.x0 << "," << damage.region.y0 << " " << damage.region.x1 << "," << damage.region.y1;
        }
    }
}

// Skipping a frame is safe only when nothing at all differs: every vertex field, index, clip rectangle and texture
// of a small frame is changed in turn, and each change alone must make the frame count as changed.
TEST(FrameDamage, AFrameCountsAsUnchangedOnlyWhenEveryValueIsTheSame)
{
    HeadlessGui gui;
    const Draw draw = [] {
        rect(20, 20, 60, 30);
        text(100, 40, "12m");
        ImGui::GetWindowDrawList()->PushClipRect(ImVec2(0, 0), ImVec2(400, 400));
        rect(300, 300, 500, 500);
        ImGui::GetWindowDrawList()->PopClipRect();
    };
    gui.frame(draw);
    gui.frame(draw);
    ImDrawData& data = *ImGui::GetDrawData();
    KeptFrame shown;
    keep_frame(data, dark, shown);
    ASSERT_TRUE(compare_frames(shown, data, dark).identical);

    int changes = 0;
    auto expect_seen = [&](const std::string& what, const std::function<void()>& change, const std::function<void()>& undo) {
        change();
        EXPECT_FALSE(compare_frames(shown, data, dark).identical) << what;
        undo();
        ++changes;
    };
    for (int l = 0; l < data.CmdListsCount; ++l) {
        ImDrawList& list = *data.CmdLists[l];
        for (int v = 0; v < list.VtxBuffer.Size; ++v) {
            ImDrawVert& vertex = list.VtxBuffer[v];
            const ImDrawVert saved = vertex;
            const std::string where = "list " + std::to_string(l) + " vertex " + std::to_string(v);
            auto restore = [&] { vertex = saved; };
            expect_seen(
                where + " x", [&] { vertex.pos.x += 0.25f; }, restore);
            expect_seen(
                where + " y", [&] { vertex.pos.y -= 0.25f; }, restore);
            expect_seen(
                where + " u", [&] { vertex.uv.x += 1e-4f; }, restore);
            expect_seen(
                where + " v", [&] { vertex.uv.y += 1e-4f; }, restore);
            expect_seen(
                where + " colour", [&] { vertex.col ^= 1u; }, restore);
        }
        for (int i = 0; i < list.IdxBuffer.Size; ++i) {
            ImDrawIdx& index = list.IdxBuffer[i];
            const ImDrawIdx saved = index;
            expect_seen(
                "index " + std::to_string(i), [&] { index = static_cast<ImDrawIdx>(index == 0 ? 1 : index - 1); },
                [&] { index = saved; });
        }
        for (ImDrawCmd& command : list.CmdBuffer) {
            const ImDrawCmd saved = command;
            expect_seen(
                "clip", [&] { command.ClipRect.z += 1; }, [&] { command = saved; });
            expect_seen(
                "texture", [&] { command.TextureId = reinterpret_cast<ImTextureID>(std::intptr_t(7)); },
                [&] { command = saved; });
        }
    }
    EXPECT_GT(changes, 100);
    EXPECT_TRUE(compare_frames(shown, data, dark).identical);
}
