#include "db/report_memory.h"

#include "db/chunk_ranges.h"
#include "db/chunk_ranges_internal.h"
#include "db/edit_counter.h"
#include "db/filed_time.h"
#include "db/range_parts.h"
#include "db/records.h"
#include "db/reports_internal.h"
#include "db/snapshot_helpers.h"
#include "db/sql.h"
#include "db/store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <sqlite3.h>
#include <thread>
#include <utility>
#include <vector>

namespace {

// How long before a reading a chunk must have ended to count as settled; the recorder extends only a
// chunk whose end it wrote within the last minute.
constexpr std::int64_t settle_seconds = 300;

constexpr std::string_view newest_id_sql = "SELECT MAX(id) FROM chunk";
// The filed time reads only the filed chunks, through their own index.
const std::string settled_filed_sql = filed_range_sql("id,start_ts,end_ts,kind,project_id,task_id");
// The unsettled chunks of a range: those ending since the reading, and those added after it.
constexpr std::string_view ended_since_sql
    = "SELECT id,start_ts,end_ts,kind,project_id,task_id,app FROM chunk\n"
      "WHERE end_ts >= ?3 AND end_ts > ?1 AND +start_ts < ?2 AND open IS NULL\n"
      "UNION ALL SELECT id,start_ts,end_ts,kind,project_id,task_id,app FROM chunk INDEXED BY chunk_open\n"
      "WHERE open IS NOT NULL AND end_ts >= ?3 AND end_ts > ?1 AND start_ts < ?2";
constexpr std::string_view added_since_sql = "SELECT id,start_ts,end_ts,kind,project_id,task_id,app FROM chunk\n"
                                             "WHERE id > ?3 AND +end_ts < ?4 AND +end_ts > ?1 AND +start_ts < ?2";

// The App grouping reads each row's app from the table and decrypts it, the bulk of a long range's first reading.
// Its range is split by end time into parts read together, each on a thread with a connection of its own; the
// settled rows they read change only through the window's own connection, which waits for them meanwhile. The
// chunks ending within a part, of the kinds that count so that no other row is looked up; the long ones ending a
// day or more after the range come separately. The recorder may close open chunks between two parts' reads, so
// each part takes its end times whether open or closed: every row is in exactly one part.
constexpr std::string_view settled_app_part_sql
    = "SELECT id,start_ts,end_ts,kind,app FROM chunk\n"
      "WHERE end_ts > ?1 AND end_ts <= ?2 AND +start_ts < ?3 AND kind IN ('activity','manual') AND open IS NULL\n"
      "UNION ALL SELECT id,start_ts,end_ts,kind,app FROM chunk INDEXED BY chunk_open\n"
      "WHERE open IS NOT NULL AND end_ts > ?1 AND end_ts <= ?2 AND start_ts < ?3 AND kind IN ('activity','manual')";
constexpr std::string_view long_app_sql = "SELECT id,start_ts,end_ts,kind,app FROM chunk INDEXED BY chunk_length\n"
                                          "WHERE end_ts - start_ts > 86400 AND open IS NULL AND end_ts >= ?3 AND start_ts < ?2\n"
                                          "UNION ALL SELECT id,start_ts,end_ts,kind,app FROM chunk INDEXED BY chunk_open\n"
                                          "WHERE open IS NOT NULL AND end_ts >= ?3 AND start_ts < ?2";
constexpr std::size_t most_app_parts = 8;

// Adds the settled rows of a query giving "id,start_ts,end_ts,kind,app"; false when the query failed.
bool sum_settled_apps(Store& store, Statement& query, std::int64_t newest_id, std::int64_t settled_before, ReportSums& sums)
{
    while (query.step()) {
        const std::int64_t id = query.column_int(0);
        const std::int64_t start = query.column_int(1);
        const std::int64_t end = query.column_int(2);
        const std::string_view kind = query.column_text_view(3);
        if (id <= newest_id && end < settled_before && chunk_kind::is_work(kind)
            && std::min(end, sums.to) - std::max(start, sums.from) >= 1)
            sums.add_app(kind, start, end, store.decrypt_field(query.column_text_view(4)));
    }
    const bool read = query.succeeded();
    query.reset();
    return read;
}

// The end times the App grouping's parts cover: those the bounded range read takes through the index on end_ts,
// settled; and how many parts of at least part_seconds they are read in.
struct AppParts {
    std::int64_t last_end { 0 };
    std::size_t count { 1 };
};

AppParts app_parts(std::int64_t from, std::int64_t to, std::int64_t settled_before, std::int64_t part_seconds)
{
    constexpr std::int64_t long_chunk = 86'400;
    AppParts parts;
    parts.last_end = std::min(to < INT64_MAX - long_chunk ? to + long_chunk - 1 : INT64_MAX, settled_before - 1);
    std::int64_t span = 0;
    if (parts.last_end > from && !__builtin_sub_overflow(parts.last_end, from, &span))
        parts.count = static_cast<std::size_t>(
            std::clamp<std::int64_t>(span / std::max<std::int64_t>(part_seconds, 1), 1, most_app_parts));
    return parts;
}

// The snapshot helpers that read a range's App parts beside the caller, one fewer than the connections reading;
// none when one connection reads them all.
std::size_t app_helper_count(std::size_t parts)
{
    return std::min<std::size_t>(parts, std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, most_app_parts)) - 1;
}

// The settled sums of the App grouping over [sums.from, sums.to), in parts of at least part_seconds of end times,
// read on the helpers as well when they share this connection's snapshot.
void sum_settled_app_parts(Store& store, SnapshotHelpers* helpers, std::int64_t newest_id, std::int64_t settled_before,
    std::int64_t part_seconds, ReportSums& sums)
{
    const std::int64_t from = sums.from;
    const std::int64_t to = sums.to;
    const AppParts split = app_parts(from, to, settled_before, part_seconds);
    const std::vector<std::int64_t> bounds = split_range(from, split.last_end, split.count);
    // Part k holds the rows ending in (bounds[k], bounds[k + 1]]; the last part the long ones ending after them.
    auto sum_part = [&](Store& reader, std::size_t, std::size_t part, std::optional<ReportSums>& part_sums) {
        part_sums.emplace(sums.grouping, from, to);
        if (part + 1 == bounds.size())
            return sum_settled_apps(reader, bind_range(reader, from, to, long_app_sql), newest_id, settled_before, *part_sums);
        Statement& query = reader.prepared(settled_app_part_sql);
        query.bind(1, bounds[part]);
        query.bind(2, bounds[part + 1]);
        query.bind(3, to);
        return sum_settled_apps(reader, query, newest_id, settled_before, *part_sums);
    };
    PartsRead<std::optional<ReportSums>> parts = read_in_parts<std::optional<ReportSums>>(store, helpers, bounds.size(), sum_part);
    // A helper's read that failed leaves nothing out: this connection reads every part again alone.
    if (!parts.read && part_readers(helpers) > 1)
        parts = read_in_parts<std::optional<ReportSums>>(store, nullptr, bounds.size(), sum_part);
    for (const std::optional<ReportSums>& part_sums : parts.parts)
        if (part_sums)
            sums.merge(*part_sums);
}
}

struct ReportMemoryState {
    std::int64_t from { 0 };
    std::int64_t to { 0 };
    std::int64_t own_changes { -1 };
    // Edits of any connection, counted in the file.
    std::optional<std::int64_t> edits;
    std::int64_t newest_id { 0 };
    std::int64_t settled_before { 0 };
    // Per grouping, for the project totals and for the filed time, once read.
    std::array<std::optional<ReportSums>, 6> settled;
};

ReportMemory::ReportMemory(std::int64_t part_seconds)
    : m_state(std::make_unique<ReportMemoryState>()), m_part_seconds(part_seconds)
{
}
ReportMemory::~ReportMemory() = default;
ReportMemory::ReportMemory(ReportMemory&&) noexcept = default;
ReportMemory& ReportMemory::operator=(ReportMemory&&) noexcept = default;

namespace {

std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Slots of the kept sums: the four groupings, then the project totals and the filed time.
constexpr std::size_t project_totals_slot = 4;
constexpr std::size_t filed_time_slot = 5;

}

std::vector<ReportRow> ReportMemory::rows(
    Store& store, std::int64_t from, std::int64_t to, ReportGrouping grouping, std::int64_t rounding_minutes)
{
    return rows_at(store, now_seconds(), from, to, grouping, rounding_minutes);
}

std::vector<ReportRow> ReportMemory::rows_at(
    Store& store, std::int64_t now, std::int64_t from, std::int64_t to, ReportGrouping grouping, std::int64_t rounding_minutes)
{
    const auto slot = static_cast<std::size_t>(grouping) % project_totals_slot;
    // The App grouping's first reading of a range goes in parts on helper connections, which take their snapshots
    // before this one's. Whether it is the first is told without reading the file: after an edit counted by another
    // connection, this one reads the parts alone.
    std::optional<SnapshotHelpers> helpers;
    const ReportMemoryState& state = *m_state;
    const bool kept = state.from == from && state.to == to
        && state.own_changes == sqlite3_total_changes64(store.handle());
    if (grouping == ReportGrouping::App && !(kept && state.settled[slot]) && sqlite3_get_autocommit(store.handle()) != 0) {
        const bool any_settled
            = kept && std::any_of(state.settled.begin(), state.settled.end(), [](const auto& sums) { return sums.has_value(); });
        const std::int64_t settled_before = any_settled ? state.settled_before : now - settle_seconds;
        if (const std::size_t count = app_helper_count(app_parts(from, to, settled_before, m_part_seconds).count))
            helpers.emplace(store, count);
    }
    ReadSnapshot snapshot(store);
    if (helpers)
        helpers->pin(store);
    return sums_at(store, now, from, to, slot, helpers ? &*helpers : nullptr).rows(store, rounding_minutes);
}

std::vector<ProjectTotal> ReportMemory::project_totals(Store& store, std::int64_t from, std::int64_t to)
{
    return project_totals_at(store, now_seconds(), from, to);
}

std::vector<ProjectTotal> ReportMemory::project_totals_at(Store& store, std::int64_t now, std::int64_t from, std::int64_t to)
{
    ReadSnapshot snapshot(store);
    return sums_at(store, now, from, to, project_totals_slot).project_totals(store);
}

std::vector<FiledTimeRow> ReportMemory::filed_time(Store& store, std::int64_t from, std::int64_t to)
{
    return filed_time_at(store, now_seconds(), from, to);
}

std::vector<FiledTimeRow> ReportMemory::filed_time_at(Store& store, std::int64_t now, std::int64_t from, std::int64_t to)
{
    ReadSnapshot snapshot(store);
    // The Task grouping's sums are filed time by ids, unfiled time under no project, which names leave out.
    return named_filed_time(store, sums_at(store, now, from, to, filed_time_slot).by_ids);
}

ReportSums ReportMemory::sums_at(
    Store& store, std::int64_t now, std::int64_t from, std::int64_t to, std::size_t slot, SnapshotHelpers* helpers)
{
    ReportMemoryState& state = *m_state;
    const std::int64_t own_changes = sqlite3_total_changes64(store.handle());
    std::optional<std::int64_t> edits = state.edits;
    const bool edited = chunk_edits_since(store, edits);
    if (state.from != from || state.to != to || state.own_changes != own_changes || edited)
        state = ReportMemoryState { from, to, own_changes, edits, 0, 0, {} };

    const bool activity_only = slot == project_totals_slot;
    const ReportGrouping grouping = activity_only ? ReportGrouping::Project
        : slot == filed_time_slot                 ? ReportGrouping::Task
                                                  : static_cast<ReportGrouping>(slot);
    std::optional<ReportSums>& settled = state.settled[slot];
    if (!settled) {
        if (std::none_of(state.settled.begin(), state.settled.end(), [](const auto& kept) { return kept.has_value(); })) {
            Statement& newest = store.prepared(newest_id_sql);
            state.newest_id = newest.step() ? newest.column_optional_int(0).value_or(0) : 0;
            newest.reset();
            state.settled_before = now - settle_seconds;
        }
        settled.emplace(ReportSums { grouping, from, to, activity_only });
        auto is_settled = [&](std::int64_t id, std::int64_t end) { return id <= state.newest_id && end < state.settled_before; };
        if (grouping == ReportGrouping::App) {
            sum_settled_app_parts(store, helpers, state.newest_id, state.settled_before, m_part_seconds, *settled);
        } else {
            Statement& query = bind_range(store, from, to, slot == filed_time_slot ? settled_filed_sql : chunks_in_range_sql);
            while (query.step()) {
                if (is_settled(query.column_int(0), query.column_int(2)))
                    settled->add(query.column_text_view(3), query.column_int(1), query.column_int(2),
                        query.column_optional_int(4), query.column_optional_int(5));
            }
        }
    }

    ReportSums sums = *settled;
    for (std::string_view sql : { ended_since_sql, added_since_sql }) {
        Statement& query = store.prepared(sql);
        query.bind(1, from);
        query.bind(2, to);
        if (sql == ended_since_sql) {
            query.bind(3, state.settled_before);
        } else {
            query.bind(3, state.newest_id);
            query.bind(4, state.settled_before);
        }
        while (query.step()) {
            if (grouping == ReportGrouping::App)
                sums.add_app(query.column_text_view(3), query.column_int(1), query.column_int(2),
                    store.decrypt_field(query.column_text_view(6)));
            else
                sums.add(query.column_text_view(3), query.column_int(1), query.column_int(2), query.column_optional_int(4),
                    query.column_optional_int(5));
        }
    }
    return sums;
}
