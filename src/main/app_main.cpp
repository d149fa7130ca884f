#include "main/app_main.h"

#include <cstdio>

int app_main(int, char**)
{
    std::fputs("Error: the window is not built yet\n", stderr);
    return 1;
}
