#include "db/search_internal.h"

#include "db/field_cipher.h"
#include "db/kept_texts.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace {
constexpr std::string_view rows_after_sql = "SELECT id,start_ts,kind,app,title FROM chunk WHERE id > ?1";
// Older than a (start, id) position, newest first, a batch at a time.
constexpr std::string_view older_rows_sql = "SELECT id,start_ts,kind,app,title FROM chunk\n"
                                            "WHERE kind IN ('activity','manual') AND (start_ts, id) < (?1, ?2)\n"
                                            "ORDER BY start_ts DESC, id DESC LIMIT ?3";
// After about two busy days without enough matches, the rest of history is read all at once.
constexpr std::int64_t largest_batch = 8'192;

using Key = SearchKey;
using Row = SearchCache::Row;

struct Read {
    Key key;
    std::string kind;
    std::uint64_t seal { 0 };
    std::string sealed_app;
    std::string sealed_title;
};

Read read_row(const Statement& query)
{
    Read row;
    row.key = { query.column_int(1), query.column_int(0) };
    row.kind = query.column_text(2);
    row.sealed_app = query.column_text(3);
    row.sealed_title = query.column_text(4);
    row.seal = ciphertext_seal(row.sealed_app, row.sealed_title);
    return row;
}

}

std::optional<std::vector<Key>> take_new_rows(Store& store, SearchCache& cache)
{
    if (!cache.started) {
        if (auto newest = read_newest_row(store))
            cache.note_highest(*newest);
        cache.started = true;
        return std::vector<Key> {};
    }
    if (!newest_row_intact(store, cache.highest))
        return std::nullopt;
    std::vector<Read> added;
    {
        Statement& query = store.prepared(rows_after_sql);
        query.bind(1, cache.highest.id);
        while (query.step())
            added.push_back(read_row(query));
        if (!query.succeeded())
            return std::nullopt;
    }
    std::vector<Key> joined;
    for (const Read& read : added) {
        cache.note_highest({ read.key.id, read.key.start, read.seal });
        if (!chunk_kind::is_work(read.kind) || !(cache.complete || (cache.floor && read.key >= *cache.floor)))
            continue;
        cache.put(cache.decrypt(store, read.key, read.seal, read.sealed_app, read.sealed_title));
        joined.push_back(read.key);
    }
    return joined;
}

bool read_older(Store& store, SearchCache& cache, std::size_t limit)
{
    if (cache.complete)
        return false;
    // So far back without enough matches, the rest is likely read to its start anyway.
    if (cache.next_batch >= largest_batch)
        return read_rest(store, cache, limit);
    Key below = cache.floor.value_or(Key { INT64_MAX, INT64_MAX });
    Statement& query = store.prepared(older_rows_sql);
    query.bind(1, below.start);
    query.bind(2, below.id);
    query.bind(3, cache.next_batch);
    // Read first and decrypted together, on several threads when the batch is large.
    std::vector<Key> keys;
    SealedTexts sealed;
    while (query.step()) {
        keys.push_back({ query.column_int(1), query.column_int(0) });
        sealed.add(query.column_text_view(3), query.column_text_view(4));
    }
    std::vector<SealedTexts::Opened> opened = sealed.open(store.field_decrypters(), OpenedTitles::Lowered);
    for (std::size_t i = 0; i < keys.size(); ++i)
        cache.rows.push_back(
            Row { keys[i], opened[i].seal, cache.app_number(std::move(opened[i].app)), cache.titles.add(opened[i].title) });
    if (!keys.empty())
        cache.floor = keys.back();
    const auto count = static_cast<std::int64_t>(keys.size());
    bool failed = !query.succeeded();
    if (!failed && count < cache.next_batch)
        cache.complete = true;
    cache.next_batch = std::min(cache.next_batch * 2, largest_batch);
    return count > 0 && !failed;
}
