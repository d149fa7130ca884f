#pragma once

// Internal to src/db/: a range read in parts on the caller's connection and on snapshot helpers that share its
// moment of the file, each part's rows handed back in its place. Included only by src/db/*.cpp.
//
//     std::optional<SnapshotHelpers> helpers;
//     helpers.emplace(store, 3);               // before the caller's snapshot
//     ReadSnapshot snapshot(store);
//     helpers->pin(store);                     // its first read
//     const std::vector<std::int64_t> bounds = split_range(low, high, 4 * part_readers(&*helpers));
//     auto read = read_in_parts<std::vector<Row>>(store, &*helpers, bounds.size() - 1,
//         [&](Store& connection, std::size_t reader, std::size_t part, std::vector<Row>& rows) { ... });

#include "db/snapshot_helpers.h"
#include "db/store.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The bounds of [low, high] split into count parts whose widths differ by at most one: part k lies between
// bounds[k] and bounds[k + 1], and the caller says which of its ends belongs to it. One part when count is at
// most one or high is not above low; parts narrower than one are empty.
std::vector<std::int64_t> split_range(std::int64_t low, std::int64_t high, std::size_t count);

// How many connections read_parts reads on: the caller's, and the helpers' when they share its moment.
std::size_t part_readers(const SnapshotHelpers* helpers);

// Reads parts [0, count) on the caller's connection and, when they share its moment, on the helpers' connections
// on their threads; returns when every part is read. read(connection, reader, part) reads one part through the
// connection given; reader numbers the connections from 0 (the caller's) below part_readers(), so that each may keep
// state of its own. Each connection takes parts from the front of its own stretch, so that the rows it meets lie
// close together, and one done with its own takes from the back of another's. Helpers that do not share the
// moment (one could not open, or a commit came between the snapshots) leave every part to the caller. A read that
// fails stops the others taking parts: false then. The helpers run once: read_parts is called once on them.
bool read_parts(Store& store, SnapshotHelpers* helpers, std::size_t count,
    const std::function<bool(Store& connection, std::size_t reader, std::size_t part)>& read);

// The parts' results in part order, and whether every read succeeded (when not, the parts not read are empty).
template<class Part>
struct PartsRead {
    std::vector<Part> parts;
    bool read { false };
};

// read_parts with each part's result kept in its place: read(connection, reader, part, result).
template<class Part, class Read>
PartsRead<Part> read_in_parts(Store& store, SnapshotHelpers* helpers, std::size_t count, Read&& read)
{
    PartsRead<Part> done;
    done.parts.resize(count);
    done.read = read_parts(store, helpers, count, [&](Store& connection, std::size_t reader, std::size_t part) {
        return read(connection, reader, part, done.parts[part]);
    });
    return done;
}
