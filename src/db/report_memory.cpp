#include "db/report_memory.h"

#include "base/parallel.h"
#include "db/chunk_ranges.h"
#include "db/field_cipher.h"
#include "db/records.h"
#include "db/reports_internal.h"
#include "db/sql.h"
#include "db/store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <sqlite3.h>

namespace {

// How long before a reading a chunk must have ended to count as settled; the recorder extends only a
// chunk whose end it wrote within the last minute.
constexpr std::int64_t settle_seconds = 300;

constexpr std::string_view newest_id_sql = "SELECT MAX(id) FROM chunk";
// Read once per range through the bounded range read.
const std::string settled_sql = bounded_range_sql("id,start_ts,end_ts,kind,project_id,task_id");
const std::string settled_app_sql = bounded_range_sql("id,start_ts,end_ts,kind,app");
// The unsettled chunks of a range: those ending since the reading, and those added after it.
constexpr std::string_view ended_since_sql = "SELECT id,start_ts,end_ts,kind,project_id,task_id,app FROM chunk\n"
                                             "WHERE end_ts >= ?3 AND end_ts > ?1 AND +start_ts < ?2";
constexpr std::string_view added_since_sql = "SELECT id,start_ts,end_ts,kind,project_id,task_id,app FROM chunk\n"
                                             "WHERE id > ?3 AND +end_ts < ?4 AND +end_ts > ?1 AND +start_ts < ?2";

// Apps are decrypted in batches on several threads; a batch bounds the ciphertexts held at once.
constexpr std::size_t app_batch = 65'536;

struct SealedApp {
    std::int64_t start;
    std::int64_t end;
    std::size_t at;
    std::size_t size;
};

void sum_sealed_apps(const Store& store, const std::string& texts, const std::vector<SealedApp>& batch, ReportSums& sums)
{
    std::mutex merging;
    parallel_for(batch.size(), 2048, [&](std::size_t begin, std::size_t end) {
        FieldDecrypter decrypter = store.field_decrypter();
        ReportSums part { sums.grouping, sums.from, sums.to };
        for (std::size_t i = begin; i < end; ++i)
            part.add_app(chunk_kind::activity, batch[i].start, batch[i].end,
                decrypter.decrypt(std::string_view(texts).substr(batch[i].at, batch[i].size)));
        std::lock_guard lock(merging);
        sums.merge(part);
    });
}

}

struct ReportMemoryState {
    std::int64_t from { 0 };
    std::int64_t to { 0 };
    std::int64_t own_changes { -1 };
    std::int64_t newest_id { 0 };
    std::int64_t settled_before { 0 };
    // Per grouping and for the project totals, once read.
    std::array<std::optional<ReportSums>, 5> settled;
};

ReportMemory::ReportMemory() : m_state(std::make_unique<ReportMemoryState>()) { }
ReportMemory::~ReportMemory() = default;
ReportMemory::ReportMemory(ReportMemory&&) noexcept = default;
ReportMemory& ReportMemory::operator=(ReportMemory&&) noexcept = default;

namespace {

std::int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Slots of the kept sums: the four groupings, then the project totals.
constexpr std::size_t project_totals_slot = 4;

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

ReportSums ReportMemory::sums_at(Store& store, std::int64_t now, std::int64_t from, std::int64_t to, std::size_t slot)
{
    ReportMemoryState& state = *m_state;
    const std::int64_t own_changes = sqlite3_total_changes64(store.handle());
    if (state.from != from || state.to != to || state.own_changes != own_changes)
        state = ReportMemoryState { from, to, own_changes, 0, 0, {} };

    const bool activity_only = slot == project_totals_slot;
    const ReportGrouping grouping = activity_only ? ReportGrouping::Project : static_cast<ReportGrouping>(slot);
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
            Statement& query = bind_range(store, from, to, settled_app_sql);
            std::string texts;
            std::vector<SealedApp> batch;
            while (query.step()) {
                const std::int64_t id = query.column_int(0);
                const std::int64_t start = query.column_int(1);
                const std::int64_t end = query.column_int(2);
                if (!is_settled(id, end) || !chunk_kind::is_work(query.column_text_view(3))
                    || std::min(end, to) - std::max(start, from) < 1)
                    continue;
                const std::string_view app = query.column_text_view(4);
                batch.push_back({ start, end, texts.size(), app.size() });
                texts.append(app);
                if (batch.size() == app_batch) {
                    sum_sealed_apps(store, texts, batch, *settled);
                    batch.clear();
                    texts.clear();
                }
            }
            sum_sealed_apps(store, texts, batch, *settled);
        } else {
            Statement& query = bind_range(store, from, to, settled_sql);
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
