#pragma once

// Internal to src/db/: what the range listing and the kept listing of a range share. Included only by
// src/db/*.cpp.

#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The second and third parts of bounded_range_sql: the long chunks and the open ones.
std::string long_and_open_range_sql(std::string_view columns);

// A range's rows without their texts, through bind_range. A listing takes the texts from the kept ones or, for
// rows not seen before, reads them by id; the report's settled sums need none.
extern const std::string chunks_in_range_sql;

// The texts of many rows read in id order, a run of nearby ids at a time: stepping along the table costs
// far less than looking each row up.
inline constexpr std::string_view chunk_texts_run_sql = "SELECT id,app,title FROM chunk WHERE id >= ?1 AND id <= ?2";
// Rows between two wanted ones that a run reads past rather than starting a new run.
inline constexpr std::int64_t largest_run_gap = 64;

// Visits the app and title ciphertexts of the rows with these ids (ascending), read in runs of nearby ids, each
// with its place in ids; rows not found are not visited.
template<class Visit>
void visit_texts(Store& store, const std::vector<std::int64_t>& ids, Visit&& visit)
{
    Statement& read = store.prepared(chunk_texts_run_sql);
    for (std::size_t first = 0; first < ids.size();) {
        std::size_t last = first;
        while (last + 1 < ids.size() && ids[last + 1] - ids[last] <= largest_run_gap)
            ++last;
        read.bind(1, ids[first]);
        read.bind(2, ids[last]);
        std::size_t next = first;
        while (next <= last && read.step()) {
            const std::int64_t id = read.column_int(0);
            while (next <= last && ids[next] < id)
                ++next;
            if (next <= last && ids[next] == id)
                visit(next++, read.column_text_view(1), read.column_text_view(2));
        }
        read.reset();
        first = last + 1;
    }
}

// The order of a listing: by start, then id.
inline bool by_start(const TimeChunk& a, const TimeChunk& b)
{
    return a.start != b.start ? a.start < b.start : a.id < b.id;
}
