// Whole window frames with the Calendar tab and with the first-run calendar choice open, on the synthetic year
// with 2,000 stored meetings and a Downloads folder of 5,000 files (a few of them calendars), which both list in
// every frame.
#include "app/app.h"
#include "bench_data.h"
#include "bench_gui.h"
#include "db/meetings.h"
#include "ics/ics.h"
#include "screens/calendar.h"

#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace {

constexpr int stored_meetings = 2000;
constexpr int downloaded_files = 5000;

struct CalendarWindow {
    BenchGui gui;
    std::filesystem::path home;
    std::optional<std::string> saved_home;
    std::unique_ptr<AppState> app;

    CalendarWindow()
    {
        home = make_folder("home");
        const std::filesystem::path downloads = home / "Downloads";
        std::filesystem::create_directories(downloads);
        for (int i = 0; i < downloaded_files; ++i)
            std::ofstream(downloads / ("file-" + std::to_string(i) + (i % 1000 == 0 ? ".ics" : ".pdf")));
        if (const char* value = std::getenv("HOME"))
            saved_home = value;
        setenv("HOME", home.c_str(), 1);
        unsetenv("QUILLMARK_CAPTURE_MODE");

        // A second connection to the shared year, owned by the window's state.
        Year& data = year();
        app = std::make_unique<AppState>(open_or_die(data.folder));
        const std::int64_t last_day = data.history.days.back().start;
        for (std::int64_t have = meeting_count(app->store), i = 0; have < stored_meetings; ++i) {
            const std::int64_t start = last_day - (i % 60) * 86400 + 8 * 3600 + (i / 60) * 900;
            if (store_meeting(app->store, start, start + 1500, "Meeting " + std::to_string(i), "cal-bench-" + std::to_string(i))
                    .value_or(false))
                ++have;
        }
        // No bus is asked: the list is what a desktop with two calendars gives.
        app->desktop_calendars = std::vector<DesktopCalendar> { { "family", "Family" }, { "work", "Work" } };
    }

    ~CalendarWindow()
    {
        app.reset();
        if (saved_home)
            setenv("HOME", saved_home->c_str(), 1);
    }

    void frame()
    {
        ImGui::SetCurrentContext(gui.context);
        ImGui::NewFrame();
        WindowFrame window;
        update_app(*app, window);
        ImGui::Render();
    }
};

CalendarWindow& calendar_window()
{
    static CalendarWindow window;
    return window;
}

void run_frames(benchmark::State& state, CalendarWindow& window)
{
    for (int i = 0; i < 3; ++i)
        window.frame();
    for (auto _ : state)
        window.frame();
    state.counters["vertices"] = ImGui::GetDrawData() ? ImGui::GetDrawData()->TotalVtxCount : 0;
}

void BM_calendar_tab_frame(benchmark::State& state)
{
    CalendarWindow& window = calendar_window();
    (void)window.app->store.set_setting("cal_choice", "file");
    window.app->tab = Tab::Calendar;
    run_frames(state, window);
    state.counters["meetings"] = static_cast<double>(meeting_count(window.app->store));
}
BENCHMARK(BM_calendar_tab_frame)->Unit(benchmark::kMillisecond);

void BM_first_run_calendar_choice_frame(benchmark::State& state)
{
    CalendarWindow& window = calendar_window();
    (void)window.app->store.delete_setting("cal_choice");
    window.app->tab = Tab::Timeline;
    run_frames(state, window);
    (void)window.app->store.set_setting("cal_choice", "file");
}
BENCHMARK(BM_first_run_calendar_choice_frame)->Unit(benchmark::kMillisecond);

}

namespace {

// The listing both frames make: three folders, one of them with 5,000 entries.
void BM_find_ics_files_among_5000_downloads(benchmark::State& state)
{
    calendar_window();
    for (auto _ : state)
        benchmark::DoNotOptimize(find_ics_files());
}
BENCHMARK(BM_find_ics_files_among_5000_downloads)->Unit(benchmark::kMillisecond);

}
