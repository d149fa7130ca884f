/*
 * Works out which pixels can differ between the frame on screen and the next ImGui frame. Each
 * draw list is viewed as a flat run of triangles, each triangle found by binary search over its
 * command's starting count. compare_frames gives up and returns the whole framebuffer whenever
 * geometry, clear colour, list count, callbacks or a non-unit scale make a piecewise comparison
 * unsound. Otherwise it unites, for each changed list, the boxes of all triangles between the
 * common leading and common trailing runs. keep_frame stores the frame that was shown for the next
 * comparison, and clip_frame narrows command clipping to the damaged box.
 */
#include "main/frame_damage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

namespace {

struct ListView {
    std::span<const ImDrawVert> vertices;
    std::span<const ImDrawIdx> indices;
    std::span<const ImDrawCmd> commands;
    // The number of triangles before each command, and the total at the end.
    std::vector<std::size_t> first_triangle;
};

// first_triangle holds the running total before each command, then the grand total. Example:
// commands with ElemCount 6 and 9 give {0, 2, 5}.
ListView view_of(std::span<const ImDrawVert> vertices, std::span<const ImDrawIdx> indices, std::span<const ImDrawCmd> commands)
{
    ListView view { vertices, indices, commands, {} };
    view.first_triangle.reserve(commands.size() + 1);
    std::size_t total = 0;
    for (const ImDrawCmd& command : commands) {
        view.first_triangle.push_back(total);
        total += command.ElemCount / 3;
    }
    view.first_triangle.push_back(total);
    return view;
}

ListView view_of(const ImDrawList& list)
{
    return view_of({ list.VtxBuffer.Data, static_cast<std::size_t>(list.VtxBuffer.Size) },
        { list.IdxBuffer.Data, static_cast<std::size_t>(list.IdxBuffer.Size) },
        { list.CmdBuffer.Data, static_cast<std::size_t>(list.CmdBuffer.Size) });
}

ListView view_of(const KeptDrawList& list)
{
    return view_of(list.vertices, list.indices, list.commands);
}

std::size_t triangle_count(const ListView& view)
{
    return view.first_triangle.back();
}

struct Triangle {
    const ImDrawCmd* command { nullptr };
    const ImDrawVert* corners[3] { nullptr, nullptr, nullptr };
};

Triangle triangle_at(const ListView& view, std::size_t index)
{
    // The search leaves out the final total, so any index below that total maps to a real command.
    // Example: with {0, 2, 5}, index 3 gives command 1 and first_index IdxOffset + 3.
    auto after = std::upper_bound(view.first_triangle.begin(), view.first_triangle.end() - 1, index);
    const std::size_t command_index = static_cast<std::size_t>(after - view.first_triangle.begin()) - 1;
    const ImDrawCmd& command = view.commands[command_index];
    const std::size_t first_index = command.IdxOffset + (index - view.first_triangle[command_index]) * 3;
    Triangle triangle { &command, {} };
    for (std::size_t corner = 0; corner < 3; ++corner) {
        const std::size_t vertex = command.VtxOffset + view.indices[first_index + corner];
        // An index that points past the vertex buffer gives a null corner, and triangle_box then
        // treats that triangle as covering the whole framebuffer.
        triangle.corners[corner] = vertex < view.vertices.size() ? &view.vertices[vertex] : nullptr;
    }
    return triangle;
}

bool same_vertex(const ImDrawVert* a, const ImDrawVert* b)
{
    // Two null corners count as equal; a null corner never equals a real one.
    if (!a || !b)
        return a == b;
    return a->pos.x == b->pos.x && a->pos.y == b->pos.y && a->uv.x == b->uv.x && a->uv.y == b->uv.y && a->col == b->col;
}

bool same_clip(const ImDrawCmd& a, const ImDrawCmd& b)
{
    // The texture is compared with the clip rectangle, because the same triangle drawn with
    // another texture can give other pixels.
    return a.ClipRect.x == b.ClipRect.x && a.ClipRect.y == b.ClipRect.y && a.ClipRect.z == b.ClipRect.z
        && a.ClipRect.w == b.ClipRect.w && a.TextureId == b.TextureId;
}

bool same_triangle(const Triangle& a, const Triangle& b)
{
    return same_clip(*a.command, *b.command) && same_vertex(a.corners[0], b.corners[0]) && same_vertex(a.corners[1], b.corners[1])
        && same_vertex(a.corners[2], b.corners[2]);
}

bool same_command(const ImDrawCmd& a, const ImDrawCmd& b)
{
    return same_clip(a, b) && a.VtxOffset == b.VtxOffset && a.IdxOffset == b.IdxOffset && a.ElemCount == b.ElemCount
        && a.UserCallback == b.UserCallback && a.UserCallbackData == b.UserCallbackData;
}

// Compares sizes first, then commands, indices byte for byte, and vertices field by field.
// Comparing fields avoids comparing padding bytes in the vertex struct.
bool same_list(const KeptDrawList& kept, const ImDrawList& list)
{
    if (kept.vertices.size() != static_cast<std::size_t>(list.VtxBuffer.Size)
        || kept.indices.size() != static_cast<std::size_t>(list.IdxBuffer.Size)
        || kept.commands.size() != static_cast<std::size_t>(list.CmdBuffer.Size))
        return false;
    for (std::size_t i = 0; i < kept.commands.size(); ++i) {
        if (!same_command(kept.commands[i], list.CmdBuffer.Data[i]))
            return false;
    }
    return std::memcmp(kept.indices.data(), list.IdxBuffer.Data, kept.indices.size() * sizeof(ImDrawIdx)) == 0
        && std::equal(kept.vertices.begin(), kept.vertices.end(), list.VtxBuffer.Data,
            [](const ImDrawVert& a, const ImDrawVert& b) { return same_vertex(&a, &b); });
}

bool has_callbacks(std::span<const ImDrawCmd> commands)
{
    return std::any_of(commands.begin(), commands.end(), [](const ImDrawCmd& c) { return c.UserCallback != nullptr; });
}

PixelBox intersect(const PixelBox& a, const PixelBox& b)
{
    // The result may be inverted when the boxes do not overlap, and empty() treats an inverted box
    // as empty.
    return { std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1) };
}

PixelBox unite(const PixelBox& a, const PixelBox& b)
{
    // Empty boxes are ignored, so a default-constructed box can serve as the start of a union.
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return { std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1) };
}

PixelBox framebuffer_box(ImVec2 display_size, ImVec2 scale)
{
    return { 0, 0, static_cast<int>(display_size.x * scale.x), static_cast<int>(display_size.y * scale.y) };
}

struct Geometry {
    ImVec2 display_pos;
    ImVec2 display_size;
    ImVec2 scale;
};

// Follows the renderer's glScissor arithmetic, including its truncation, and then turns the result
// back into a top-left box. Example: height 100, scale 1, clip (10.5, 20.5, 50.5, 60.5) gives y =
// int(39.5) = 39 and size 40 by 40, so the box is {10, 21, 50, 61}.
PixelBox scissor_of(const ImVec4& clip, const Geometry& g)
{
    // The OpenGL 3 renderer's own arithmetic, so the box holds exactly the pixels it lets through.
    const int framebuffer_height = static_cast<int>(g.display_size.y * g.scale.y);
    const ImVec2 clip_min((clip.x - g.display_pos.x) * g.scale.x, (clip.y - g.display_pos.y) * g.scale.y);
    const ImVec2 clip_max((clip.z - g.display_pos.x) * g.scale.x, (clip.w - g.display_pos.y) * g.scale.y);
    if (clip_max.x <= clip_min.x || clip_max.y <= clip_min.y)
        return {};
    const int x = static_cast<int>(clip_min.x);
    const int y = static_cast<int>(static_cast<float>(framebuffer_height) - clip_max.y);
    const int width = static_cast<int>(clip_max.x - clip_min.x);
    const int height = static_cast<int>(clip_max.y - clip_min.y);
    const PixelBox box { x, framebuffer_height - y - height, x + width, framebuffer_height - y };
    return intersect(box, framebuffer_box(g.display_size, g.scale));
}

// Every pixel whose centre the triangle can cover, inside its command's scissor.
PixelBox triangle_box(const Triangle& triangle, const Geometry& g)
{
    if (!triangle.corners[0] || !triangle.corners[1] || !triangle.corners[2])
        return framebuffer_box(g.display_size, g.scale);
    float x0 = triangle.corners[0]->pos.x, x1 = x0, y0 = triangle.corners[0]->pos.y, y1 = y0;
    for (const ImDrawVert* corner : triangle.corners) {
        x0 = std::min(x0, corner->pos.x);
        x1 = std::max(x1, corner->pos.x);
        y0 = std::min(y0, corner->pos.y);
        y1 = std::max(y1, corner->pos.y);
    }
    auto to_pixel = [](float value, float origin, float scale) { return (value - origin) * scale; };
    // Out of range or not a number: the whole framebuffer.
    if (!(std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)))
        return framebuffer_box(g.display_size, g.scale);
    // floor on the low edges and ceil plus one on the high edges cover every pixel centre the
    // triangle can touch. Clamping to plus or minus 1e6 before converting keeps the int conversion
    // in range.
    const PixelBox box { static_cast<int>(std::floor(std::max(-1e6f, to_pixel(x0, g.display_pos.x, g.scale.x)))),
        static_cast<int>(std::floor(std::max(-1e6f, to_pixel(y0, g.display_pos.y, g.scale.y)))),
        static_cast<int>(std::ceil(std::min(1e6f, to_pixel(x1, g.display_pos.x, g.scale.x)))) + 1,
        static_cast<int>(std::ceil(std::min(1e6f, to_pixel(y1, g.display_pos.y, g.scale.y)))) + 1 };
    return intersect(box, scissor_of(triangle.command->ClipRect, g));
}

PixelBox triangles_box(const ListView& view, std::size_t from, std::size_t to, const Geometry& g)
{
    PixelBox box;
    for (std::size_t i = from; i < to; ++i)
        box = unite(box, triangle_box(triangle_at(view, i), g));
    return box;
}

// The pixels where two versions of one draw list can differ: everything between their common first and common
// last triangles, in either version.
PixelBox list_damage(const ListView& before, const ListView& after, const Geometry& g)
{
    const std::size_t before_count = triangle_count(before);
    const std::size_t after_count = triangle_count(after);
    // Example: 10 triangles before and 11 after, with 4 matching at the start, can match at most 6
    // at the end. The limit shorter - prefix stops the two runs from overlapping in the shorter
    // list. With a suffix of 5, triangles [4, 5) before and [4, 6) after are boxed.
    const std::size_t shorter = std::min(before_count, after_count);
    std::size_t prefix = 0;
    while (prefix < shorter && same_triangle(triangle_at(before, prefix), triangle_at(after, prefix)))
        ++prefix;
    std::size_t suffix = 0;
    while (suffix < shorter - prefix
        && same_triangle(triangle_at(before, before_count - 1 - suffix), triangle_at(after, after_count - 1 - suffix)))
        ++suffix;
    return unite(triangles_box(before, prefix, before_count - suffix, g), triangles_box(after, prefix, after_count - suffix, g));
}

bool same_vec(ImVec2 a, ImVec2 b)
{
    return a.x == b.x && a.y == b.y;
}

}

PixelBox scissor_box(const ImVec4& clip, const ImDrawData& data)
{
    return scissor_of(clip, Geometry { data.DisplayPos, data.DisplaySize, data.FramebufferScale });
}

FrameDamage compare_frames(const KeptFrame& shown, const ImDrawData& next, std::uint32_t clear_color)
{
    const Geometry g { next.DisplayPos, next.DisplaySize, next.FramebufferScale };
    const FrameDamage whole { false, framebuffer_box(g.display_size, g.scale) };
    // Any change to the invalid flag, position, size, scale, clear colour or list count makes the
    // whole framebuffer the damage. Lists are matched only by position.
    if (!shown.valid || !same_vec(shown.display_pos, next.DisplayPos) || !same_vec(shown.display_size, next.DisplaySize)
        || !same_vec(shown.framebuffer_scale, next.FramebufferScale) || shown.clear_color != clear_color
        || shown.lists.size() != static_cast<std::size_t>(next.CmdListsCount))
        return whole;
    PixelBox region;
    bool identical = true;
    for (std::size_t i = 0; i < shown.lists.size(); ++i) {
        const KeptDrawList& kept = shown.lists[i];
        const ImDrawList& list = *next.CmdLists[i];
        if (same_list(kept, list))
            continue;
        identical = false;
        // A callback draws what the data does not show; one pixel scale keeps the clipping exact.
        if (has_callbacks(kept.commands) || has_callbacks({ list.CmdBuffer.Data, static_cast<std::size_t>(list.CmdBuffer.Size) })
            || !same_vec(g.scale, ImVec2(1, 1)) || !same_vec(g.display_pos, ImVec2(0, 0)))
            return whole;
        region = unite(region, list_damage(view_of(kept), view_of(list), g));
    }
    // identical stays true only when every list matched, and then no region is given.
    if (identical)
        return { true, {} };
    return { false, intersect(region, framebuffer_box(g.display_size, g.scale)) };
}

// Copies the buffers, so the next frame's draw data can be compared against this one. resize and
// assign reuse the capacity of the kept vectors from frame to frame.
void keep_frame(const ImDrawData& data, std::uint32_t clear_color, KeptFrame& into)
{
    into.lists.resize(static_cast<std::size_t>(data.CmdListsCount));
    for (int i = 0; i < data.CmdListsCount; ++i) {
        const ImDrawList& list = *data.CmdLists[i];
        KeptDrawList& kept = into.lists[static_cast<std::size_t>(i)];
        kept.vertices.assign(list.VtxBuffer.Data, list.VtxBuffer.Data + list.VtxBuffer.Size);
        kept.indices.assign(list.IdxBuffer.Data, list.IdxBuffer.Data + list.IdxBuffer.Size);
        kept.commands.assign(list.CmdBuffer.Data, list.CmdBuffer.Data + list.CmdBuffer.Size);
    }
    into.display_pos = data.DisplayPos;
    into.display_size = data.DisplaySize;
    into.framebuffer_scale = data.FramebufferScale;
    into.clear_color = clear_color;
    into.valid = true;
}

void clip_frame(ImDrawData& data, const PixelBox& box)
{
    for (int i = 0; i < data.CmdListsCount; ++i) {
        ImDrawList& list = *data.CmdLists[i];
        for (ImDrawCmd& command : list.CmdBuffer) {
            // The clip is first passed through the renderer's scissor arithmetic, so the
            // intersection is measured in the pixels the renderer would actually use.
            const PixelBox clipped = intersect(scissor_box(command.ClipRect, data), box);
            if (clipped.empty()) {
                // An all-zero rectangle has max not above min, which scissor_of reads as empty, so
                // the command adds nothing.
                command.ClipRect = ImVec4(0, 0, 0, 0);
                continue;
            }
            // Whole numbers at a scale of one come back through the renderer's arithmetic unchanged.
            command.ClipRect
                = ImVec4(static_cast<float>(clipped.x0) + data.DisplayPos.x, static_cast<float>(clipped.y0) + data.DisplayPos.y,
                    static_cast<float>(clipped.x1) + data.DisplayPos.x, static_cast<float>(clipped.y1) + data.DisplayPos.y);
        }
    }
}
