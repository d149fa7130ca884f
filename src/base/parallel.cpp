/*
 * Shares an index range among at most eight threads, the caller running the first part.
 */
#include "base/parallel.h"

#include <algorithm>
#include <thread>
#include <vector>

void parallel_for(std::size_t count, std::size_t min_part, const std::function<void(std::size_t begin, std::size_t end)>& work)
{
    constexpr std::size_t most_threads = 8;
    std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, most_threads);
    // With 8 hardware threads, count 100 and min_part 30: threads = min(8, 100 / 30) = 3, part =
    // 34, and helpers take [34, 68) and [68, 100).
    threads = std::max<std::size_t>(1, std::min(threads, count / std::max<std::size_t>(min_part, 1)));
    const std::size_t part = (count + threads - 1) / threads;
    std::vector<std::jthread> helpers;
    for (std::size_t begin = part; begin < count; begin += part)
        helpers.push_back(start_or_run_here([&work, begin, end = std::min(count, begin + part)] { work(begin, end); }));
    if (count > 0)
        work(0, std::min(count, part));
}
