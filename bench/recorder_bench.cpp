// One recorder pass on X11 with the real probes: run under an X server with a window in front, e.g.
//   xvfb-run -a sh -c 'openbox & xterm & sleep 1; build-release/quillmark_bench --benchmark_filter=X11'
#include "capture/probes.h"
#include "capture/recorder.h"
#include "db/store.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

bool x11_window_in_front()
{
    return !is_wayland() && x11_focused_window().has_value();
}

void BM_x11_focus_probe(benchmark::State& state)
{
    if (!x11_window_in_front()) {
        state.SkipWithError("needs an X11 display with a window in front");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(x11_focused_window());
}
BENCHMARK(BM_x11_focus_probe);

void BM_x11_idle_probe(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(x11_idle_seconds());
}
BENCHMARK(BM_x11_idle_probe);

// Both probes and the one-row update that extends the open chunk: what the recorder does each second.
void BM_recorder_pass_x11(benchmark::State& state)
{
    if (!x11_window_in_front()) {
        state.SkipWithError("needs an X11 display with a window in front");
        return;
    }
    char pattern[] = "/tmp/quillmark-bench-XXXXXX";
    std::filesystem::path folder = mkdtemp(pattern);
    std::optional<Store> store;
    if (auto opened = Store::open_in(folder); opened)
        store.emplace(std::move(*opened));
    if (!store) {
        state.SkipWithError("could not open a store");
        return;
    }
    auto [sender, pings] = make_recorder_ping();
    RecorderProbes probes;
    probes.sleep = [] {};
    RecorderState recorder = start_recording(*store);
    for (auto _ : state)
        recorder_pass(*store, recorder, pings, probes);
    store.reset();
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_recorder_pass_x11);

}
