#pragma once

#include "db/records.h"
#include "db/store.h"

#include <cstdint>
#include <optional>
#include <utility>

class Store;

// Over the "activity" and "manual" chunks overlapping [from, to), with their whole durations.
std::int64_t tracked_seconds(Store& store, std::int64_t from, std::int64_t to);
std::int64_t unfiled_seconds(Store& store, std::int64_t from, std::int64_t to);
// The longest such chunk and its duration; on equal durations the later one.
std::optional<std::pair<TimeChunk, std::int64_t>> longest_chunk(Store& store, std::int64_t from, std::int64_t to);
std::int64_t app_switches(Store& store, std::int64_t from, std::int64_t to);
