#include "main/app_main.h"

#include "main/window_mode.h"

int app_main(int, char**)
{
    return run_window_mode(false);
}
