#pragma once

#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/day_figures.h"
#include "db/kept_listing.h"
#include "db/meetings.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/store.h"
#include "testdata/generator.h"
#include "tools/hand_entries.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Data the benchmarks share: temporary data folders (removed at exit) and one generated year, built once
// per run however many benchmark files use it.

// A fresh folder named name inside a new temporary folder.
inline std::filesystem::path make_folder(const char* name)
{
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "quillmark-bench-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    if (!made)
        std::abort();
    fs::path folder = fs::path(made) / name;
    fs::create_directories(folder);
    static std::vector<fs::path> made_folders;
    made_folders.push_back(folder.parent_path());
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit([] {
            std::error_code ignored;
            for (const fs::path& path : made_folders)
                fs::remove_all(path, ignored);
        });
    }
    return folder;
}

inline Store open_or_die(const std::filesystem::path& folder)
{
    auto store = Store::open_in(folder);
    if (!store) {
        std::fprintf(stderr, "open: %s\n", store.error().c_str());
        std::abort();
    }
    return std::move(*store);
}

struct Year {
    std::filesystem::path folder;
    Store store;
    GeneratedHistory history;
};

// The default generated year (365 days of about 3,000 chunks, ending today) with 40 meetings on its last day.
inline Year& year()
{
    static Year* made = [] {
        std::filesystem::path folder = make_folder("Quillmark");
        Store store = open_or_die(folder);
        auto history = generate_year(store, GeneratorOptions {});
        if (!history) {
            std::fprintf(stderr, "generate: %s\n", history.error().c_str());
            std::abort();
        }
        for (int i = 0; i < 40; ++i)
            (void)store_meeting(store, history->days.back().start + i * 1800, history->days.back().start + i * 1800 + 900,
                "Planning", "bench-" + std::to_string(i));
        store.checkpoint_truncate();
        return new Year { folder, std::move(store), std::move(*history) };
    }();
    return *made;
}

// A copy of the year's data folder, for a benchmark that changes it while the others keep theirs.
inline std::filesystem::path copy_of_year()
{
    year().store.checkpoint_truncate();
    std::filesystem::path copy = make_folder("Quillmark");
    std::filesystem::copy_file(year().folder / "marrowby.db", copy / "marrowby.db");
    std::filesystem::copy_file(year().folder / "quillmark.key", copy / "quillmark.key");
    return copy;
}

// Three years of the default days (about 3.3 million chunks, ending today) and 1,000 hand entries, made once per run.
inline Year& three_years()
{
    static Year* made = [] {
        std::filesystem::path folder = make_folder("Quillmark");
        Store store = open_or_die(folder);
        auto history = generate_year(store, GeneratorOptions { .days = 3 * 365 });
        if (!history) {
            std::fprintf(stderr, "generate: %s\n", history.error().c_str());
            std::abort();
        }
        if (auto added = add_hand_entries(store, *history, 1'000); !added) {
            std::fprintf(stderr, "hand entry: %s\n", added.error().c_str());
            std::abort();
        }
        store.checkpoint_truncate();
        return new Year { folder, std::move(store), std::move(*history) };
    }();
    return *made;
}

// What the central panel reads for the Timeline in one frame.
inline void frame_reads(Store& store, DayRange day, std::vector<TimeChunk>& chunks)
{
    chunks_in_range_into(store, day.start, day.end, chunks);
    benchmark::DoNotOptimize(tracked_seconds(store, day.start, day.end));
    benchmark::DoNotOptimize(unfiled_seconds(store, day.start, day.end));
    benchmark::DoNotOptimize(longest_chunk(store, day.start, day.end));
    benchmark::DoNotOptimize(app_switches(store, day.start, day.end));
    auto projects = ::projects(store);
    auto meetings = meetings_in_range(store, day.start, day.end);
    benchmark::DoNotOptimize(chunks.data());
    benchmark::DoNotOptimize(projects.data());
    benchmark::DoNotOptimize(meetings.data());
}
