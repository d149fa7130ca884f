// One frame of the Timeline page: the day's storage reads, the layout and the painting into ImGui's draw
// list, on an ImGui context without a window or renderer.
#include "base/local_time.h"
#include "bench_gui.h"
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/day_figures.h"
#include "db/kept_listing.h"
#include "db/meetings.h"
#include "db/projects.h"
#include "db/store.h"
#include "screens/pages.h"
#include "state/app_state.h"
#include "testdata/generator.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

void run_frames(benchmark::State& state, BenchWindow& window)
{
    if (!window.error.empty()) {
        state.SkipWithError(window.error.c_str());
        return;
    }
    // A few frames first: the scroll area and fit settle.
    for (int i = 0; i < 3; ++i)
        window.frame(timeline_page);
    for (auto _ : state)
        window.frame(timeline_page);
    state.counters["vertices"] = ImGui::GetDrawData() ? ImGui::GetDrawData()->TotalVtxCount : 0;
}

// The synthetic year, made once for the benchmarks that read it.
BenchWindow& year_window()
{
    static BenchWindow window;
    static bool generated = false;
    if (!generated && window.error.empty()) {
        auto year = generate_year(window.app->store, GeneratorOptions {});
        if (!year)
            window.error = year.error();
        generated = true;
    }
    return window;
}

void BM_timeline_frame_last_day_of_year(benchmark::State& state)
{
    run_frames(state, year_window());
}
BENCHMARK(BM_timeline_frame_last_day_of_year)->Unit(benchmark::kMillisecond);

// The storage reads of one Timeline frame on that day, one by one.
void BM_timeline_reads_last_day_of_year(benchmark::State& state)
{
    BenchWindow& window = year_window();
    if (!window.error.empty()) {
        state.SkipWithError(window.error.c_str());
        return;
    }
    Store& store = window.app->store;
    const std::int64_t from = local_day_bounds(0).start;
    const std::int64_t to = from + 86'400;
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            benchmark::DoNotOptimize(chunks_in_range(store, from, to));
            break;
        case 1:
            benchmark::DoNotOptimize(projects(store));
            break;
        case 2:
            benchmark::DoNotOptimize(tracked_seconds(store, from, to));
            break;
        case 3:
            benchmark::DoNotOptimize(unfiled_seconds(store, from, to));
            break;
        default:
            benchmark::DoNotOptimize(meetings_in_range(store, from, to));
            break;
        }
    }
}
BENCHMARK(BM_timeline_reads_last_day_of_year)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

BenchWindow& worst_day_window()
{
    static BenchWindow window;
    static bool generated = false;
    if (!generated && window.error.empty()) {
        auto day = generate_worst_case_day(window.app->store, local_day_bounds(0).start);
        if (!day)
            window.error = day.error();
        generated = true;
    }
    return window;
}

void BM_timeline_frame_86400_chunk_day(benchmark::State& state)
{
    run_frames(state, worst_day_window());
}
BENCHMARK(BM_timeline_frame_86400_chunk_day)->Unit(benchmark::kMillisecond);

// The day's listing alone on that day: what the frame spends before it lays anything out.
void BM_timeline_listing_86400_chunk_day(benchmark::State& state)
{
    BenchWindow& window = worst_day_window();
    if (!window.error.empty()) {
        state.SkipWithError(window.error.c_str());
        return;
    }
    const std::int64_t from = local_day_bounds(0).start;
    for (auto _ : state)
        benchmark::DoNotOptimize(kept_chunks_in_range(window.app->store, from, from + 86'400).rows->data());
}
BENCHMARK(BM_timeline_listing_86400_chunk_day)->Unit(benchmark::kMillisecond);

void BM_timeline_frame_million_minute_entry(benchmark::State& state)
{
    static BenchWindow window;
    static bool generated = false;
    if (!generated && window.error.empty()) {
        GeneratorOptions one_day;
        one_day.days = 1;
        auto day = generate_year(window.app->store, one_day);
        if (!day)
            window.error = day.error();
        const std::int64_t start = local_day_bounds(0).start + 9 * 3600;
        if (auto added
            = add_manual_entry(window.app->store, start, start + 1'000'000LL * 60, "Sabbatical", std::nullopt, std::nullopt);
            !added)
            window.error = added.error();
        generated = true;
    }
    // Fit mode gives the smallest scale; the zoomed-in case paints a block of millions of pixels.
    window.app->timeline_form.zoom_fit = state.range(0) == 0;
    window.app->timeline_form.zoom = 40.0f;
    run_frames(state, window);
}
BENCHMARK(BM_timeline_frame_million_minute_entry)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}
