#include "main/app_main.h"

#include "capture/recorder.h"
#include "capture/recorder_ping.h"
#include "db/store.h"
#include "main/status_report.h"
#include "main/window_mode.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

int run_check()
{
    auto store = Store::open();
    if (!store) {
        std::string message = "open database: " + store.error() + "\n";
        std::fputs(message.c_str(), stderr);
        return 1;
    }
    std::string report = status_report(*store, store->folder(), now_seconds());
    std::fwrite(report.data(), 1, report.size(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// The recorder's own program beside this one; the same process goes on as it, so the process id that
// recording.lock names stays the same. Taken from where this program lies, never from the search path.
void become_recorder_program()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return;
    std::string recorder = (self.parent_path() / std::string(recorder_program_name)).string();
    char* arguments[] = { recorder.data(), const_cast<char*>("--background"), nullptr };
    ::execv(recorder.c_str(), arguments);
}

int run_background()
{
    become_recorder_program();
    // Without its program beside this one, the recorder runs here, in the larger process.
    return record_without_window();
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
