#include "db/report_memory.h"

#include "base/parallel.h"
#include "db/chunk_ranges.h"
#include "db/edit_counter.h"
#include "db/filed_time.h"
#include "db/records.h"
#include "db/reports_internal.h"
#include "db/sql.h"
#include "db/store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <utility>
#include <vector>

namespace {

// How long before a reading a chunk must have ended to count as settled; the recorder extends only a
// chunk whose end it wrote within the last minute.
constexpr std::int64_t settle_seconds = 300;

constexpr std::string_view newest_id_sql = "SELECT MAX(id) FROM chunk";
// Read once per range through the bounded range read.
const std::string settled_sql = bounded_range_sql("id,start_ts,end_ts,kind,project_id,task_id");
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

// The settled sums of the App grouping over [sums.from, sums.to), in parts of at least part_seconds of end times.
void sum_settled_app_parts(
    Store& store, std::int64_t newest_id, std::int64_t settled_before, std::int64_t part_seconds, ReportSums& sums)
{
    constexpr std::int64_t long_chunk = 86'400;
    const std::int64_t from = sums.from;
    const std::int64_t to = sums.to;
    // The end times the parts cover: those the bounded range read takes through the index on end_ts, settled.
    const std::int64_t last_end = std::min(to < INT64_MAX - long_chunk ? to + long_chunk - 1 : INT64_MAX, settled_before - 1);
    std::int64_t span = 0;
    std::size_t parts = 1;
    if (last_end > from && !__builtin_sub_overflow(last_end, from, &span))
        parts = static_cast<std::size_t>(
            std::clamp<std::int64_t>(span / std::max<std::int64_t>(part_seconds, 1), 1, most_app_parts));
    auto part_bounds = [&](std::size_t part) {
        auto bound = [&](std::size_t at) {
            return at == parts ? last_end : from + span / static_cast<std::int64_t>(parts) * static_cast<std::int64_t>(at);
        };
        return std::pair { bound(part), bound(part + 1) };
    };
    auto sum_part = [&](Store& reader, std::size_t part, ReportSums& part_sums) {
        auto [low, high] = part_bounds(part);
        Statement& query = reader.prepared(settled_app_part_sql);
        query.bind(1, low);
        query.bind(2, high);
        query.bind(3, to);
        return sum_settled_apps(reader, query, newest_id, settled_before, part_sums);
    };

    std::mutex merging;
    std::vector<std::size_t> left_over;
    parallel_for(parts, 1, [&](std::size_t begin, std::size_t end) {
        // The calling thread reads with the window's connection; a helper that cannot open its own leaves its parts
        // to it.
        std::optional<Store> own;
        if (begin > 0) {
            if (auto opened = Store::open_in(store.folder()))
                own.emplace(std::move(*opened));
        }
        for (std::size_t part = begin; part < end; ++part) {
            ReportSums part_sums { sums.grouping, from, to };
            const bool read = begin == 0 ? sum_part(store, part, part_sums) : own && sum_part(*own, part, part_sums);
            std::lock_guard lock(merging);
            if (read)
                sums.merge(part_sums);
            else
                left_over.push_back(part);
        }
    });
    for (std::size_t part : left_over) {
        ReportSums part_sums { sums.grouping, from, to };
        if (sum_part(store, part, part_sums))
            sums.merge(part_sums);
    }
    (void)sum_settled_apps(store, bind_range(store, from, to, long_app_sql), newest_id, settled_before, sums);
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
    ReadSnapshot snapshot(store);
    return sums_at(store, now, from, to, static_cast<std::size_t>(grouping) % project_totals_slot).rows(store, rounding_minutes);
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

ReportSums ReportMemory::sums_at(Store& store, std::int64_t now, std::int64_t from, std::int64_t to, std::size_t slot)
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
            sum_settled_app_parts(store, state.newest_id, state.settled_before, m_part_seconds, *settled);
        } else {
            Statement& query = bind_range(store, from, to, slot == filed_time_slot ? settled_filed_sql : settled_sql);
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
