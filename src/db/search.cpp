#include "db/search.h"

#include "base/page_memory.h"
#include "base/parallel.h"
#include "base/sort_nearly_in_order.h"
#include "base/text_pool.h"
#include "base/unicode.h"
#include "db/chunk_ranges.h"
#include "db/edit_counter.h"
#include "db/field_cipher.h"
#include "db/kept_texts.h"
#include "db/newest_row.h"
#include "db/records.h"
#include "db/snapshot_helpers.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <thread>
#include <type_traits>
#include <unordered_map>

// The search reads history newest first, decrypting as it goes and stopping at its limit. While the
// search text is not blank it keeps the lower-cased app and title of every chunk it has decrypted, so
// that the next frame, with the same or another text, decrypts only what it has not seen.
//
// What is kept is checked against the file on every call, under the rule of src/db/THREADS.md: while the
// highest row seen is still there, every row written since has a higher id. Kept rows are matched to their
// stored ciphertexts before they are returned, so a row deleted meanwhile never comes back.

namespace {
constexpr std::string_view rows_after_sql = "SELECT id,start_ts,kind,app,title FROM chunk WHERE id > ?1";
// Older than a (start, id) position, newest first, a batch at a time.
constexpr std::string_view older_rows_sql = "SELECT id,start_ts,kind,app,title FROM chunk\n"
                                            "WHERE kind IN ('activity','manual') AND (start_ts, id) < (?1, ?2)\n"
                                            "ORDER BY start_ts DESC, id DESC LIMIT ?3";
// Two lookups: min and max in one select would scan the whole table.
constexpr std::string_view id_bounds_sql = "SELECT (SELECT min(id) FROM chunk),(SELECT max(id) FROM chunk)";
constexpr std::string_view rows_in_ids_sql
    = "SELECT id,start_ts,kind,app,title FROM chunk WHERE id BETWEEN ?1 AND ?2 ORDER BY id";
// Small enough that every reader has many pieces to take and none waits long for the last one.
constexpr std::int64_t rest_piece_ids = 4'096;
constexpr std::string_view rest_reader_mapping_sql = "PRAGMA mmap_size=4294967296";
constexpr std::uint64_t most_pieces = 4'096;
constexpr std::size_t most_readers = 8;
constexpr std::int64_t first_batch = 512;
// After about two busy days without enough matches, the rest of history is read all at once.
constexpr std::int64_t largest_batch = 8'192;

// A place in newest-first order: by start, then by id. Like the rows that hold it, it has no default values,
// so that millions of rows can be put in place on several threads without being zeroed first.
struct Key {
    std::int64_t start;
    std::int64_t id;
    auto operator<=>(const Key&) const = default;
};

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
    row.seal = seal_of(row.sealed_app, row.sealed_title);
    return row;
}

}

struct SearchCache {
    // 32 bytes a row: three years of history are about three million rows.
    struct Row {
        Key key;
        std::uint64_t seal;
        std::uint32_t app; // index into apps
        std::uint32_t title; // lower-cased, in titles
    };
    static_assert(std::is_trivially_default_constructible_v<Row>);
    // Decrypted rows, newest first: every searchable row from the newest down to `floor`, and those
    // written since. New rows come at the front and older history at the back. The rest of history, read
    // all at once, is kept in one block after them: every row there is older than every row in `rows`.
    // The block and the texts are page memory: the readers' threads add to them, and they go back to the
    // system when the search is cleared.
    std::deque<Row> rows;
    PageVector<Row> rest;
    TextPool titles;
    std::optional<Key> floor;
    bool complete { false };
    std::int64_t next_batch { first_batch };
    // Lower-cased app names, which repeat on most rows, kept once; found by the name as stored.
    std::vector<std::string> apps;
    std::unordered_map<std::string, std::uint32_t> app_index;

    // The highest row of the file when last looked.
    bool started { false };
    NewestRow highest;
    // The counted edits what is kept was read after.
    std::optional<std::int64_t> edits;

    // The last search: every row at or newer than `scanned_to` has been looked at; `hits` are the
    // matches among them, newest first.
    std::string query;
    std::vector<bool> app_matches;
    enum TitleMatch : std::uint8_t { unknown, found, not_found };
    std::vector<TitleMatch> title_matches; // by title number
    std::optional<Key> scanned_to;
    std::vector<Key> hits;

    // Whatever is read next is read after the edits counted so far.
    void forget_everything()
    {
        const std::optional<std::int64_t> counted = edits;
        *this = SearchCache {};
        edits = counted;
    }

    bool matches(const Row& row)
    {
        while (app_matches.size() < apps.size())
            app_matches.push_back(apps[app_matches.size()].find(query) != std::string::npos);
        if (app_matches[row.app])
            return true;
        // Each different title is looked at once per text: most rows share theirs with many others.
        if (title_matches.size() <= row.title)
            title_matches.resize(titles.size(), unknown);
        if (title_matches[row.title] == unknown)
            title_matches[row.title] = titles.at(row.title).find(query) != std::string_view::npos ? found : not_found;
        return title_matches[row.title] == found;
    }

    // Rows are numbered newest first across both parts.
    std::size_t size() const { return rows.size() + rest.size(); }
    const Row& at(std::size_t number) const { return number < rows.size() ? rows[number] : rest[number - rows.size()]; }
    const Row& oldest() const { return rest.empty() ? rows.back() : rest.back(); }

    // The number of the first row older than the key.
    std::size_t after(const Key& key) const
    {
        const auto older = [](const Key& k, const Row& row) { return k > row.key; };
        const auto in_rows = std::upper_bound(rows.begin(), rows.end(), key, older);
        if (in_rows != rows.end())
            return static_cast<std::size_t>(in_rows - rows.begin());
        return rows.size() + static_cast<std::size_t>(std::upper_bound(rest.begin(), rest.end(), key, older) - rest.begin());
    }

    const Row* find(const Key& key) const
    {
        const auto newer = [](const Row& row, const Key& k) { return row.key > k; };
        if (!rows.empty() && key >= rows.back().key) {
            auto at = std::lower_bound(rows.begin(), rows.end(), key, newer);
            return at != rows.end() && at->key == key ? &*at : nullptr;
        }
        auto at = std::lower_bound(rest.begin(), rest.end(), key, newer);
        return at != rest.end() && at->key == key ? &*at : nullptr;
    }

    void put(Row row)
    {
        const auto newer = [](const Row& r, const Key& k) { return r.key > k; };
        if (rows.empty() ? rest.empty() || row.key > rest.front().key : row.key > rows.front().key) {
            rows.push_front(row);
            return;
        }
        const auto place = [&](auto& part) {
            auto at = std::lower_bound(part.begin(), part.end(), row.key, newer);
            if (at != part.end() && at->key == row.key)
                *at = row;
            else
                part.insert(at, row);
        };
        // Among the newest rows, or in its place further back.
        if (!rows.empty() && row.key >= rows.back().key)
            place(rows);
        else
            place(rest);
    }

    // App names repeat on most rows: each distinct one is lower-cased once.
    std::uint32_t app_number(std::string&& app)
    {
        auto found = app_index.find(app);
        if (found == app_index.end()) {
            found = app_index.emplace(std::move(app), static_cast<std::uint32_t>(apps.size())).first;
            apps.push_back(lower_text(found->first));
        }
        return found->second;
    }

    Row decrypt(Store& store, const Key& key, std::uint64_t seal, std::string_view sealed_app, std::string_view sealed_title)
    {
        return { key, seal, app_number(store.decrypt_field(sealed_app)),
            titles.add(lower_text(store.decrypt_field(sealed_title))) };
    }

    void note_highest(const NewestRow& row)
    {
        if (row.id > highest.id)
            highest = row;
    }
};

namespace {

using Row = SearchCache::Row;

// Rows newer than the highest one seen join the kept rows when they fall where history has been
// read; older ones are left to the reading of older rows. Returns the keys that joined, or nothing
// when the file changed in a way that needs everything read afresh.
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

// One reader of the rest of history: its own cipher context and the texts it met, each with its number among the
// search's kept texts. Titles repeat on most rows, so a reader lower-cases and keeps each different one once, and
// takes the lock on the kept texts only for those.
struct RestReader {
    RestReader(const Store& connection, SearchCache& kept, std::mutex& kept_lock)
        : decrypter(connection.field_decrypter()), cache(kept), lock(kept_lock)
    {
    }

    // The app's number among the kept texts, and whether it holds the search text.
    std::pair<std::uint32_t, bool> app_number(const std::string& plain)
    {
        const std::uint32_t local = apps.add(plain);
        if (local == app_numbers.size()) {
            std::lock_guard hold(lock);
            const std::uint32_t number = cache.app_number(std::string(plain));
            app_numbers.push_back(number);
            app_matches.push_back(cache.apps[number].find(cache.query) != std::string::npos);
        }
        return { app_numbers[local], app_matches[local] };
    }

    // The same for the title.
    std::pair<std::uint32_t, bool> title_number(const std::string& plain)
    {
        const std::uint32_t local = titles.add(plain);
        if (local == title_numbers.size()) {
            const std::string lowered = lower_text(plain);
            title_matches.push_back(lowered.find(cache.query) != std::string::npos);
            std::lock_guard hold(lock);
            title_numbers.push_back(cache.titles.add(lowered));
        }
        return { title_numbers[local], title_matches[local] };
    }

    FieldDecrypter decrypter;
    SearchCache& cache;
    std::mutex& lock;
    TextPool apps; // as stored
    std::vector<std::uint32_t> app_numbers;
    std::vector<bool> app_matches;
    TextPool titles; // as stored
    std::vector<std::uint32_t> title_numbers;
    std::vector<bool> title_matches;
    std::string app_plain;
    std::string title_plain;
};

// Consecutive ids, read by one reader. In page memory, so that each piece goes back to the system once copied into
// place instead of staying with its reader's thread.
struct RestPiece {
    std::int64_t first { 0 };
    std::int64_t last { 0 };
    PageVector<Row> rows;
    PageVector<Key> hits; // of the search text, in the order of the table
};

// The pieces shared out among the readers: each takes its own stretch of history from the front, so the titles it
// meets stay few (most belong to a few weeks), and a reader done with its own takes from the back of another's.
class PieceShares {
public:
    PieceShares(std::size_t pieces, std::size_t readers) : m_shares(readers)
    {
        for (std::size_t number = 0; number < readers; ++number)
            m_shares[number] = { pieces * number / readers, pieces * (number + 1) / readers };
    }

    // The next piece for this reader, or SIZE_MAX when none is left.
    std::size_t take(std::size_t reader)
    {
        std::lock_guard lock(m_lock);
        if (m_shares[reader].front < m_shares[reader].back)
            return m_shares[reader].front++;
        for (std::size_t step = 1; step < m_shares.size(); ++step) {
            Share& other = m_shares[(reader + step) % m_shares.size()];
            if (other.front < other.back)
                return --other.back;
        }
        return SIZE_MAX;
    }

private:
    struct Share {
        std::size_t front { 0 };
        std::size_t back { 0 };
    };
    std::mutex m_lock;
    std::vector<Share> m_shares;
};

// Reads the searchable rows of the piece that lie below the key; false on an error.
bool read_piece(Store& connection, RestReader& reader, RestPiece& piece, const Key& below)
{
    Statement& query = connection.prepared(rows_in_ids_sql);
    piece.rows.reserve(rest_piece_ids);
    query.bind(1, piece.first);
    query.bind(2, piece.last);
    while (query.step()) {
        const Key key { query.column_int(1), query.column_int(0) };
        if (!chunk_kind::is_work(query.column_text_view(2)) || !(key < below))
            continue;
        const std::string_view sealed_app = query.column_text_view(3);
        const std::string_view sealed_title = query.column_text_view(4);
        reader.decrypter.decrypt(sealed_app, reader.app_plain);
        reader.decrypter.decrypt(sealed_title, reader.title_plain);
        const auto [app, app_matches] = reader.app_number(reader.app_plain);
        const auto [title, title_matches] = reader.title_number(reader.title_plain);
        piece.rows.push_back(Row { key, seal_of(sealed_app, sealed_title), app, title });
        if (app_matches || title_matches)
            piece.hits.push_back(key);
    }
    return query.succeeded();
}

// Reads every searchable row below the floor, in the order of the table rather than of time (walking the start
// index costs a lookup per row), in pieces of ids shared out among connections of their own on several threads.
//
// Their rows must be those of one moment of the file, as one connection would read them. Each connection holds
// a read snapshot from the moment it first reads; that this connection's version of the data is the same before
// the others start and after they all hold theirs shows that nothing was committed in between, so all of them
// see the same file. Otherwise they try again, and in the end this connection reads alone.
bool read_rest(Store& store, SearchCache& cache, std::size_t limit)
{
    const Key below = cache.floor.value_or(Key { INT64_MAX, INT64_MAX });
    std::int64_t lowest_id = 0;
    std::int64_t highest = 0;
    {
        Statement& bounds = store.prepared(id_bounds_sql);
        if (bounds.step()) {
            lowest_id = bounds.column_int(0);
            highest = bounds.column_int(1);
        }
        bounds.reset();
    }
    // Ids may lie far apart: the pieces widen so that there are never too many. The first and last are open, so
    // that rows written before the snapshot fall in one of them. Offsets from the lowest id, unsigned: any two ids
    // of the file are less than 2^64 apart.
    const std::uint64_t width = static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest_id);
    const std::uint64_t span = std::max<std::uint64_t>(rest_piece_ids, width / most_pieces + 1);
    std::vector<RestPiece> pieces;
    for (std::uint64_t offset = 0;; offset += span) {
        const auto first = static_cast<std::int64_t>(static_cast<std::uint64_t>(lowest_id) + offset);
        RestPiece& piece = pieces.emplace_back();
        piece.first = pieces.size() == 1 ? INT64_MIN : first;
        piece.last = static_cast<std::int64_t>(static_cast<std::uint64_t>(first) + span - 1);
        if (width - offset < span)
            break;
    }
    pieces.back().last = INT64_MAX;

    const bool own_transaction = sqlite3_get_autocommit(store.handle()) != 0;
    const std::size_t wanted = own_transaction
        ? std::min<std::size_t>(pieces.size(), std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, most_readers))
        : 1;
    bool failed = false;
    std::mutex kept_lock;
    std::vector<std::unique_ptr<RestReader>> readers;
    // After two tries that met a commit between the snapshots, this connection reads alone.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::size_t helper_count = attempt == 2 ? 0 : wanted - 1;
        for (RestPiece& piece : pieces) {
            piece.rows.clear();
            piece.hits.clear();
        }
        readers.clear();
        readers.resize(helper_count + 1);
        readers[0] = std::make_unique<RestReader>(store, cache, kept_lock);
        PieceShares shares(pieces.size(), helper_count + 1);
        std::atomic<bool> read_failed { false };
        auto read_pieces = [&](Store& connection, std::size_t number) {
            for (std::size_t at = shares.take(number); at < pieces.size() && !read_failed; at = shares.take(number)) {
                if (!read_piece(connection, *readers[number], pieces[at], below))
                    read_failed = true;
            }
        };

        // The helpers read through a mapping of the file, which saves copying each page into the connection's own
        // cache; the mapping goes when the connection closes after the read.
        std::optional<SnapshotHelpers> helpers;
        if (helper_count > 0)
            helpers.emplace(store, helper_count, rest_reader_mapping_sql);
        ReadSnapshot snapshot(store);
        if (helpers) {
            helpers->pin(store);
            if (!helpers->shared())
                continue;
            std::atomic<std::size_t> next_number { 1 };
            helpers->run([&](Store& connection) {
                const std::size_t number = next_number++;
                readers[number] = std::make_unique<RestReader>(connection, cache, kept_lock);
                read_pieces(connection, number);
            });
            read_pieces(store, 0);
            helpers->wait();
        } else {
            read_pieces(store, 0);
        }
        failed = read_failed;
        break;
    }
    if (failed) {
        // Rows kept so far lie below the floor with a gap above them: start again next time.
        cache.forget_everything();
        return false;
    }

    readers.clear();
    // Every row read here is older than every kept one: they go in one block behind them, sorted by time.
    // The rest is read once until everything is forgotten, so the block is new.
    const std::size_t kept_before = cache.size();
    // The readers matched the search text; the rows kept before were all looked at, so their hits join in order.
    const bool all_looked_at = kept_before == 0 ? !cache.scanned_to : cache.scanned_to == cache.oldest().key;
    PageVector<Key> hits;
    // Newest ids first: ids mostly follow time, so the rows come nearly in order. Each piece is copied to its
    // place on several threads.
    std::vector<std::size_t> places(pieces.size());
    std::size_t total = 0;
    for (std::size_t number = pieces.size(); number-- > 0;) {
        places[number] = total;
        total += pieces[number].rows.size();
        hits.insert(hits.end(), pieces[number].hits.rbegin(), pieces[number].hits.rend());
    }
    cache.rest.clear();
    cache.rest.resize(total);
    parallel_for(pieces.size(), 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t number = begin; number < end; ++number) {
            std::copy(pieces[number].rows.rbegin(), pieces[number].rows.rend(),
                cache.rest.begin() + static_cast<std::ptrdiff_t>(places[number]));
            pieces[number].rows = {};
        }
    });
    const auto newest_first = [](const Row& a, const Row& b) { return a.key > b.key; };
    sort_nearly_in_order(cache.rest, newest_first);
    if (cache.size() > kept_before)
        cache.floor = cache.oldest().key;
    cache.complete = true;
    if (all_looked_at && cache.size() > kept_before && cache.hits.size() < limit) {
        std::sort(hits.begin(), hits.end(), std::greater<Key> {});
        const std::size_t room = limit - cache.hits.size();
        if (hits.size() > room)
            hits.resize(room);
        cache.hits.insert(cache.hits.end(), hits.begin(), hits.end());
        // Looked at down to the last hit the limit allows, or to the end of history.
        cache.scanned_to = hits.size() == room ? hits.back() : cache.oldest().key;
    }
    return cache.size() > kept_before;
}

// Decrypts the next batch of older rows; false when history is read to its start.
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
    std::vector<SealedTexts::Opened> opened = sealed.open(store.field_decrypters(), true);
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

// Looks at older rows until the hits reach the limit or history ends.
void extend_hits(Store& store, SearchCache& cache, std::size_t limit)
{
    while (cache.hits.size() < limit) {
        std::size_t at = cache.scanned_to ? cache.after(*cache.scanned_to) : 0;
        for (; at < cache.size() && cache.hits.size() < limit; ++at) {
            const Row& row = cache.at(at);
            if (cache.matches(row))
                cache.hits.push_back(row.key);
            cache.scanned_to = row.key;
        }
        if (cache.hits.size() >= limit || !read_older(store, cache, limit))
            return;
    }
}

}

std::vector<TimeChunk> search_chunks(Store& store, std::string_view query, std::size_t limit)
{
    // Blanks of any script count: a no-break space alone is no search either.
    if (trim_white_space(query).empty()) {
        // The search was cleared: forget the decrypted history.
        state_of(store).search_cache.reset();
        return {};
    }
    if (!state_of(store).search_cache)
        state_of(store).search_cache = std::make_shared<SearchCache>();
    SearchCache& cache = *state_of(store).search_cache;
    std::string lowered = lower_text(query);
    // Read before any row, so nothing read below is older than the count.
    if (std::optional<std::int64_t> edits = cache.edits; chunk_edits_since(store, edits)) {
        cache.forget_everything();
        cache.edits = edits;
    }

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto joined = take_new_rows(store, cache);
        if (!joined) {
            cache.forget_everything();
            joined = take_new_rows(store, cache);
        }
        if (cache.query != lowered || !joined) {
            cache.query = lowered;
            cache.app_matches.clear();
            cache.title_matches.clear();
            cache.scanned_to.reset();
            cache.hits.clear();
        } else if (cache.scanned_to) {
            // New rows among those already looked at join the hits in their place.
            for (const Key& key : *joined) {
                const Row* row = cache.find(key);
                if (key < *cache.scanned_to || !row || !cache.matches(*row))
                    continue;
                auto at = std::lower_bound(cache.hits.begin(), cache.hits.end(), key, std::greater<Key> {});
                // A row written while the first batch was read may have been met there already.
                if (at == cache.hits.end() || *at != key)
                    cache.hits.insert(at, key);
            }
        }
        extend_hits(store, cache, limit);

        std::vector<TimeChunk> found;
        bool stale = false;
        for (const Key& key : cache.hits) {
            if (found.size() >= limit)
                break;
            const Row* row = cache.find(key);
            Statement& read = store.prepared(chunk_by_id_sql);
            read.bind(1, key.id);
            if (!row || !read.step() || read.column_int(1) != key.start
                || seal_of(read.column_text_view(3), read.column_text_view(4)) != row->seal) {
                read.reset();
                stale = true;
                break;
            }
            if (auto chunk = read_chunk_row(store, read))
                found.push_back(std::move(*chunk));
            read.reset();
        }
        if (!stale)
            return found;
        // A kept row no longer matches the file: read everything afresh, once.
        cache.forget_everything();
    }
    return {};
}
