#pragma once

#include "db/store.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

class Store;

// Synthetic history for tests and benchmarks, written into a real Store (real ciphertext, real hashes).
//
//     auto year = generate_year(store, GeneratorOptions {});           // about 1.1 million chunks
//     const DayRange today = year->days.back();
//     auto chunks = chunks_in_range(store, today.start, today.end);
//
// Every day is drawn from its own seed (the options' seed and the day's start), so the same day comes out
// the same in a database of one day and in a database of a whole year.

struct GeneratorOptions {
    int days { 365 };
    int chunks_per_day { 3000 };
    std::uint64_t seed { 20261217 };
    // Local midnight of the newest day; 0 means today's.
    std::int64_t last_day_start { 0 };
    // No chunk starts at or ends after this time (the newest day stops short there); 0 means none is cut.
    std::int64_t ends_by { 0 };
};

// One generated day: [start, end), end = start + 86,400.
struct DayRange {
    std::int64_t start { 0 };
    std::int64_t end { 0 };
};

struct GeneratedProject {
    std::int64_t id { 0 };
    std::string name;
    std::vector<std::int64_t> task_ids;
};

struct GeneratedHistory {
    std::vector<DayRange> days; // oldest first
    std::vector<GeneratedProject> projects; // 20 projects of 5 tasks each
    std::int64_t chunk_count { 0 };
};

// A year (or options.days days) of about options.chunks_per_day chunks a day: mostly "activity" across 40
// programs, some "idle", "untracked" and "manual"; titles of 20 to 120 bytes; about 30% filed to the 20
// projects and their tasks; titles that repeat as real ones do (a program's recurring titles and the titles of
// the week, about 100,000 different ones a year); on one day in five a chunk running past midnight into the next day; one chunk
// (on the middle day, when there is more than one day) that ends before it starts. Projects are made once and reused when the store already has them.
[[nodiscard]] std::expected<GeneratedHistory, std::string> generate_year(Store& store, const GeneratorOptions& options);

// The worst day the recorder can write: 86,400 one-second chunks from day_start.
[[nodiscard]] std::expected<GeneratedHistory, std::string> generate_worst_case_day(
    Store& store, std::int64_t day_start, std::uint64_t seed = 20261217);
