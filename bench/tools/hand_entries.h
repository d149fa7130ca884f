#pragma once

#include "db/chunk_writes.h"
#include "db/store.h"
#include "testdata/generator.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <random>
#include <string>

// Time filed by hand for past days, as people do: new ids for old times, so ids no longer follow time. The same
// entries for the same history, in the benchmarks and in the histories written for the real window.
inline std::expected<void, std::string> add_hand_entries(Store& store, const GeneratedHistory& history, int count)
{
    std::mt19937_64 random(5);
    const std::int64_t first = history.days.front().start;
    const auto span = static_cast<std::uint64_t>(history.days.back().end - first - 7'200);
    for (int i = 0; i < count; ++i) {
        const std::int64_t start = first + static_cast<std::int64_t>(random() % span);
        if (auto added = add_manual_entry(store, start, start + 1'800, "filed by hand", std::nullopt, std::nullopt); !added)
            return std::unexpected(added.error());
    }
    return {};
}
