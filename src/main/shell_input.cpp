#include "main/shell_input.h"

#include <imgui_impl_sdl.h>

namespace {

void take_key(const SDL_KeyboardEvent& key, bool down)
{
    ImGuiIO& io = ImGui::GetIO();
    int code = key.keysym.scancode;
    if (code >= 0 && code < IM_ARRAYSIZE(io.KeysDown))
        io.KeysDown[code] = down;
    // SDL's current modifiers are those of the last event queued, perhaps already released.
    Uint16 mod = key.keysym.mod;
    io.KeyShift = (mod & KMOD_SHIFT) != 0;
    io.KeyCtrl = (mod & KMOD_CTRL) != 0;
    io.KeyAlt = (mod & KMOD_ALT) != 0;
    io.KeySuper = (mod & KMOD_GUI) != 0;
}

}

bool take_input_event(const SDL_Event& event, ShellInput& input)
{
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        take_key(event.key, event.type == SDL_KEYDOWN);
        return true;
    case SDL_TEXTINPUT:
        ImGui::GetIO().AddInputCharactersUTF8(event.text.text);
        return true;
    case SDL_MOUSEMOTION:
        input.pointer = ImVec2(static_cast<float>(event.motion.x), static_cast<float>(event.motion.y));
        input.pointer_moved = true;
        return false;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        bool down = event.type == SDL_MOUSEBUTTONDOWN;
        ImVec2 at(static_cast<float>(event.button.x), static_cast<float>(event.button.y));
        input.pointer = at;
        int index = event.button.button == SDL_BUTTON_LEFT ? 0
            : event.button.button == SDL_BUTTON_RIGHT      ? 1
            : event.button.button == SDL_BUTTON_MIDDLE     ? 2
                                                           : -1;
        if (index >= 0)
            input.buttons_down[index] = down;
        if (index == 0)
            input.primary_press = down ? std::optional<ImVec2>(at) : std::nullopt;
        return true;
    }
    default:
        ImGui_ImplSDL2_ProcessEvent(&event);
        return false;
    }
}
