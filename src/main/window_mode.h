#pragma once

// The program with its window: starts the recorder thread beside the window shell and returns the
// process's exit status when the window closes.
int run_window_mode(bool minimized);
