// Frames of the Client Brief, Settings and Appearance pages on an ImGui context without a window or renderer,
// over the synthetic year, and an Appearance frame whose colour picker changes the accent, as a drag does, while
// the recorder's connection writes every second.
#include "bench_data.h"
#include "bench_gui.h"
#include "db/chunk_writes.h"
#include "db/filed_time.h"
#include "screens/appearance_actions.h"
#include "screens/pages.h"
#include "screens/range_bounds.h"
#include "state/app_state.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <imgui.h>
#include <mutex>
#include <thread>

namespace {

struct PageWindow {
    BenchGui gui;
    std::unique_ptr<AppState> app { std::make_unique<AppState>(open_or_die(year().folder)) };

    template<typename Draw>
    void frame(Draw draw)
    {
        gui.page_frame([&] { draw(*app); });
    }
};

PageWindow& page_window()
{
    static PageWindow window;
    return window;
}

template<typename Draw>
void run_frames(benchmark::State& state, Draw draw)
{
    PageWindow& window = page_window();
    for (int i = 0; i < 3; ++i)
        window.frame(draw);
    for (auto _ : state)
        window.frame(draw);
}

void BM_brief_frame_last_30_days_of_year(benchmark::State& state)
{
    page_window().app->reports_form.range_preset = RangePreset::Last30Days;
    page_window().app->brief_form.brief_instruction = "A concise weekly update for my client.";
    run_frames(state, brief_page);
    state.counters["rows"] = static_cast<double>(filed_time(page_window().app->store, 0, INT64_MAX).size());
}
BENCHMARK(BM_brief_frame_last_30_days_of_year)->Unit(benchmark::kMillisecond);

void BM_settings_frame(benchmark::State& state)
{
    run_frames(state, settings_page);
}
BENCHMARK(BM_settings_frame)->Unit(benchmark::kMillisecond);

void BM_appearance_frame(benchmark::State& state)
{
    page_window().app->appearance_form.theme_mode = ThemeMode::Custom;
    run_frames(state, appearance_page);
}
BENCHMARK(BM_appearance_frame)->Unit(benchmark::kMillisecond);

// The recorder's own connection extends its chunk once a second for as long as it lives.
struct RecorderWrites {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping { false };
    std::atomic<int> writes { 0 };
    std::thread thread;

    RecorderWrites()
    {
        thread = std::thread([this] {
            Store recorder = open_or_die(year().folder);
            auto id = insert_captured_chunk(
                recorder, std::time(nullptr), std::time(nullptr) + 1, "/usr/bin/editor", "Editor", "drag benchmark", "activity");
            std::unique_lock lock(mutex);
            while (!wake.wait_for(lock, std::chrono::seconds(1), [this] { return stopping; })) {
                if (id)
                    extend_chunk(recorder, *id, std::time(nullptr) + 1);
                ++writes;
            }
        });
    }
    ~RecorderWrites()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
    }
};

// Each frame the picker hands a new accent, which is saved (four settings) and applied before the page draws.
void BM_appearance_picker_drag_frame(benchmark::State& state)
{
    PageWindow& window = page_window();
    window.app->appearance_form.theme_mode = ThemeMode::Custom;
    RecorderWrites recorder;
    std::uint8_t step = 0;
    auto draw = [&](AppState& app) {
        ++step;
        choose_accent(app, ImGui::GetCurrentContext(), Color { 0xA3, step, 0xFF, 255 });
        appearance_page(app);
    };
    for (int i = 0; i < 3; ++i)
        window.frame(draw);
    for (auto _ : state)
        window.frame(draw);
    state.counters["recorder_writes"] = recorder.writes.load();
}
BENCHMARK(BM_appearance_picker_drag_frame)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}

namespace {

// The storage read of a Client Brief frame alone.
void BM_brief_filed_time_last_30_days_of_year(benchmark::State& state)
{
    AppState& app = *page_window().app;
    app.reports_form.range_preset = RangePreset::Last30Days;
    auto [start, end] = range_bounds(app);
    for (auto _ : state)
        benchmark::DoNotOptimize(filed_time(app.store, start, end));
    std::int64_t seconds = 0;
    for (const FiledTimeRow& row : filed_time(app.store, start, end))
        seconds += row.seconds;
    state.counters["rows"] = static_cast<double>(filed_time(app.store, start, end).size());
    state.counters["hours"] = static_cast<double>(seconds) / 3600.0;
}
BENCHMARK(BM_brief_filed_time_last_30_days_of_year)->Unit(benchmark::kMillisecond);

}
