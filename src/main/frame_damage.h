#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <vector>

// What a frame changes on screen compared with the frame shown before it, so the shell renders only that.
//
//     FrameDamage damage = compare_frames(shown, *ImGui::GetDrawData(), clear_color);
//     if (!damage.identical) {
//         keep_frame(*ImGui::GetDrawData(), clear_color, shown);
//         if (damage.region) clip_frame(*ImGui::GetDrawData(), *damage.region);   // then clear and draw that box
//     }
//
// Pixels outside the region are covered by the same triangles, in the same order, with the same clipping, in
// both frames, so what is on screen there is already what a full redraw would give.

// Whole pixels, top-left origin, in the draw data's display coordinates: columns [x0, x1), rows [y0, y1).
struct PixelBox {
    int x0 { 0 };
    int y0 { 0 };
    int x1 { 0 };
    int y1 { 0 };
    bool empty() const { return x1 <= x0 || y1 <= y0; }
    friend bool operator==(const PixelBox&, const PixelBox&) = default;
};

struct KeptDrawList {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
    std::vector<ImDrawCmd> commands;
};

// A copy of the draw data of the frame on screen, and the colour it was cleared with.
struct KeptFrame {
    std::vector<KeptDrawList> lists;
    ImVec2 display_pos { 0, 0 };
    ImVec2 display_size { 0, 0 };
    ImVec2 framebuffer_scale { 0, 0 };
    std::uint32_t clear_color { 0 };
    bool valid { false };
};

struct FrameDamage {
    // Nothing differs: the frame on screen is already this one.
    bool identical { false };
    // The pixels that may differ; the whole display when the frames cannot be compared piece by piece; an empty
    // box when every difference lies outside its clipping.
    PixelBox region;
};

FrameDamage compare_frames(const KeptFrame& shown, const ImDrawData& next, std::uint32_t clear_color);
void keep_frame(const ImDrawData& data, std::uint32_t clear_color, KeptFrame& into);
// Narrows every command's clipping to the box, pixel for pixel as the OpenGL 3 renderer scissors, so rendering the
// data after clearing the box gives there exactly what a full render gives.
void clip_frame(ImDrawData& data, const PixelBox& box);
// The pixels the renderer's scissor lets a command's clip rectangle touch.
PixelBox scissor_box(const ImVec4& clip, const ImDrawData& data);
