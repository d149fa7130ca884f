#pragma once

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

// Starts the body on a thread nobody joins. A thread that cannot be started stops the program with
// "failed to spawn thread": a job the user asked for must never silently not run.
template<typename Body>
void start_detached(Body&& body)
{
    try {
        std::thread(std::forward<Body>(body)).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.what());
        std::exit(1);
    }
}
