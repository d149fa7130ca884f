#include "main/window_mode.h"

#include "capture/recorder.h"
#include "main/window_shell.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

int run_window_mode(bool minimized)
{
    auto [sender, receiver] = make_recorder_ping();
    try {
        // The recorder thread is never joined: it ends with the process when the window closes.
        std::thread(capture_thread_main, std::move(receiver)).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        return 1;
    }
    auto shown = run_window_shell(std::move(sender), minimized ? WindowStart::Minimized : WindowStart::Shown);
    int status = shown ? 0 : 1;
    if (!shown) {
        const StartError& error = shown.error();
        // A store or wordmark failure stops with its own message; every other failure is the window's.
        if (error.kind == StartErrorKind::Window)
            std::fprintf(stderr, "Error: %s\n", error.message.c_str());
        else
            std::fprintf(stderr, "%s\n", error.message.c_str());
    }
    // The recorder thread may be in the middle of a pass: ending here, without running the destructors of
    // statics it may still use, ends it with the process. SQLite's journal keeps the database whole.
    std::fflush(nullptr);
    std::_Exit(status);
}
