// Frames of the Insights, Reports and Privacy pages on the synthetic year: storage reads, layout and
// painting into ImGui's draw list. Reports of the whole year are measured on their first frame and on
// the frames after it while the recorder's connection extends its chunk once a second; "Erase everything"
// on a year of its own.
#include "base/local_time.h"
#include "bench_data.h"
#include "bench_gui.h"
#include "db/chunk_writes.h"
#include "db/day_figures.h"
#include "db/records.h"
#include "db/reports.h"
#include "db/store.h"
#include "screens/pages.h"
#include "screens/privacy_actions.h"
#include "state/app_state.h"
#include "testdata/generator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace {

constexpr ReportGrouping groupings[]
    = { ReportGrouping::Project, ReportGrouping::Task, ReportGrouping::App, ReportGrouping::Day };

// A window on the shared year; the year's own store stays the recorder's connection.
BenchWindow& year_pages_window()
{
    static BenchWindow window(year().folder);
    return window;
}

void page_frames(benchmark::State& state, void (*page)(AppState&))
{
    BenchWindow& window = year_pages_window();
    if (!window.error.empty()) {
        state.SkipWithError(window.error.c_str());
        return;
    }
    for (int i = 0; i < 3; ++i)
        window.frame(page);
    for (auto _ : state)
        window.frame(page);
}

void BM_insights_frame_last_day_of_year(benchmark::State& state)
{
    page_frames(state, insights_page);
}
BENCHMARK(BM_insights_frame_last_day_of_year)->Unit(benchmark::kMillisecond);

void BM_privacy_frame_year(benchmark::State& state)
{
    page_frames(state, privacy_page);
}
BENCHMARK(BM_privacy_frame_year)->Unit(benchmark::kMillisecond);

// Argument: the grouping.
void BM_reports_frame_last_30_days(benchmark::State& state)
{
    BenchWindow& window = year_pages_window();
    window.app->reports_form.range_preset = RangePreset::Last30Days;
    window.app->reports_form.report_grouping = groupings[state.range(0)];
    page_frames(state, reports_page);
}
BENCHMARK(BM_reports_frame_last_30_days)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void whole_year_custom_range(AppState& app)
{
    app.reports_form.range_preset = RangePreset::Custom;
    app.reports_form.custom_from = local_date_text(year().history.days.front().start);
    app.reports_form.custom_to = local_date_text(year().history.days.back().start);
}

// The first frame of a whole-year Custom range, nothing kept yet. Argument: the grouping.
void BM_reports_first_frame_whole_year(benchmark::State& state)
{
    BenchWindow& window = year_pages_window();
    if (!window.error.empty()) {
        state.SkipWithError(window.error.c_str());
        return;
    }
    whole_year_custom_range(*window.app);
    window.app->reports_form.report_grouping = groupings[state.range(0)];
    for (auto _ : state) {
        window.app->report_memory = ReportMemory();
        window.frame(reports_page);
    }
}
BENCHMARK(BM_reports_first_frame_whole_year)->DenseRange(0, 3)->Iterations(3)->Unit(benchmark::kMillisecond);

// The frames after it, each after the recorder's connection extended its open chunk by a second; the
// slowest frame is reported as worst_ms. Argument: the grouping.
void BM_reports_frames_whole_year_while_recording(benchmark::State& state)
{
    BenchWindow& window = year_pages_window();
    if (!window.error.empty()) {
        state.SkipWithError(window.error.c_str());
        return;
    }
    Store& recorder = year().store;
    whole_year_custom_range(*window.app);
    window.app->reports_form.report_grouping = groupings[state.range(0)];
    window.app->report_memory = ReportMemory();
    window.frame(reports_page);
    const std::int64_t now
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto open = insert_captured_chunk(recorder, now - 1, now, "/usr/bin/editor", "Editor", "bench", "activity");
    std::int64_t end = now;
    double worst = 0;
    for (auto _ : state) {
        if (open && extend_chunk_from(recorder, *open, end, end + 1))
            ++end;
        auto started = std::chrono::steady_clock::now();
        window.frame(reports_page);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    state.counters["worst_ms"] = worst;
    if (open)
        (void)delete_chunk(recorder, *open);
}
BENCHMARK(BM_reports_frames_whole_year_while_recording)->DenseRange(0, 3)->Iterations(30)->Unit(benchmark::kMillisecond);

// "Erase everything" on a copy of the year, and the next frame of the Privacy page.
void BM_erase_everything_year_then_frame(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<BenchWindow>(copy_of_year());
        if (!window->error.empty()) {
            state.SkipWithError(window->error.c_str());
            return;
        }
        window->frame(privacy_page);
        state.ResumeTiming();
        erase_all_time(
            window->app->store, window->app->timeline_form.selected_chunks, window->app->recorder_ping, window->app->status);
        window->frame(privacy_page);
        state.PauseTiming();
        if (window->app->status != "Everything erased.")
            state.SkipWithError(window->app->status.c_str());
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_erase_everything_year_then_frame)->Iterations(1)->Unit(benchmark::kMillisecond);

// The storage reads of one Insights frame on the last day, one by one.
void BM_insights_reads_last_day_of_year(benchmark::State& state)
{
    Store& store = year_pages_window().app->store;
    const DayBounds day = local_day_bounds(0);
    for (auto _ : state) {
        switch (state.range(0)) {
        case 0:
            benchmark::DoNotOptimize(tracked_seconds(store, day.start, day.end) + unfiled_seconds(store, day.start, day.end)
                + app_switches(store, day.start, day.end));
            break;
        case 1:
            benchmark::DoNotOptimize(longest_chunk(store, day.start, day.end));
            break;
        case 2:
            benchmark::DoNotOptimize(top_apps(store, day.start, day.end, 8));
            break;
        default:
            benchmark::DoNotOptimize(project_totals(store, day.end - 604800, day.end));
            break;
        }
    }
}
BENCHMARK(BM_insights_reads_last_day_of_year)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// A fresh report of the whole year, as the store computes it without kept sums. Argument: the grouping.
void BM_report_rows_whole_year(benchmark::State& state)
{
    Store& store = year_pages_window().app->store;
    const auto& days = year().history.days;
    for (auto _ : state)
        benchmark::DoNotOptimize(report_rows(store, days.front().start, days.back().end, groupings[state.range(0)], 1));
}
BENCHMARK(BM_report_rows_whole_year)->DenseRange(0, 3)->Iterations(2)->Unit(benchmark::kMillisecond);

}
