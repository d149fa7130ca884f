#include "main/window_mode.h"

#include "main/window_shell.h"

#include <cstdio>

int run_window_mode(bool minimized)
{
    auto [sender, receiver] = make_recorder_ping();
    auto shown = run_window_shell(std::move(sender), minimized);
    if (!shown) {
        const std::string& error = shown.error();
        // A store that cannot open stops with its own message; every other failure is the window's.
        if (error.rfind("open database", 0) == 0 || error.rfind("Quillmark wordmark", 0) == 0)
            std::fprintf(stderr, "%s\n", error.c_str());
        else
            std::fprintf(stderr, "Error: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
