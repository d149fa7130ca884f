#include "db/store.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

// The search reads history newest first and keeps, while its text is not blank, the lower-cased app
// and title of every captured and hand-added chunk it has decrypted, so that a frame with the same
// text costs a few small queries instead of decrypting all history again.
//
// What is kept is checked against the database on every call: the texts of a chunk never change
// after it is written (start, kind, app and title; only its end, project and task move), so new rows
// are those above the highest id seen. A kept row is matched to its stored ciphertexts before it is
// returned.

namespace {
constexpr std::string_view chunk_by_id_sql = "SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk WHERE id=?1";
constexpr std::string_view all_rows_sql = "SELECT id,start_ts,kind,app,title FROM chunk";
constexpr std::string_view rows_after_sql = "SELECT id,start_ts,kind,app,title FROM chunk WHERE id > ?1";
constexpr std::string_view row_by_id_sql = "SELECT id,start_ts,kind,app,title FROM chunk WHERE id=?1";

// Newest first: by start, then by id.
struct Key {
    std::int64_t start { 0 };
    std::int64_t id { 0 };
    auto operator<=>(const Key&) const = default;
};

std::uint64_t seal_of(std::string_view app, std::string_view title)
{
    std::size_t a = std::hash<std::string_view> {}(app);
    std::size_t t = std::hash<std::string_view> {}(title);
    return static_cast<std::uint64_t>(a) * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(t);
}

bool searchable(std::string_view kind) { return kind == chunk_kind::activity || kind == chunk_kind::manual; }

}

struct SearchCache {
    struct Row {
        Key key;
        std::uint64_t seal { 0 };
        std::string title;   // lower-cased
        std::string app;     // lower-cased
    };
    // Ascending by key, so that new chunks usually append; searched from the back.
    std::vector<Row> rows;
    std::int64_t highest_id { 0 };
    Key highest_key;
    std::uint64_t highest_seal { 0 };
    std::string highest_kind;
    bool built { false };

    // The last search: rows newer than or at `scanned_to` have been looked at; `hits` are the matches
    // among them, newest first.
    std::string query;
    std::optional<Key> scanned_to;
    std::vector<Key> hits;

    bool matches(const Row& row) const
    {
        return row.title.find(query) != std::string::npos || row.app.find(query) != std::string::npos;
    }
};

namespace {

using Row = SearchCache::Row;

struct Read {
    std::int64_t id;
    Key key;
    std::string kind;
    std::uint64_t seal;
    std::string sealed_app;
    std::string sealed_title;
};

Read read_row(const Statement& query)
{
    Read row;
    row.id = query.column_int(0);
    row.key = { query.column_int(1), row.id };
    row.kind = query.column_text(2);
    row.sealed_app = query.column_text(3);
    row.sealed_title = query.column_text(4);
    row.seal = seal_of(row.sealed_app, row.sealed_title);
    return row;
}

Row decrypt_row(Store& store, const Read& read)
{
    return { read.key, read.seal, lower_text(store.decrypt_field(read.sealed_title)), lower_text(store.decrypt_field(read.sealed_app)) };
}

void note_highest(SearchCache& cache, const Read& row)
{
    if (row.id > cache.highest_id) {
        cache.highest_id = row.id;
        cache.highest_key = row.key;
        cache.highest_seal = row.seal;
        cache.highest_kind = row.kind;
    }
}

// Reads every row again; texts already decrypted under the same ciphertexts are kept.
void rebuild(Store& store, SearchCache& cache)
{
    std::unordered_map<std::int64_t, Row> known;
    known.reserve(cache.rows.size());
    for (Row& row : cache.rows)
        known.emplace(row.key.id, std::move(row));
    cache.rows.clear();
    cache.highest_id = 0;
    Statement& query = store.prepared(all_rows_sql);
    while (query.step()) {
        Read read = read_row(query);
        note_highest(cache, read);
        if (!searchable(read.kind))
            continue;
        auto found = known.find(read.id);
        if (found != known.end() && found->second.seal == read.seal && found->second.key == read.key)
            cache.rows.push_back(std::move(found->second));
        else
            cache.rows.push_back(decrypt_row(store, read));
    }
    std::sort(cache.rows.begin(), cache.rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
    cache.built = true;
    cache.scanned_to.reset();
    cache.hits.clear();
}

// Brings the kept rows up to date. Returns the keys of rows added since the last call, or nothing when
// everything was read again.
std::optional<std::vector<Key>> refresh(Store& store, SearchCache& cache)
{
    if (!cache.built) {
        rebuild(store, cache);
        return std::nullopt;
    }
    // A new row takes the highest id plus one, so while the highest row seen is still there, every row
    // written since has a higher id. Rows deleted meanwhile need no check here: kept rows are matched
    // to the file before they are returned.
    bool highest_intact = cache.highest_id == 0;
    if (!highest_intact) {
        Statement& query = store.prepared(row_by_id_sql);
        query.bind(1, cache.highest_id);
        if (query.step()) {
            Read read = read_row(query);
            highest_intact = read.key == cache.highest_key && read.seal == cache.highest_seal && read.kind == cache.highest_kind;
        }
        query.reset();
    }
    if (!highest_intact) {
        rebuild(store, cache);
        return std::nullopt;
    }
    std::vector<Read> added;
    {
        Statement& query = store.prepared(rows_after_sql);
        query.bind(1, cache.highest_id);
        while (query.step())
            added.push_back(read_row(query));
        if (!query.succeeded()) {
            rebuild(store, cache);
            return std::nullopt;
        }
    }
    std::vector<Key> keys;
    for (const Read& read : added) {
        note_highest(cache, read);
        if (!searchable(read.kind))
            continue;
        Row row = decrypt_row(store, read);
        keys.push_back(row.key);
        auto at = std::upper_bound(cache.rows.begin(), cache.rows.end(), row.key, [](const Key& key, const Row& r) { return key < r.key; });
        cache.rows.insert(at, std::move(row));
    }
    return keys;
}

const Row* find_row(const SearchCache& cache, const Key& key)
{
    auto at = std::lower_bound(cache.rows.begin(), cache.rows.end(), key, [](const Row& r, const Key& k) { return r.key < k; });
    return at != cache.rows.end() && at->key == key ? &*at : nullptr;
}

// Scans older rows until the hits reach the limit or history ends.
void extend_hits(SearchCache& cache, std::size_t limit)
{
    auto end = cache.scanned_to
        ? std::lower_bound(cache.rows.begin(), cache.rows.end(), *cache.scanned_to, [](const Row& r, const Key& k) { return r.key < k; })
        : cache.rows.end();
    auto at = end;
    while (cache.hits.size() < limit && at != cache.rows.begin()) {
        --at;
        if (cache.matches(*at))
            cache.hits.push_back(at->key);
        cache.scanned_to = at->key;
    }
}

}

std::vector<TimeChunk> Store::search_chunks(std::string_view query, std::size_t limit)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    if (std::all_of(query.begin(), query.end(), blank)) {
        // The search was cleared: forget the decrypted history.
        m_search_cache.reset();
        return {};
    }
    if (!m_search_cache)
        m_search_cache = std::make_shared<SearchCache>();
    SearchCache& cache = *m_search_cache;
    std::string lowered = lower_text(query);

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto added = refresh(*this, cache);
        if (cache.query != lowered) {
            cache.query = lowered;
            cache.scanned_to.reset();
            cache.hits.clear();
        } else if (added && cache.scanned_to) {
            // New rows among those already scanned join the hits in their place.
            for (const Key& key : *added) {
                const Row* row = find_row(cache, key);
                if (!row || key < *cache.scanned_to || !cache.matches(*row))
                    continue;
                auto at = std::lower_bound(cache.hits.begin(), cache.hits.end(), key, [](const Key& a, const Key& b) { return a > b; });
                cache.hits.insert(at, key);
            }
        }
        extend_hits(cache, limit);

        std::vector<TimeChunk> found;
        bool stale = false;
        for (const Key& key : cache.hits) {
            if (found.size() >= limit)
                break;
            const Row* row = find_row(cache, key);
            Statement& read = prepared(chunk_by_id_sql);
            read.bind(1, key.id);
            if (!row || !read.step() || read.column_int(1) != key.start
                || seal_of(read.column_text_view(3), read.column_text_view(4)) != row->seal) {
                read.reset();
                stale = true;
                break;
            }
            if (auto chunk = read_chunk_row(*this, read))
                found.push_back(std::move(*chunk));
            read.reset();
        }
        if (!stale)
            return found;
        // A kept row no longer matches the file: read everything again once.
        cache.built = false;
    }
    return {};
}
