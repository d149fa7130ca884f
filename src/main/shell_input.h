#pragma once

#include <SDL.h>
#include <imgui.h>

#include <optional>

// The pointer, buttons and keys as of the last event taken from the queue. SDL's own state is already that of the
// last event queued, so a press and release that arrive together would never show as a press.
//
//     while (got) {
//         bool own_frame = take_input_event(event, input);   // into ImGui's io
//         ...
//         got = !own_frame && SDL_PollEvent(&event) != 0;     // a press, release or typed text ends the batch
//     }
struct ShellInput {
    std::optional<ImVec2> pointer;
    bool buttons_down[3] { false, false, false };
    // Where the primary button last went down in the window, while it is down.
    std::optional<ImVec2> primary_press;
    // Set by a motion event; the shell clears it for each batch.
    bool pointer_moved { false };
};

// Takes one event into the current ImGui context's input: key presses and releases with the modifiers the event
// carried, typed text, mouse buttons and the pointer; other events go to the SDL backend. True when the event must
// have a frame of its own before the next is taken: each press and release of a key or button, and each typed
// text, so that none is lost between frames and typed text stays in order with the keys around it.
bool take_input_event(const SDL_Event& event, ShellInput& input);
