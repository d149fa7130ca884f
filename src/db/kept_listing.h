#pragma once

#include "db/records.h"
#include "db/store.h"

#include <cstdint>
#include <memory>
#include <vector>

class Store;

// chunks_in_range written over `into`, for a view that lists its range every frame: the range's rows are kept,
// and a frame after a write reads again only what the write can have changed.
void chunks_in_range_into(Store& store, std::int64_t from, std::int64_t to, std::vector<TimeChunk>& into);
// The rows chunks_in_range_into writes, without the copy: they stay as they are until the next listing through the
// store. listing changes whenever the rows may differ from those of the last call.
struct KeptRange {
    std::shared_ptr<const std::vector<TimeChunk>> rows;
    std::uint64_t listing { 0 };
};
KeptRange kept_chunks_in_range(Store& store, std::int64_t from, std::int64_t to);
