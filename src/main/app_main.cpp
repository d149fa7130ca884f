#include "main/app_main.h"

#include "capture/recorder.h"
#include "capture/recorder_ping.h"
#include "db/store.h"
#include "main/status_report.h"
#include "main/window_mode.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

int run_check()
{
    auto store = Store::open();
    if (!store) {
        std::string message = "open database: " + store.error() + "\n";
        std::fputs(message.c_str(), stderr);
        return 1;
    }
    std::string report = status_report(*store, store->folder(), now_secs());
    std::fwrite(report.data(), 1, report.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int run_background()
{
    // Nothing is ever sent: without a window no setting changes but through the database.
    auto [sender, receiver] = make_recorder_ping();
    recorder_loop(std::move(receiver));
    return 0;
}

}

int app_main(int argc, char** argv)
{
    std::vector<std::string_view> arguments(argv, argv + argc);
    auto given
        = [&](std::string_view option) { return std::find(arguments.begin(), arguments.end(), option) != arguments.end(); };
    if (given("--check"))
        return run_check();
    if (given("--background"))
        return run_background();
    // The data folder and its key are made here, once, so the recorder thread and the window never
    // race to create them; a store that cannot open is reported by the window.
    (void)Store::open();
    return run_window_mode(given("--minimized"));
}
