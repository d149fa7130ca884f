#include "db/chunk_ranges.h"

#include "base/text.h"
#include "base/unicode.h"
#include "db/chunk_ranges_internal.h"
#include "db/field_cipher.h"
#include "db/kept_texts.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <expected>
#include <iterator>
#include <thread>
#include <utility>

std::string long_and_open_range_sql(std::string_view columns)
{
    return format_text("SELECT {} FROM chunk INDEXED BY chunk_length\n"
                       "WHERE end_ts - start_ts > 86400 AND open IS NULL AND end_ts >= ?3 AND start_ts < ?2\n"
                       "UNION ALL\n"
                       "SELECT {} FROM chunk INDEXED BY chunk_open WHERE open IS NOT NULL AND end_ts > ?1 AND start_ts < ?2",
        columns, columns);
}

const std::string chunks_in_range_sql = bounded_range_sql("id,start_ts,end_ts,kind,project_id,task_id");

std::optional<TimeChunk> read_chunk_row(const Store& store, const Statement& row)
{
    std::expected<ChunkKind, std::string> kind = chunk_kind_from_text(row.column_text_view(5));
    if (!kind)
        return std::nullopt;
    TimeChunk chunk;
    chunk.id = row.column_int(0);
    chunk.start = row.column_int(1);
    chunk.end = row.column_int(2);
    chunk.app = store.decrypt_field(row.column_text_view(3));
    chunk.title = store.decrypt_field(row.column_text_view(4));
    chunk.kind = *kind;
    chunk.project_id = row.column_optional_int(6);
    chunk.task_id = row.column_optional_int(7);
    return chunk;
}

namespace {
// The columns hold what a chunk row holds: integers, texts of UTF-8 and a known kind, optional integers. A row
// damaged otherwise is left out instead of read as zeros.
bool row_is_readable(const Statement& row)
{
    if (!chunk_kind_from_text(row.column_text_view(5)))
        return false;
    for (int column : { 0, 1, 2 })
        if (row.column_type(column) != SQLITE_INTEGER)
            return false;
    for (int column : { 3, 4, 5 })
        if (row.column_type(column) != SQLITE_TEXT || !is_valid_utf8(row.column_text_view(column)))
            return false;
    for (int column : { 6, 7 })
        if (row.column_type(column) != SQLITE_INTEGER && row.column_type(column) != SQLITE_NULL)
            return false;
    return true;
}
}

std::vector<TimeChunk> query_chunks(Store& store, std::string_view sql, const SqlParams& params)
{
    std::vector<TimeChunk> chunks;
    Statement& query = store.prepared(sql);
    if (!query.bind_all(params))
        return chunks;
    while (query.step()) {
        if (!row_is_readable(query))
            continue;
        TimeChunk& chunk = chunks.emplace_back();
        chunk.id = query.column_int(0);
        chunk.start = query.column_int(1);
        chunk.end = query.column_int(2);
        const KeptTexts::Texts& texts
            = state_of(store).kept.texts_of(store, chunk.id, query.column_text_view(3), query.column_text_view(4));
        chunk.app = texts.app;
        chunk.title = texts.title;
        chunk.kind = *chunk_kind_from_text(query.column_text_view(5));
        chunk.project_id = query.column_optional_int(6);
        chunk.task_id = query.column_optional_int(7);
    }
    return chunks;
}

bool range_is_recent(Store& store, std::int64_t from)
{
    auto read_bound = [&](std::string_view sql) -> std::optional<std::int64_t> {
        Statement& read = store.prepared(sql);
        std::optional<std::int64_t> value;
        if (read.step())
            value = read.column_optional_int(0);
        read.reset();
        return value;
    };
    auto first = read_bound(first_start_sql);
    auto last = read_bound(last_end_sql);
    if (!first || !last)
        return true;
    // Whichever index leaves fewer rows to walk: those ending after from, or those starting before to.
    return from >= *first + (*last - *first) / 2;
}

// A chunk that overlaps [from, to) and ends a day or more after to started before to, so it is longer than a
// day: such chunks are rare, and the second part finds them alone. The open chunks are in neither index.
std::string bounded_range_sql(std::string_view columns)
{
    // The partial indexes' conditions are written out: only then may they be used.
    return format_text("SELECT {} FROM chunk WHERE end_ts > ?1 AND end_ts < ?3 AND +start_ts < ?2 AND open IS NULL\n"
                       "UNION ALL\n{}",
        columns, long_and_open_range_sql(columns));
}

Statement& bind_range(Store& store, std::int64_t from, std::int64_t to, std::string_view bounded_sql)
{
    constexpr std::int64_t long_chunk = 86'400;
    Statement* query = &store.prepared(bounded_sql);
    if (!query->succeeded()) {
        // A file without the indexes cannot take the hints; without them the rows are the same.
        std::string plain(bounded_sql);
        for (std::string_view hint : { " INDEXED BY chunk_length", " INDEXED BY chunk_open" })
            for (auto found = plain.find(hint); found != std::string::npos; found = plain.find(hint))
                plain.erase(found, hint.size());
        query = &store.prepared(plain);
    }
    query->bind(1, from);
    query->bind(2, to);
    query->bind(3, to < INT64_MAX - long_chunk ? to + long_chunk : INT64_MAX);
    return *query;
}

std::vector<bool> read_sealed_texts(Store& store, const std::vector<std::int64_t>& ids, SealedTexts& sealed)
{
    std::vector<bool> found(ids.size());
    std::size_t added = 0;
    visit_texts(store, ids, [&](std::size_t at, std::string_view app, std::string_view title) {
        for (; added < at; ++added)
            sealed.add("", "");
        found[at] = true;
        sealed.add(app, title);
        ++added;
    });
    for (; added < ids.size(); ++added)
        sealed.add("", "");
    return found;
}

bool visit_range(Store& store, std::int64_t from, std::int64_t to, const std::function<void(const ListedChunk&)>& visit)
{
    ReadSnapshot snapshot(store);
    state_of(store).kept.trust(store);
    Statement& query = bind_range(store, from, to, chunks_in_range_sql);
    // Rows not seen before wait until their texts are read and decrypted all together.
    struct Unseen {
        std::int64_t id;
        std::int64_t start;
        std::int64_t end;
        std::string kind;
        std::optional<std::int64_t> project_id;
        std::optional<std::int64_t> task_id;
    };
    std::vector<Unseen> unseen;
    while (query.step()) {
        const std::int64_t id = query.column_int(0);
        auto found = state_of(store).kept.chunks.find(id);
        if (found != state_of(store).kept.chunks.end() && found->second.trusted)
            visit(ListedChunk { id, query.column_int(1), query.column_int(2), query.column_text_view(3),
                query.column_optional_int(4), query.column_optional_int(5), found->second.app, found->second.title });
        else
            unseen.push_back({ id, query.column_int(1), query.column_int(2), query.column_text(3), query.column_optional_int(4),
                query.column_optional_int(5) });
    }
    if (unseen.empty())
        return query.succeeded();

    // Their ciphertexts, read in id order, then decrypted together; opened[j] belongs to unseen[order[j]].
    std::vector<std::size_t> order(unseen.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (!std::is_sorted(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return unseen[a].id < unseen[b].id; }))
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return unseen[a].id < unseen[b].id; });
    std::vector<std::int64_t> ids(order.size());
    for (std::size_t j = 0; j < order.size(); ++j)
        ids[j] = unseen[order[j]].id;
    SealedTexts sealed(unseen.size());
    std::vector<bool> found = read_sealed_texts(store, ids, sealed);
    std::vector<SealedTexts::Opened> opened = sealed.open(store.field_decrypters(), OpenedTitles::AsWritten);
    // Kept when they fit; a range too large to keep is decrypted again each time.
    auto& kept = state_of(store).kept.chunks;
    const bool keep = unseen.size() <= most_kept_texts;
    if (keep && kept.size() + unseen.size() > most_kept_texts)
        kept.clear();
    if (keep)
        kept.reserve(kept.size() + unseen.size());
    for (std::size_t j = 0; j < order.size(); ++j) {
        const std::size_t i = order[j];
        const std::string* app = &opened[j].app;
        const std::string* title = &opened[j].title;
        if (keep && found[j]) {
            const KeptTexts::Texts& texts
                = kept.insert_or_assign(unseen[i].id,
                          KeptTexts::Texts { opened[j].seal, true, std::move(opened[j].app), std::move(opened[j].title) })
                      .first->second;
            app = &texts.app;
            title = &texts.title;
        }
        const Unseen& row = unseen[i];
        visit(ListedChunk { row.id, row.start, row.end, row.kind, row.project_id, row.task_id, *app, *title });
    }
    return query.succeeded();
}

namespace {
// The range read afresh (the kept texts aside), by start; false when the read failed.
bool list_range(Store& store, std::int64_t from, std::int64_t to, std::vector<TimeChunk>& into)
{
    const bool listed = visit_range(store, from, to, [&](const ListedChunk& row) {
        if (std::expected<ChunkKind, std::string> kind = chunk_kind_from_text(row.kind))
            into.push_back(TimeChunk {
                row.id, row.start, row.end, std::string(row.app), std::string(row.title), *kind, row.project_id, row.task_id });
    });
    // Rows mostly come in order already.
    if (!std::is_sorted(into.begin(), into.end(), by_start))
        std::sort(into.begin(), into.end(), by_start);
    return listed;
}
}

std::vector<TimeChunk> chunks_in_range(Store& store, std::int64_t from, std::int64_t to)
{
    std::vector<TimeChunk> chunks;
    list_range(store, from, to, chunks);
    return chunks;
}
