/*
 * Draws a custom window frame with Dear ImGui: a full-width top panel with three round window
 * buttons, a drag area and a centred title, plus eight invisible resize handles along the
 * display's edges. None of these widgets moves or resizes the window. Each one only records a
 * request in frame.commands, which the window shell carries out after the frame.
 * dragged_window_rect and opening_window_rect are pure geometry for the shell: the first turns a
 * WindowDrag and the current pointer into a new rectangle, and the second places a newly opened
 * window in the usable screen area. The maximised flag switches off the resize handles and decides
 * which way the maximise button and a double click toggle.
 */
#include "widgets/title_bar.h"

#include "theme/theme.h"
#include "widgets/widgets.h"

#include <algorithm>
#include <array>
#include <imgui.h>
#include <string>

namespace {

// One resize hot spot: a screen rectangle, the edge or corner it drags, and the cursor shown while
// the pointer is over it.
struct Handle {
    ImVec2 min, max;
    ResizeDirection direction;
    ImGuiMouseCursor cursor;
};

// The handles in their fixed order, over the rectangle (x0, y0)-(x1, y1).
std::array<Handle, 8> handles(float x0, float y0, float x1, float y1)
{
    const float b = resize_border;
    // The four b-by-b corner squares come first, then the four edge strips between them, so no two
    // rectangles overlap. On a 100x80 display with b = 6, North spans x 6..94 and y 0..6, and West
    // spans x 0..6 and y 6..74.
    return { {
        { ImVec2(x0, y0), ImVec2(x0 + b, y0 + b), ResizeDirection::NorthWest, ImGuiMouseCursor_ResizeNWSE },
        { ImVec2(x1 - b, y0), ImVec2(x1, y0 + b), ResizeDirection::NorthEast, ImGuiMouseCursor_ResizeNESW },
        { ImVec2(x0, y1 - b), ImVec2(x0 + b, y1), ResizeDirection::SouthWest, ImGuiMouseCursor_ResizeNESW },
        { ImVec2(x1 - b, y1 - b), ImVec2(x1, y1), ResizeDirection::SouthEast, ImGuiMouseCursor_ResizeNWSE },
        { ImVec2(x0 + b, y0), ImVec2(x1 - b, y0 + b), ResizeDirection::North, ImGuiMouseCursor_ResizeNS },
        { ImVec2(x0 + b, y1 - b), ImVec2(x1 - b, y1), ResizeDirection::South, ImGuiMouseCursor_ResizeNS },
        { ImVec2(x0, y0 + b), ImVec2(x0 + b, y1 - b), ResizeDirection::West, ImGuiMouseCursor_ResizeEW },
        { ImVec2(x1 - b, y0 + b), ImVec2(x1, y1 - b), ResizeDirection::East, ImGuiMouseCursor_ResizeEW },
    } };
}

bool inside(ImVec2 point, ImVec2 min, ImVec2 max)
{
    // A half-open test: the min edges count as inside and the max edges don't, so a point on the
    // border shared by two adjacent handles falls in exactly one of them.
    return point.x >= min.x && point.y >= min.y && point.x < max.x && point.y < max.y;
}

ImVec2 button_centre(float x0, float cy, int index)
{
    // Buttons sit 20 px apart, starting 20 px from the bar's left edge and centred vertically, so
    // index 0 is at x0 + 20 and index 2 at x0 + 60. title_bar uses this for both the hit boxes and
    // the drawing, which keeps them aligned.
    return ImVec2(x0 + 20 + 20 * static_cast<float>(index), cy);
}

}

WindowRect dragged_window_rect(const WindowDrag& drag, int pointer_x, int pointer_y, int min_width, int min_height)
{
    const WindowRect& start = drag.start;
    WindowRect rect = start;
    // A move keeps the size and puts the top-left at the pointer minus the grab offset, so the
    // grabbed point stays under the pointer. A grab of (30, 10) with the pointer at (500, 200)
    // puts the window at (470, 190).
    if (!drag.resize) {
        rect.x = pointer_x - drag.grab_x;
        rect.y = pointer_y - drag.grab_y;
        return rect;
    }
    // Pointer travel since the press, measured from the screen point where the grab happened (the
    // start corner plus the grab offset).
    int dx = pointer_x - (start.x + drag.grab_x);
    int dy = pointer_y - (start.y + drag.grab_y);
    ResizeDirection d = *drag.resize;
    // A diagonal sets two of these flags and a side sets one, so at most one of west/east and at
    // most one of north/south is true.
    bool west = d == ResizeDirection::West || d == ResizeDirection::NorthWest || d == ResizeDirection::SouthWest;
    bool east = d == ResizeDirection::East || d == ResizeDirection::NorthEast || d == ResizeDirection::SouthEast;
    bool north = d == ResizeDirection::North || d == ResizeDirection::NorthWest || d == ResizeDirection::NorthEast;
    bool south = d == ResizeDirection::South || d == ResizeDirection::SouthWest || d == ResizeDirection::SouthEast;
    if (east)
        rect.width = std::max(min_width, start.width + dx);
    if (west) {
        // The right edge stays at start.x + start.width and x is derived from the clamped width,
        // so at the minimum the window stops instead of sliding. For x 100, width 400, min 300 and
        // dx +150, the width is max(300, 250) = 300 and x = 100 + 400 - 300 = 200.
        rect.width = std::max(min_width, start.width - dx);
        rect.x = start.x + start.width - rect.width;
    }
    if (south)
        rect.height = std::max(min_height, start.height + dy);
    if (north) {
        // Same for north: the bottom edge is kept and y follows from the clamped height.
        rect.height = std::max(min_height, start.height - dy);
        rect.y = start.y + start.height - rect.height;
    }
    return rect;
}

WindowRect opening_window_rect(const WindowRect& usable, int width, int height, int min_width, int min_height)
{
    WindowRect rect;
    // The width is first limited to the usable width and then raised to the minimum, so the
    // minimum wins on a narrow screen: usable 800, asked 1200 and min 900 give 900.
    rect.width = std::max(min_width, std::min(width, usable.width));
    rect.height = std::max(min_height, std::min(height, usable.height));
    // Centred horizontally; a window wider than the usable area gets a negative offset and
    // overhangs both sides.
    rect.x = usable.x + (usable.width - rect.width) / 2;
    // Taller than the screen even at its minimum: the title bar stays reachable, the bottom goes off.
    rect.y = std::max(usable.y, usable.y + (usable.height - rect.height) / 2);
    return rect;
}

bool window_is_maximized(const WindowFrame& frame)
{
    return frame.maximized;
}

void resize_edges(WindowFrame& frame)
{
    // While maximised, no handles are hit-tested or noted.
    if (window_is_maximized(frame))
        return;
    ImGuiIO& io = ImGui::GetIO();
    ImVec2 mouse = io.MousePos;
    int index = 0;
    // The handles cover the whole display from (0, 0), not the title bar window. A left press
    // inside one sets start_resize to that handle's direction, and because the handles don't
    // overlap, at most one handle matches.
    for (const Handle& handle : handles(0, 0, io.DisplaySize.x, io.DisplaySize.y)) {
        // Each handle is noted as resize0 to resize7 in the handles' order, whether or not the
        // pointer is over it.
        note_widget(std::string("resize") + std::to_string(index++), handle.min, handle.max);
        if (!inside(mouse, handle.min, handle.max))
            continue;
        ImGui::SetMouseCursor(handle.cursor);
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
            frame.commands.start_resize = handle.direction;
    }
}

void title_bar_panel(WindowFrame& frame)
{
    ImGuiIO& io = ImGui::GetIO();
    Palette p = current_theme();
    // The panel is pinned at the display's top-left, full width and title_bar_height tall. The
    // three style vars and one colour pushed here are popped after End in the same counts.
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(io.DisplaySize.x, title_bar_height));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, im_color(p.surface));
    // The panel never moves, saves settings, takes focus or comes to the front by itself; dragging
    // it only produces a move request from title_bar.
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings
        | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin("titlebar", nullptr, flags);
    // title_bar reads this window's position and size, so it must be called between Begin and End.
    title_bar(frame);
    // The separator line under a top panel.
    ImGui::GetWindowDrawList()->AddLine(
        ImVec2(0, title_bar_height - 0.5f), ImVec2(io.DisplaySize.x, title_bar_height - 0.5f), im_color(p.border), 1);
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
}

void title_bar(WindowFrame& frame)
{
    Palette p = current_theme();
    // Geometry comes from the enclosing window, and cy is the vertical centre that the buttons,
    // the glyphs and the title all sit on.
    ImVec2 origin = ImGui::GetWindowPos();
    ImVec2 size = ImGui::GetWindowSize();
    float x0 = origin.x, y0 = origin.y, x1 = origin.x + size.x, y1 = origin.y + size.y;
    float cy = (y0 + y1) / 2;
    ImDrawList* draw_list = ImGui::GetWindowDrawList();

    // The buttons are submitted before the drag area so that they take the pointer over it.
    bool hovered[3] = { false, false, false };
    // Each button is an invisible 18x18 box centred on its circle, scoped by a fixed string and
    // its index so the three IDs differ. hovered[] is kept for the drawing pass below.
    for (int i = 0; i < 3; ++i) {
        ImVec2 centre = button_centre(x0, cy, i);
        ImGui::SetCursorScreenPos(ImVec2(centre.x - 9, centre.y - 9));
        ImGui::PushID("traffic-light");
        ImGui::PushID(i);
        bool clicked = ImGui::InvisibleButton("##light", ImVec2(18, 18));
        ImGui::PopID();
        ImGui::PopID();
        // Noted under the id from window_buttons at the same index.
        note_last_item(window_buttons[i].id);
        hovered[i] = ImGui::IsItemHovered();
        if (hovered[i])
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (!clicked)
            continue;
        // Index 0 asks to close, 1 to minimise, and 2 for the opposite of the current maximised
        // state.
        if (i == 0)
            frame.commands.close = true;
        else if (i == 1)
            frame.commands.minimize = true;
        else
            frame.commands.set_maximized = !window_is_maximized(frame);
    }

    ImGui::SetCursorScreenPos(ImVec2(x0, y0));
    // The drag area covers the whole bar; while it is active and the left button is down,
    // start_move is set again every frame.
    ImGui::InvisibleButton("titlebar-drag", ImVec2(size.x, size.y));
    note_last_item("titlebar-drag");
    if (ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left))
        frame.commands.start_move = true;
    // The toolkit counts on past two (a click soon after a double click is a triple click), so every second
    // click of a quick run is a double click: a second double click right after the first toggles back.
    const int clicks = ImGui::GetMouseClickedCount(ImGuiMouseButton_Left);
    // With four quick clicks the count runs 1, 2, 3, 4, so the state toggles at 2 and again at 4,
    // ending where it began.
    if (ImGui::IsItemHovered() && clicks >= 2 && clicks % 2 == 0)
        frame.commands.set_maximized = !window_is_maximized(frame);

    const ImU32 glyph = im_color(rgb(0x303237));
    for (int i = 0; i < 3; ++i) {
        ImVec2 c = button_centre(x0, cy, i);
        Color fill = rgb(window_buttons[i].color);
        // Circles are drawn at full strength when hovered and at alpha 205 otherwise. The glyph is
        // a cross for index 0, a bar for 1 and a square outline for 2.
        draw_list->AddCircleFilled(c, 6.5f, im_color(hovered[i] ? fill : with_alpha(fill, 205)), 24);
        if (i == 0) {
            draw_list->AddLine(ImVec2(c.x - 2.35f, c.y - 2.35f), ImVec2(c.x + 2.35f, c.y + 2.35f), glyph, 1.35f);
            draw_list->AddLine(ImVec2(c.x - 2.35f, c.y + 2.35f), ImVec2(c.x + 2.35f, c.y - 2.35f), glyph, 1.35f);
        } else if (i == 1) {
            draw_list->AddLine(ImVec2(c.x - 2.7f, c.y + 1.35f), ImVec2(c.x + 2.7f, c.y + 1.35f), glyph, 1.35f);
        } else {
            // The rectangle's corners are pulled in by half the 1.35 px stroke, so the stroke
            // stays inside the intended box.
            float half = 1.35f / 2;
            draw_list->AddRect(
                ImVec2(c.x - 2.65f + half, c.y - 2.1f + half), ImVec2(c.x + 2.65f - half, c.y + 2.6f - half), glyph, 1, 0, 1.35f);
        }
    }

    // The title is centred across the full bar width, not just the space right of the buttons.
    ImVec2 title_size = measure_label("Quillmark", 12.5f);
    draw_text(draw_list, ImVec2((x0 + x1) / 2 - title_size.x / 2, cy - title_size.y / 2), "Quillmark", 12.5f, p.text_faint);
}
