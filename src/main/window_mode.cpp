#include "main/window_mode.h"

#include <cstdio>

int run_window_mode(bool)
{
    std::fputs("Error: the window is not built yet\n", stderr);
    return 1;
}
