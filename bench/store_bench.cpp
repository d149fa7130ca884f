#include "bench_data.h"
#include "db/chunk_ranges.h"
#include "db/store.h"
#include "testdata/generator.h"

#include <benchmark/benchmark.h>

// The field cipher per value, and the cost of showing one day as history grows.

namespace {

const std::string sixty_bytes = "Quarterly planning notes, draft 3 (shared) - LibreOffice Wri";
static_assert(sizeof("Quarterly planning notes, draft 3 (shared) - LibreOffice Wri") == 61);

Store& cipher_store()
{
    static Store* store = new Store(open_or_die(make_folder("Quillmark")));
    return *store;
}

void BM_encrypt_field_60_bytes(benchmark::State& state)
{
    Store& store = cipher_store();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.encrypt_field(sixty_bytes));
}
BENCHMARK(BM_encrypt_field_60_bytes);

void BM_decrypt_field_60_bytes(benchmark::State& state)
{
    Store& store = cipher_store();
    const std::string sealed = store.encrypt_field(sixty_bytes).value();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.decrypt_field(sealed));
}
BENCHMARK(BM_decrypt_field_60_bytes);

struct SingleDay {
    Store store;
    DayRange day;
};

// The year's last day, generated alone into a database of its own: the same chunks, no history.
SingleDay& last_day_alone()
{
    static SingleDay* made = [] {
        Store store = open_or_die(make_folder("Quillmark"));
        GeneratorOptions options;
        options.days = 1;
        options.last_day_start = year().history.days.back().start;
        auto history = generate_year(store, options);
        if (!history)
            std::abort();
        // Read from the database file, as the year is, not from a fresh write-ahead log.
        store.checkpoint_truncate();
        return new SingleDay { std::move(store), history->days.back() };
    }();
    return *made;
}

void read_day(benchmark::State& state, Store& store, DayRange day)
{
    std::size_t count = 0;
    for (auto _ : state) {
        auto chunks = chunks_in_range(store, day.start, day.end);
        count = chunks.size();
        benchmark::DoNotOptimize(chunks.data());
    }
    state.counters["chunks"] = static_cast<double>(count);
}

// Showing today must cost the same with a year behind it as on the first day.
void BM_chunks_in_range_last_day_of_year(benchmark::State& state)
{
    read_day(state, year().store, year().history.days.back());
}
BENCHMARK(BM_chunks_in_range_last_day_of_year)->Unit(benchmark::kMillisecond);

void BM_chunks_in_range_same_day_alone(benchmark::State& state)
{
    read_day(state, last_day_alone().store, last_day_alone().day);
}
BENCHMARK(BM_chunks_in_range_same_day_alone)->Unit(benchmark::kMillisecond);

// Days further back, as when the Timeline is paged back: the argument is how many days of the year
// lie before the day read.
void BM_chunks_in_range_earlier_day_of_year(benchmark::State& state)
{
    read_day(state, year().store, year().history.days[static_cast<std::size_t>(state.range(0))]);
}
BENCHMARK(BM_chunks_in_range_earlier_day_of_year)
    ->Arg(0)
    ->Arg(30)
    ->Arg(60)
    ->Arg(120)
    ->Arg(182)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond);

// What a benchmark pays once to build its year.
void BM_generate_year(benchmark::State& state)
{
    for (auto _ : state) {
        Store store = open_or_die(make_folder("Quillmark"));
        auto history = generate_year(store, GeneratorOptions {});
        if (!history)
            state.SkipWithError(history.error().c_str());
        else
            state.counters["chunks"] = static_cast<double>(history->chunk_count);
    }
}
BENCHMARK(BM_generate_year)->Unit(benchmark::kSecond)->Iterations(1);

}
