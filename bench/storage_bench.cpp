/*
 * Runs storage reads and writes against two data sets that are each built once and then reused:
 * the shared year from year(), and a single worst-case day from worst_day(). Timing is paused
 * around any reset, so the timed part is one fresh operation; the resets include dropping
 * decrypted texts, running an empty search, or rewriting a chunk's end. Some benchmarks open a
 * second connection on the same folder as the recorder and write between timed reads, so anything
 * the reading connection kept from before is out of date. Destructive benchmarks work on
 * copy_of_year() so that the shared year stays intact.
 */
#include "base/local_time.h"
#include "bench_data.h"
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/csv.h"
#include "db/day_figures.h"
#include "db/filed_time.h"
#include "db/kept_listing.h"
#include "db/kept_texts.h"
#include "db/meetings.h"
#include "db/privacy.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/reports.h"
#include "db/search.h"
#include "db/sql.h"
#include "db/store.h"
#include "testdata/generator.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// Storage work on a generated year (about 1.1 million chunks), as the window does it per frame or per
// click. The data lives in temporary folders that are removed at exit.

namespace fs = std::filesystem;

namespace {

// Keeps the folder so that a second connection can open the same database, as the recording
// benchmark below does.
struct WorstDay {
    fs::path folder;
    Store store;
    DayRange day;
};

WorstDay& worst_day()
{
    // Built on the first call only and kept for the whole run. A failed generation aborts, because
    // no benchmark using this day could run.
    static WorstDay* made = [] {
        fs::path folder = make_folder("Quillmark");
        Store store = open_or_die(folder);
        std::int64_t start = local_day_bounds(0).start;
        auto history = generate_worst_case_day(store, start);
        if (!history)
            std::abort();
        // Truncating the checkpoint makes reads come from the database file rather than from a
        // fresh write-ahead log, as they do for the year.
        store.checkpoint_truncate();
        return new WorstDay { folder, std::move(store), history->days.front() };
    }();
    return *made;
}

void timeline_frame(benchmark::State& state, Store& store, DayRange day)
{
    // Reused across calls so that its capacity carries over from frame to frame.
    std::vector<TimeChunk> chunks;
    // The first frame of a day is measured on its own, below.
    frame_reads(store, day, chunks);
    for (auto _ : state) {
        frame_reads(store, day, chunks);
        // Set on every iteration; the value from the last frame is the one reported.
        state.counters["chunks"] = static_cast<double>(chunks.size());
    }
}

void BM_timeline_frame_last_day(benchmark::State& state)
{
    timeline_frame(state, year().store, year().history.days.back());
}
BENCHMARK(BM_timeline_frame_last_day)->Unit(benchmark::kMillisecond);

void BM_timeline_frame_worst_case_day(benchmark::State& state)
{
    timeline_frame(state, worst_day().store, worst_day().day);
}
BENCHMARK(BM_timeline_frame_worst_case_day)->Unit(benchmark::kMillisecond);

// The first frame of that day, before any of its texts were decrypted.
void BM_timeline_frame_worst_case_day_first_look(benchmark::State& state)
{
    WorstDay& worst = worst_day();
    std::vector<TimeChunk> chunks;
    for (auto _ : state) {
        state.PauseTiming();
        // Dropping the decrypted texts before each iteration puts the decryption of the whole day
        // back into the timed read. The iteration count is fixed at five because each iteration
        // pays that cost.
        forget_decrypted_texts(worst.store);
        state.ResumeTiming();
        frame_reads(worst.store, worst.day, chunks);
    }
}
BENCHMARK(BM_timeline_frame_worst_case_day_first_look)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same frame while the recorder writes between frames, as it does every second: nothing read before
// can be taken as it is.
void BM_timeline_frame_worst_case_day_while_recording(benchmark::State& state)
{
    WorstDay& worst = worst_day();
    // A second, static connection on the same folder plays the recorder. It is opened once and
    // shared by every run of this benchmark.
    static Store recorder = open_or_die(worst.folder);
    std::vector<TimeChunk> chunks;
    chunks_in_range_into(worst.store, worst.day.start, worst.day.end, chunks);
    // Requires the worst-case day to hold at least one chunk. Its last chunk is the one the
    // recorder rewrites.
    const TimeChunk last = chunks.back();
    bool shortened = false;
    for (auto _ : state) {
        state.PauseTiming();
        // Alternating the end makes every write a real change. For an end E, the first iteration
        // writes E-1, the second writes E, the third writes E-1 again.
        shortened = !shortened;
        extend_chunk(recorder, last.id, shortened ? last.end - 1 : last.end);
        state.ResumeTiming();
        frame_reads(worst.store, worst.day, chunks);
    }
    // Restores the original end so that later benchmarks read the day as it was generated.
    extend_chunk(recorder, last.id, last.end);
}
BENCHMARK(BM_timeline_frame_worst_case_day_while_recording)->Unit(benchmark::kMillisecond);

void BM_report_rows_last_30_days(benchmark::State& state)
{
    Store& store = year().store;
    const auto& days = year().history.days;
    // The argument 0 to 3 is cast straight to the enum. The label shows the grouping's name in the
    // results.
    auto grouping = static_cast<ReportGrouping>(state.range(0));
    state.SetLabel(std::string(report_grouping_name(grouping)));
    for (auto _ : state) {
        // Index size-30 is the 30th day from the end, so the range covers the last 30 generated
        // days.
        auto rows = report_rows(store, days[days.size() - 30].start, days.back().end, grouping, 15);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_report_rows_last_30_days)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_project_totals_last_7_days(benchmark::State& state)
{
    Store& store = year().store;
    const auto& days = year().history.days;
    for (auto _ : state) {
        auto totals = project_totals(store, days[days.size() - 7].start, days.back().end);
        benchmark::DoNotOptimize(totals.data());
    }
}
BENCHMARK(BM_project_totals_last_7_days)->Unit(benchmark::kMillisecond);

void BM_filed_time_last_30_days(benchmark::State& state)
{
    Store& store = year().store;
    const auto& days = year().history.days;
    for (auto _ : state) {
        auto rows = filed_time(store, days[days.size() - 30].start, days.back().end);
        benchmark::DoNotOptimize(rows.data());
    }
}
BENCHMARK(BM_filed_time_last_30_days)->Unit(benchmark::kMillisecond);

// Every generated title ends with its app's name; Firefox is the most used program.
void BM_search_word_in_recent_titles(benchmark::State& state)
{
    Store& store = year().store;
    (void)search_chunks(store, "", 200);
    // The empty search before the loop leaves the first timed call in the same state as the later
    // ones, which each follow the paused empty search.
    for (auto _ : state) {
        auto found = search_chunks(store, "firefox", 200);
        state.counters["found"] = static_cast<double>(found.size());
        // Each call as a first call: the window searches anew when the text changes.
        state.PauseTiming();
        (void)search_chunks(store, "", 200);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_search_word_in_recent_titles)->Unit(benchmark::kMillisecond);

void BM_search_no_match_first_call(benchmark::State& state)
{
    Store& store = year().store;
    for (auto _ : state) {
        state.PauseTiming();
        (void)search_chunks(store, "", 200);
        state.ResumeTiming();
        auto found = search_chunks(store, "qqzzxq", 200);
        benchmark::DoNotOptimize(found.data());
    }
}
// Three iterations only, since each first call is timed in full.
BENCHMARK(BM_search_no_match_first_call)->Unit(benchmark::kMillisecond)->Iterations(3);

// The recorder's connection writes a chunk between two frames that search for the same text.
void BM_search_no_match_repeat_with_new_chunk(benchmark::State& state)
{
    Store& store = year().store;
    // Each run opens its own recorder connection. New chunks start 10 s after the year's last day
    // and are 1 s long, and now advances by 2, so they never touch. For a last end E, the chunks
    // are E+10..E+11, then E+12..E+13.
    Store recorder = open_or_die(year().folder);
    std::int64_t now = year().history.days.back().end + 10;
    (void)search_chunks(store, "qqzzxq", 200);
    for (auto _ : state) {
        state.PauseTiming();
        (void)insert_captured_chunk(recorder, now, now + 1, "/usr/bin/editor", "Editor", "a new window title", "activity");
        now += 2;
        state.ResumeTiming();
        // The same text was already searched before the loop, so each timed call is a repeat that
        // has to account for the one new chunk.
        auto found = search_chunks(store, "qqzzxq", 200);
        benchmark::DoNotOptimize(found.data());
    }
}
BENCHMARK(BM_search_no_match_repeat_with_new_chunk)->Unit(benchmark::kMillisecond);

// Reads the peak resident size in KiB from Linux's status file. atoll starts right after "VmHWM:",
// skips the spaces and stops at " kB". Returns 0 if the file or the line is missing.
std::int64_t peak_rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    return 0;
}

void BM_export_all_csv_year(benchmark::State& state)
{
    Store& store = year().store;
    for (auto _ : state) {
        state.PauseTiming();
        // Start the peak count afresh, so that it shows what the export itself needs.
        std::ofstream("/proc/self/clear_refs") << "5";
        // Taken right after the reset, so the rise is the export's own peak. For example, 409600
        // KiB before and 614400 KiB after gives 200 MiB.
        std::int64_t before = peak_rss_kib();
        state.ResumeTiming();
        std::string csv = export_all_csv(store);
        state.PauseTiming();
        state.counters["bytes"] = static_cast<double>(csv.size());
        state.counters["peak_rss_mib"] = static_cast<double>(peak_rss_kib()) / 1024.0;
        state.counters["peak_rise_mib"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_export_all_csv_year)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_erase_everything_year(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // The copy is made and opened with timing paused. Only the erase itself is timed, and the
        // shared year is never touched.
        fs::path copy = copy_of_year();
        Store store = open_or_die(copy);
        state.ResumeTiming();
        auto erased = erase_everything(store);
        state.PauseTiming();
        if (!erased)
            state.SkipWithError(erased.error().c_str());
        // The database file's size after erasing shows how far the erase shrank it.
        state.counters["file_mib_after"] = static_cast<double>(fs::file_size(copy / "marrowby.db")) / (1024.0 * 1024.0);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_erase_everything_year)->Unit(benchmark::kMillisecond)->Iterations(1);

// The window's connection builds reports without pause while the recorder's connection extends its
// chunk: the recorder must never be refused with "database is locked".
void BM_recorder_update_while_reports_run(benchmark::State& state)
{
    const auto& days = year().history.days;
    std::atomic<bool> stop { false };
    // The reporter thread builds 30-day App reports without pause on a connection of its own until
    // stop is set. It is joined before the counters are written.
    std::thread reporter([&] {
        Store window = open_or_die(year().folder);
        while (!stop.load())
            benchmark::DoNotOptimize(report_rows(window, days[days.size() - 30].start, days.back().end, ReportGrouping::App, 1));
    });
    Store recorder = open_or_die(year().folder);
    auto id = insert_captured_chunk(
        recorder, days.back().end + 100'000, days.back().end + 100'001, "/usr/bin/editor", "Editor", "title", "activity");
    // Starts at the inserted chunk's end. Each iteration moves it one second further, as the
    // recorder does once a second.
    std::int64_t end = days.back().end + 100'001;
    std::int64_t failures = 0;
    for (auto _ : state) {
        Statement& update = recorder.prepared("UPDATE chunk SET end_ts=?1 WHERE id=?2");
        update.bind(1, ++end);
        update.bind(2, id.value_or(0));
        if (!update.run())
            ++failures;
    }
    stop = true;
    reporter.join();
    state.counters["failures"] = static_cast<double>(failures);
    if (failures > 0)
        state.SkipWithError("an update failed while reports ran");
}
// Three seconds at least, so that many updates overlap running reports.
BENCHMARK(BM_recorder_update_while_reports_run)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}

namespace {
// One window title of the usual length, decrypted: every listing pays this per row and text.
void BM_decrypt_field_title(benchmark::State& state)
{
    static fs::path folder = make_folder("Quillmark");
    Store store = open_or_die(folder);
    // Seals the title once, outside the loop, so that only decryption is timed.
    std::string sealed = store.encrypt_field("Quarterly planning notes - draft 3 (shared) - LibreOffice Writer").value();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.decrypt_field(sealed));
}
BENCHMARK(BM_decrypt_field_title);
}
