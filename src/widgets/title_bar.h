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

// Where a point of the window lies, for the shell's hit test: the window buttons and everything below the title
// bar are ordinary, the rest of the title bar moves the window, the edges resize it unless maximised.
enum class WindowHit : std::uint8_t {
    Normal,
    Draggable,
    Resize,
};
struct WindowHitResult {
    WindowHit hit { WindowHit::Normal };
    ResizeDirection direction { ResizeDirection::North };
};
WindowHitResult window_hit(float x, float y, float width, float height, bool maximized);

// The shell sees presses on the draggable title bar itself (they never reach the GUI): two presses within
// 500 ms and 4 px of each other make a double click; a third press starts counting again.
struct PressTracker {
    bool has_last { false };
    std::uint32_t last_ms { 0 };
    float x { 0 };
    float y { 0 };
};
bool is_double_press(PressTracker& tracker, std::uint32_t now_ms, float x, float y);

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
