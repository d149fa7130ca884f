#include "db/day_figures.h"

#include "db/chunk_ranges.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <algorithm>
#include <sqlite3.h>

namespace {

// The range listing without the texts: the figures need no decryption.
const std::string range_figures_sql = bounded_range_sql("id,start_ts,end_ts,kind,project_id");

struct Figures {
    std::int64_t id { 0 };
    std::int64_t start { 0 };
    std::int64_t end { 0 };
    bool filed { false };
};

}

// The day views ask for four figures of one range per frame; the listing is read once for them and
// again as soon as anything was written to the file, by this connection or another.
struct RangeFigures {
    std::int64_t from { 0 };
    std::int64_t to { 0 };
    std::int64_t data_version { -1 };
    std::int64_t own_changes { -1 };
    std::vector<Figures> chunks;
    // The sums over chunks, once asked for: every frame asks again.
    std::optional<std::int64_t> tracked;
    std::optional<std::int64_t> unfiled;
};

std::int64_t data_version(Store& store)
{
    Statement& read = store.prepared("PRAGMA data_version");
    std::int64_t version = read.step() ? read.column_int(0) : -1;
    read.reset();
    return version;
}

namespace {

// The "activity" and "manual" chunks overlapping the range, by start.
const std::vector<Figures>& counted_chunks(
    Store& store, std::shared_ptr<RangeFigures>& memory, std::int64_t from, std::int64_t to)
{
    std::int64_t version = data_version(store);
    std::int64_t own_changes = sqlite3_total_changes64(store.handle());
    if (memory && version >= 0 && memory->from == from && memory->to == to && memory->data_version == version
        && memory->own_changes == own_changes)
        return memory->chunks;
    if (!memory)
        memory = std::make_shared<RangeFigures>();
    *memory = RangeFigures { from, to, version, own_changes, {}, {}, {} };
    Statement& query = bind_range(store, from, to, range_figures_sql);
    while (query.step()) {
        std::string_view kind = query.column_text_view(3);
        if (!chunk_kind::is_work(kind))
            continue;
        memory->chunks.push_back({ query.column_int(0), query.column_int(1), query.column_int(2), !query.column_is_null(4) });
    }
    if (!query.succeeded())
        memory->data_version = -1;
    // Both listings come unsorted; in the order of the day listing.
    std::sort(memory->chunks.begin(), memory->chunks.end(),
        [](const Figures& a, const Figures& b) { return a.start != b.start ? a.start < b.start : a.id < b.id; });
    return memory->chunks;
}

std::int64_t duration(const Figures& chunk)
{
    return std::max<std::int64_t>(0, chunk.end - chunk.start);
}

}

void remember_range_figures(Store& store, std::int64_t from, std::int64_t to, const std::vector<TimeChunk>& listing)
{
    // Called inside the listing's read snapshot, so the version read now is the one the listing saw.
    std::int64_t version = data_version(store);
    if (version < 0)
        return;
    std::shared_ptr<RangeFigures>& memory = state_of(store).range_figures;
    const std::int64_t own_changes = sqlite3_total_changes64(store.handle());
    if (memory && memory->from == from && memory->to == to && memory->data_version == version
        && memory->own_changes == own_changes)
        return;
    if (!memory)
        memory = std::make_shared<RangeFigures>();
    memory->from = from;
    memory->to = to;
    memory->data_version = version;
    memory->own_changes = own_changes;
    memory->chunks.clear();
    memory->tracked.reset();
    memory->unfiled.reset();
    for (const TimeChunk& chunk : listing)
        if (is_work(chunk.kind))
            memory->chunks.push_back({ chunk.id, chunk.start, chunk.end, chunk.project_id.has_value() });
}

std::int64_t tracked_seconds(Store& store, std::int64_t from, std::int64_t to)
{
    std::shared_ptr<RangeFigures>& memory = state_of(store).range_figures;
    const std::vector<Figures>& chunks = counted_chunks(store, memory, from, to);
    if (memory->tracked)
        return *memory->tracked;
    std::int64_t total = 0;
    for (const Figures& chunk : chunks)
        total += duration(chunk);
    memory->tracked = total;
    return total;
}

std::int64_t unfiled_seconds(Store& store, std::int64_t from, std::int64_t to)
{
    std::shared_ptr<RangeFigures>& memory = state_of(store).range_figures;
    const std::vector<Figures>& chunks = counted_chunks(store, memory, from, to);
    if (memory->unfiled)
        return *memory->unfiled;
    std::int64_t total = 0;
    for (const Figures& chunk : chunks)
        if (!chunk.filed)
            total += duration(chunk);
    memory->unfiled = total;
    return total;
}

std::optional<std::pair<TimeChunk, std::int64_t>> longest_chunk(Store& store, std::int64_t from, std::int64_t to)
{
    std::optional<Figures> best;
    for (const Figures& chunk : counted_chunks(store, state_of(store).range_figures, from, to))
        if (!best || duration(chunk) >= duration(*best))
            best = chunk;
    if (!best)
        return std::nullopt;
    // Only the winner is read whole and decrypted.
    auto found = query_chunks(store, chunk_by_id_sql, { best->id });
    if (found.empty())
        return std::nullopt;
    TimeChunk chunk = std::move(found.front());
    std::int64_t seconds = std::max<std::int64_t>(0, chunk.end - chunk.start);
    return std::pair { std::move(chunk), seconds };
}

std::int64_t app_switches(Store& store, std::int64_t from, std::int64_t to)
{
    const auto& chunks = counted_chunks(store, state_of(store).range_figures, from, to);
    return chunks.empty() ? 0 : static_cast<std::int64_t>(chunks.size()) - 1;
}
