// What the window does while a long job runs beside it: "Export everything I have ever recorded" on three years,
// a desktop calendar refresh that reads and stores 200,000 meetings, and "Turn it on" installing the focus
// extension. Whole window frames (update_app)
// run as they do while someone works in the window, one every 50 ms; the figures are how long the job took and
// the longest time between the ends of two frames. The calendar's meetings fall on the shown day too, so its
// figure includes the first frame that draws them.
#include "app/central_panel.h"
#include "base/local_time.h"
#include "base/text.h"
#include "bench_data.h"
#include "bench_gui.h"
#include "screens/report_actions.h"
#include "state/app_state.h"
#include "support/calendar_support.h"
#include "support/support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using Steady = std::chrono::steady_clock;

// Runs a frame every 50 ms (or as soon as the last one ends, when it took longer) until done() holds after a
// frame; the longest time between two frame ends, the first counted from the start, in milliseconds. The time
// the window's thread waited for a processor that other programs held is left out: it measures the machine's
// load, not the window.
double longest_gap_until(BenchGui& gui, AppState& app, const std::function<bool()>& done)
{
    constexpr auto period = std::chrono::milliseconds(50);
    auto last_end = Steady::now();
    auto last_waited = time_waiting_for_a_processor();
    auto next_start = last_end;
    double longest = 0;
    for (;;) {
        std::this_thread::sleep_until(next_start);
        next_start = Steady::now() + period;
        (void)gui.window_frame(app);
        const auto end = Steady::now();
        const auto waited = time_waiting_for_a_processor();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(end - last_end - (waited - last_waited)).count());
        last_end = end;
        last_waited = waited;
        if (done())
            return longest;
    }
}

bool exports_done(const AppState& app)
{
    return std::none_of(app.exports.slots.begin(), app.exports.slots.end(), [](const auto& slot) { return slot.has_value(); });
}

void BM_export_everything_three_years(benchmark::State& state)
{
    Year& history = three_years();
    BenchWindow window(history.folder);
    if (!window.app) {
        state.SkipWithError(window.error.c_str());
        return;
    }
    AppState& app = *window.app;
    // No first-run calendar question over the Reports page the button is on.
    (void)app.store.set_setting("cal_choice", "none");
    app.tab = Tab::Reports;
    for (int i = 0; i < 3; ++i)
        (void)window.gui.window_frame(app);
    for (auto _ : state) {
        start_export(app, { ExportKind::Everything });
        state.counters["longest_gap_ms"] = longest_gap_until(window.gui, app, [&] { return exports_done(app); });
    }
    if (!app.status.starts_with("Saved "))
        state.SkipWithError(app.status.c_str());
}
BENCHMARK(BM_export_everything_three_years)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A stand-in desktop calendar service on a private bus, serving one calendar of this many meetings spread over the
// sixty days a refresh reads, about as many on every day.
struct BusyCalendar {
    ScopedSessionBus bus { SessionBusOptions { {}, false } };
    std::optional<StandInCalendarService> service;

    explicit BusyCalendar(int count)
    {
        if (!bus.ok())
            return;
        const std::int64_t today = local_day_bounds(0).start;
        std::vector<std::string> objects;
        objects.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const std::int64_t start = today + (i % 60 - 30) * 86'400 + (i / 60) * 24;
            objects.push_back(
                ics_event(format_text("meeting-{}@example.org", i), format_text("Meeting {}", i), start, start + 1'500));
        }
        StandInConfig config;
        config.sources = sources_of({ { "busy", calendar_source_file("Busy team") } });
        config.open_calendar = { { "busy", open_reply("/stand/in/busy", stand_in_names::factory) } };
        config.calendars["/stand/in/busy"] = StandInCalendar { .objects = std::move(objects) };
        service.emplace(std::move(config));
    }
    bool ok() { return service && wait_for_bus_name(stand_in_names::factory, std::chrono::seconds(10)); }
};

void BM_store_desktop_meetings(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    BusyCalendar calendar(count);
    if (!calendar.ok()) {
        state.SkipWithError("the stand-in calendar service did not start");
        return;
    }
    unsetenv("QUILLMARK_CAPTURE_MODE");
    std::string status;
    for (auto _ : state) {
        state.PauseTiming();
        BenchWindow window;
        if (!window.app) {
            state.SkipWithError(window.error.c_str());
            return;
        }
        AppState& app = *window.app;
        // The window starts the refresh on its own, in its next frame.
        (void)app.store.set_setting("cal_choice", "desktop");
        state.ResumeTiming();
        bool started = false;
        state.counters["longest_gap_ms"] = longest_gap_until(window.gui, app, [&] {
            started = started || app.calendar_job.has_value();
            return started && !app.calendar_job.has_value();
        });
        status = app.status;
    }
    if (status != format_text("{} new meetings from Busy team.", count))
        state.SkipWithError(status.c_str());
}
BENCHMARK(BM_store_desktop_meetings)->Arg(200'000)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// "Turn it on" on Wayland in a temporary home: the files are written, a stand-in gnome-extensions switches the
// extension on, and the installation probes the private bus for its answer (none comes) for about three seconds.
void BM_install_extension(benchmark::State& state)
{
    ScopedHome home;
    ScopedSessionBus bus;
    if (!bus.ok()) {
        state.SkipWithError("the private session bus did not start");
        return;
    }
    const std::filesystem::path bin = make_temp_dir("quillmark-bench-bin");
    write_file(bin / "gnome-extensions", "#!/bin/sh\nexit 0\n");
    write_file(bin / "gsettings", "#!/bin/sh\nexit 1\n");
    for (const char* name : { "gnome-extensions", "gsettings" })
        std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
    ScopedEnv no_first_run_choice("QUILLMARK_CAPTURE_MODE", "1");
    std::string status;
    {
        BenchWindow window;
        if (!window.app) {
            state.SkipWithError(window.error.c_str());
            std::filesystem::remove_all(bin);
            return;
        }
        AppState& app = *window.app;
        for (int i = 0; i < 3; ++i)
            (void)window.gui.window_frame(app);
        for (auto _ : state) {
            if (!turn_on_extension(app.extension_job)) {
                state.SkipWithError("an installation was already under way");
                break;
            }
            state.counters["longest_gap_ms"] = longest_gap_until(window.gui, app, [&] { return !app.extension_job.has_value(); });
        }
        status = app.status;
    }
    std::filesystem::remove_all(bin);
    if (status.empty())
        state.SkipWithError("the installation told nothing");
}
BENCHMARK(BM_install_extension)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}
