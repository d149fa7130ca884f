// What a user waits for on a long history: any day of three years on the Timeline, and the search of everything
// ever recorded, run off the window's thread.
#include "bench_data.h"
#include "db/chunk_writes.h"
#include "state/search_job.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <thread>
#include <time.h>

namespace {

using Steady = std::chrono::steady_clock;

// The process's anonymous memory, as a system monitor shows it: the memory a search keeps is the memory the
// process holds, whether the search still uses it or the allocator kept it after it was freed.
double anonymous_mb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::atof(line.c_str() + 8) / 1024.0;
    return 0;
}

// Processor time of every thread of the process: the search runs on threads of its own.
double process_cpu_ms()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The Timeline's storage work for the day so many days back, on one year or three.
void BM_timeline_storage_day_back(benchmark::State& state)
{
    Year& history = state.range(0) == 3 ? three_years() : year();
    const auto& days = history.history.days;
    const auto back = static_cast<std::size_t>(state.range(1));
    if (back >= days.size()) {
        state.SkipWithError("the history is shorter");
        return;
    }
    const DayRange day = days[days.size() - 1 - back];
    std::vector<TimeChunk> chunks;
    frame_reads(history.store, day, chunks);
    for (auto _ : state)
        frame_reads(history.store, day, chunks);
    state.counters["chunks"] = static_cast<double>(chunks.size());
}
BENCHMARK(BM_timeline_storage_day_back)
    ->ArgsProduct({ { 1 }, { 0, 30, 100, 181, 364 } })
    ->ArgsProduct({ { 3 }, { 0, 30, 100, 181, 365, 400, 546, 700, 1094 } })
    ->Unit(benchmark::kMillisecond);

// The first search for a word found nowhere, on the search's own thread, while the window goes on drawing every
// 50 ms as it does while it waits: the time until the hits come, the longest time between two frames, and what
// the search keeps afterwards.
void BM_search_first_no_match_three_years(benchmark::State& state)
{
    Year& history = three_years();
    for (auto _ : state) {
        state.PauseTiming();
        const double before = anonymous_mb();
        SearchJob search(history.folder);
        state.ResumeTiming();
        const double cpu_before = process_cpu_ms();
        const auto started = Steady::now();
        auto last_frame = started;
        double longest_gap = 0;
        while (!search.hits_for("qqzzxq")) {
            const auto now = Steady::now();
            longest_gap = std::max(longest_gap, std::chrono::duration<double, std::milli>(now - last_frame).count());
            last_frame = now;
            std::this_thread::sleep_until(now + std::chrono::milliseconds(50));
        }
        state.counters["longest_gap_ms"]
            = std::max(longest_gap, std::chrono::duration<double, std::milli>(Steady::now() - last_frame).count());
        state.counters["cpu_ms"] = process_cpu_ms() - cpu_before;
        state.PauseTiming();
        // The search that started with the last frame ends before the memory is read.
        while (search.busy())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        state.counters["kept_mb"] = anonymous_mb() - before;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_search_first_no_match_three_years)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A frame with an unchanged search text while the recorder writes a chunk every time: the search's own work.
void BM_search_repeat_while_recording_three_years(benchmark::State& state)
{
    Year& history = three_years();
    static Store searcher = open_or_die(history.folder);
    Store recorder = open_or_die(history.folder);
    std::int64_t now = history.history.days.back().end + 10;
    (void)search_chunks(searcher, "qqzzxq", 200);
    for (auto _ : state) {
        state.PauseTiming();
        (void)insert_captured_chunk(recorder, now, now + 1, "/usr/bin/editor", "Editor", "a new window title", "activity");
        now += 2;
        state.ResumeTiming();
        benchmark::DoNotOptimize(search_chunks(searcher, "qqzzxq", 200).data());
    }
}
BENCHMARK(BM_search_repeat_while_recording_three_years)->Unit(benchmark::kMillisecond);

}
