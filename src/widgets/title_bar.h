#pragma once

#include "theme/desktop_theme.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class ResizeDirection : std::uint8_t {
    NorthWest,
    NorthEast,
    SouthWest,
    SouthEast,
    North,
    South,
    West,
    East,
};

// What the frame asks of the window shell; carried out after the frame.
struct WindowCommands {
    bool close { false };
    bool minimize { false };
    std::optional<bool> set_maximized;
    bool start_move { false };
    std::optional<ResizeDirection> start_resize;
};

// What the window shell gives one frame, and what the frame asks of it.
struct WindowFrame {
    bool maximized { false };
    ColorPreference desktop_preference { ColorPreference::None };
    std::vector<std::string> dropped_files;
    WindowCommands commands;
    // The longest the shell may wait before the next frame, in milliseconds; nothing when no one asked.
    std::optional<int> repaint_within_ms;
};

inline constexpr float title_bar_height = 42;
inline constexpr float resize_border = 6;

// A window move or resize that the shell carries out itself while the primary button stays down, so the window
// never follows a pointer whose button is up. Positions are on the screen; the grab point is in the window.
struct WindowRect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    bool operator==(const WindowRect&) const = default;
};
struct WindowDrag {
    WindowRect start;
    int grab_x { 0 };
    int grab_y { 0 };
    // Nothing for a move.
    std::optional<ResizeDirection> resize;
};
// Where the window goes with the pointer at (pointer_x, pointer_y): a move keeps the grabbed point under the
// pointer; a resize takes the grabbed edges along, never below the minimum size, the other edges staying put.
WindowRect dragged_window_rect(const WindowDrag& drag, int pointer_x, int pointer_y, int min_width, int min_height);
// Where the window opens: the asked size, made smaller to fit the screen's usable area (never below the minimum),
// centred in it and never above its top, so the title bar and its buttons start on screen.
WindowRect opening_window_rect(const WindowRect& usable, int width, int height, int min_width, int min_height);

struct WindowButton {
    const char* id;
    std::uint32_t color;
};
inline constexpr WindowButton window_buttons[3] = { { "close", 0xFF5F57 }, { "minimise", 0xFEBC2E }, { "maximise", 0x28C840 } };

bool window_is_maximized(const WindowFrame& frame);
// The eight handles along the edges of the whole display; nothing while maximised.
void resize_edges(WindowFrame& frame);
// The top panel "titlebar", 42 px high across the whole width, holding title_bar.
void title_bar_panel(WindowFrame& frame);
void title_bar(WindowFrame& frame);
