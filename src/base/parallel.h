#pragma once

#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>

// Every thread that shares out work starts under one rule: when the system cannot start it (std::system_error), the
// work it would have done is done on the calling thread instead. Nothing is lost and nothing stops the program; it
// only takes longer.

// Starts a copy of body on a thread of its own and returns it; when the thread cannot start, runs otherwise here
// and returns a thread that is not joinable.
template<class Body, class Otherwise>
std::jthread start_thread_or(const Body& body, Otherwise&& otherwise)
{
    std::jthread thread;
    bool started = true;
    try {
        thread = std::jthread(body);
    } catch (const std::system_error&) {
        started = false;
    }
    if (!started)
        otherwise();
    return thread;
}

// Runs body on a thread of its own, or on this one, before returning, when no thread can start.
template<class Body>
std::jthread start_or_run_here(const Body& body)
{
    return start_thread_or(body, body);
}

// Runs work(begin, end) over [0, count) split into contiguous parts, one per thread, the calling thread
// taking the first; returns when every part is done. Parts are never smaller than min_part, so small
// counts run on the calling thread alone.
void parallel_for(std::size_t count, std::size_t min_part, const std::function<void(std::size_t begin, std::size_t end)>& work);
