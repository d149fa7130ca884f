/*
 * Time figures for a range come from one listing of the overlapping chunks of kind activity or
 * manual, ordered by start and read without the encrypted texts. Each chunk counts its whole
 * length, clamped at zero, and not only the part inside the range. Only longest_chunk then reads
 * one full row, by id, for its winner.
 */
#include "db/store.h"

#include <algorithm>

namespace {

// The range listing without the texts: the figures need no decryption.
constexpr std::string_view range_figures_sql = "SELECT id,start_ts,end_ts,kind,project_id FROM chunk\n"
                                               "WHERE end_ts > ?1 AND start_ts < ?2 ORDER BY start_ts";
constexpr std::string_view chunk_by_id_sql = "SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk WHERE id=?1";

// filed is true when project_id is not NULL, and id lets longest_chunk read the row again.
struct Figures {
    std::int64_t id { 0 };
    std::int64_t start { 0 };
    std::int64_t end { 0 };
    bool filed { false };
};

// The "activity" and "manual" chunks overlapping the range, by start.
std::vector<Figures> counted_chunks(Store& store, std::int64_t from, std::int64_t to)
{
    std::vector<Figures> chunks;
    Statement& query = store.prepared(range_figures_sql);
    // Overlap is strict: a chunk ending exactly at from or starting exactly at to is left out.
    query.bind(1, from);
    query.bind(2, to);
    while (query.step()) {
        std::string_view kind = query.column_text_view(3);
        // The kind is filtered here rather than in SQL, so rows of other kinds are read and
        // skipped.
        if (kind != chunk_kind::activity && kind != chunk_kind::manual)
            continue;
        chunks.push_back({ query.column_int(0), query.column_int(1), query.column_int(2), !query.column_is_null(4) });
    }
    return chunks;
}

// A chunk whose end lies before its start counts 0 seconds.
std::int64_t duration(const Figures& chunk) { return std::max<std::int64_t>(0, chunk.end - chunk.start); }

}

std::int64_t Store::tracked_seconds(std::int64_t from, std::int64_t to)
{
    std::int64_t total = 0;
    for (const Figures& chunk : counted_chunks(*this, from, to))
        total += duration(chunk);
    return total;
}

std::int64_t Store::unfiled_seconds(std::int64_t from, std::int64_t to)
{
    std::int64_t total = 0;
    for (const Figures& chunk : counted_chunks(*this, from, to))
        if (!chunk.filed)
            total += duration(chunk);
    return total;
}

std::optional<std::pair<TimeChunk, std::int64_t>> Store::longest_chunk(std::int64_t from, std::int64_t to)
{
    std::optional<Figures> best;
    for (const Figures& chunk : counted_chunks(*this, from, to))
        if (!best || duration(chunk) >= duration(*best))
            best = chunk;
    if (!best)
        return std::nullopt;
    // Only the winner is read whole and decrypted.
    auto found = query_chunks(chunk_by_id_sql, { best->id });
    // Empty when the id no longer matches a row, as when it was deleted between the two queries.
    if (found.empty())
        return std::nullopt;
    TimeChunk chunk = std::move(found.front());
    std::int64_t seconds = std::max<std::int64_t>(0, chunk.end - chunk.start);
    return std::pair { std::move(chunk), seconds };
}

std::int64_t Store::app_switches(std::int64_t from, std::int64_t to)
{
    auto chunks = counted_chunks(*this, from, to);
    // Each boundary between consecutive counted chunks is one switch, whatever their apps. For
    // example, 4 chunks give 3 and no chunks give 0.
    return chunks.empty() ? 0 : static_cast<std::int64_t>(chunks.size()) - 1;
}
