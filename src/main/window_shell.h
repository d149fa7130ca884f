#pragma once

#include "app/app.h"
#include "capture/recorder_ping.h"

#include <expected>
#include <string>

// The window shell on SDL2 + OpenGL 3 + Dear ImGui: one undecorated, resizable window "Quillmark" of 1240 x 860
// (at least 980 x 640), which moves and resizes itself while the primary button is held on the title bar or an
// edge (the window manager is not asked to, since it keeps going when the release came before it looked). It calls
// create_app once, then update_app once per frame; it waits for events and draws at least once a second.
// Returns when the window has closed; the error says why the window could not start, and its kind who failed.
std::expected<void, StartError> run_window_shell(RecorderPingSender recorder_ping, WindowStart start);
