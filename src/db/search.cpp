#include "db/search.h"

#include "base/unicode.h"
#include "db/chunk_ranges.h"
#include "db/field_cipher.h"
#include "db/kept_texts.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <algorithm>
#include <climits>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>

// The search reads history newest first, decrypting as it goes and stopping at its limit. While the
// search text is not blank it keeps the lower-cased app and title of every chunk it has decrypted, so
// that the next frame, with the same or another text, decrypts only what it has not seen.
//
// What is kept is checked against the file on every call. The texts of a chunk never change after it
// is written (start, kind, app and title; only its end, project and task move), and a new row takes
// the highest id plus one: while the highest row seen is still there, every row written since has a
// higher id. Kept rows are matched to their stored ciphertexts before they are returned, so a row
// deleted meanwhile never comes back.

namespace {
constexpr std::string_view highest_row_sql = "SELECT id,start_ts,kind,app,title FROM chunk ORDER BY id DESC LIMIT 1";
constexpr std::string_view row_by_id_sql = "SELECT id,start_ts,kind,app,title FROM chunk WHERE id=?1";
constexpr std::string_view rows_after_sql = "SELECT id,start_ts,kind,app,title FROM chunk WHERE id > ?1";
// Older than a (start, id) position, newest first, a batch at a time.
constexpr std::string_view older_rows_sql = "SELECT id,start_ts,kind,app,title FROM chunk\n"
                                            "WHERE kind IN ('activity','manual') AND (start_ts, id) < (?1, ?2)\n"
                                            "ORDER BY start_ts DESC, id DESC LIMIT ?3";
constexpr std::string_view rows_by_id_sql = "SELECT id,start_ts,kind,app,title FROM chunk WHERE id > ?1 ORDER BY id LIMIT ?2";
constexpr std::int64_t rest_slice = 65'536;
constexpr std::int64_t first_batch = 512;
constexpr std::int64_t largest_batch = 32'768;

// A place in newest-first order: by start, then by id.
struct Key {
    std::int64_t start { 0 };
    std::int64_t id { 0 };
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

namespace {

// Texts kept once each, numbered in the order they came. Titles repeat on most rows, so three years of history
// hold far fewer different ones than rows. Kept for as long as the search text is not blank, so every byte a
// text costs counts: the texts sit end to end in blocks, and the index holds only numbers and hashes.
class TextPool {
public:
    std::uint32_t add(std::string_view text)
    {
        const std::uint64_t hash = std::hash<std::string_view> {}(text);
        const auto tag = static_cast<std::uint32_t>(hash);
        std::size_t at = slot_of(hash);
        for (; m_slots[at].number != 0; at = (at + 1) & (m_slots.size() - 1))
            if (m_slots[at].tag == tag && m_texts[m_slots[at].number - 1] == text)
                return m_slots[at].number - 1;
        // Blocks never move, so the views into them stay valid.
        if (m_blocks.empty() || m_used + text.size() > m_block_length) {
            m_block_length = std::max(block_size, text.size());
            m_blocks.push_back(std::make_unique_for_overwrite<char[]>(m_block_length));
            m_used = 0;
        }
        char* kept = m_blocks.back().get() + m_used;
        std::copy(text.begin(), text.end(), kept);
        m_used += text.size();
        const auto number = static_cast<std::uint32_t>(m_texts.size());
        m_texts.emplace_back(kept, text.size());
        m_slots[at] = { number + 1, tag };
        // At most three slots in four taken, so a probe ends soon.
        if (4 * m_texts.size() > 3 * m_slots.size())
            grow();
        return number;
    }
    std::string_view at(std::uint32_t number) const { return m_texts[number]; }

private:
    // A text's number plus one (none when 0), and the low bits of its hash, so most probes compare no text.
    struct Slot {
        std::uint32_t number { 0 };
        std::uint32_t tag { 0 };
    };
    static constexpr std::size_t block_size = 1 << 20;

    std::size_t slot_of(std::uint64_t hash) const { return (hash >> 32 ^ hash) & (m_slots.size() - 1); }

    void grow()
    {
        std::vector<Slot> old = std::move(m_slots);
        m_slots = std::vector<Slot>(old.size() * 2);
        for (const Slot& slot : old) {
            if (slot.number == 0)
                continue;
            std::size_t at = slot_of(std::hash<std::string_view> {}(m_texts[slot.number - 1]));
            while (m_slots[at].number != 0)
                at = (at + 1) & (m_slots.size() - 1);
            m_slots[at] = slot;
        }
    }

    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::size_t m_block_length { 0 };
    std::size_t m_used { 0 };
    // A deque rather than a vector: it grows without a spare half.
    std::deque<std::string_view> m_texts;
    std::vector<Slot> m_slots = std::vector<Slot>(1024);
};

}

struct SearchCache {
    // 32 bytes a row: three years of history are about three million rows.
    struct Row {
        Key key;
        std::uint64_t seal { 0 };
        std::uint32_t app { 0 }; // index into apps
        std::uint32_t title { 0 }; // lower-cased, in titles
    };
    // Decrypted rows, newest first: every searchable row from the newest down to `floor`, and those
    // written since. New rows come at the front and older history at the back.
    std::deque<Row> rows;
    TextPool titles;
    std::optional<Key> floor;
    bool complete { false };
    std::int64_t next_batch { first_batch };
    // Lower-cased app names, which repeat on most rows, kept once; found by the name as stored.
    std::vector<std::string> apps;
    std::unordered_map<std::string, std::uint32_t> app_index;

    // The highest row of the file when last looked.
    bool started { false };
    std::int64_t highest_id { 0 };
    Key highest_key;
    std::uint64_t highest_seal { 0 };

    // The last search: every row at or newer than `scanned_to` has been looked at; `hits` are the
    // matches among them, newest first.
    std::string query;
    std::vector<bool> app_matches;
    std::optional<Key> scanned_to;
    std::vector<Key> hits;

    void forget_everything() { *this = SearchCache {}; }

    bool matches(const Row& row)
    {
        while (app_matches.size() < apps.size())
            app_matches.push_back(apps[app_matches.size()].find(query) != std::string::npos);
        return titles.at(row.title).find(query) != std::string_view::npos || app_matches[row.app];
    }

    // The first row older than the key.
    std::deque<Row>::iterator after(const Key& key)
    {
        return std::upper_bound(rows.begin(), rows.end(), key, [](const Key& k, const Row& row) { return k > row.key; });
    }

    const Row* find(const Key& key)
    {
        auto at = std::lower_bound(rows.begin(), rows.end(), key, [](const Row& row, const Key& k) { return row.key > k; });
        return at != rows.end() && at->key == key ? &*at : nullptr;
    }

    void put(Row row)
    {
        if (rows.empty() || row.key > rows.front().key) {
            rows.push_front(row);
            return;
        }
        auto at = std::lower_bound(rows.begin(), rows.end(), row.key, [](const Row& r, const Key& k) { return r.key > k; });
        if (at != rows.end() && at->key == row.key)
            *at = row;
        else
            rows.insert(at, row);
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

    void note_highest(const Read& read)
    {
        if (read.key.id > highest_id) {
            highest_id = read.key.id;
            highest_key = read.key;
            highest_seal = read.seal;
        }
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
        Statement& query = store.prepared(highest_row_sql);
        if (query.step())
            cache.note_highest(read_row(query));
        query.reset();
        cache.started = true;
        return std::vector<Key> {};
    }
    if (cache.highest_id != 0) {
        Statement& query = store.prepared(row_by_id_sql);
        query.bind(1, cache.highest_id);
        bool intact = query.step() && read_row(query).key == cache.highest_key && read_row(query).seal == cache.highest_seal;
        query.reset();
        if (!intact)
            return std::nullopt;
    }
    std::vector<Read> added;
    {
        Statement& query = store.prepared(rows_after_sql);
        query.bind(1, cache.highest_id);
        while (query.step())
            added.push_back(read_row(query));
        if (!query.succeeded())
            return std::nullopt;
    }
    std::vector<Key> joined;
    for (const Read& read : added) {
        cache.note_highest(read);
        if (!chunk_kind::is_work(read.kind) || !(cache.complete || (cache.floor && read.key >= *cache.floor)))
            continue;
        cache.put(cache.decrypt(store, read.key, read.seal, read.sealed_app, read.sealed_title));
        joined.push_back(read.key);
    }
    return joined;
}

// Reads every searchable row below the floor, in the order of the table rather than of time: walking
// the start index costs a lookup per row. While one slice of rows is decrypted and kept on other
// threads, the next is read.
bool read_rest(Store& store, SearchCache& cache)
{
    const Key below = cache.floor.value_or(Key { INT64_MAX, INT64_MAX });
    // Two slices take turns.
    struct Slice {
        std::vector<Key> keys;
        SealedTexts sealed { static_cast<std::size_t>(rest_slice) };
        std::vector<SealedTexts::Opened> opened;
    };
    // Every row read here is older than every kept one: they join at the back, in the order of the table, and
    // take their places by time once all are in.
    const std::size_t kept_before = cache.rows.size();
    bool any = false;
    auto keep = [&](Slice& slice) {
        for (std::size_t i = 0; i < slice.keys.size(); ++i)
            cache.rows.push_back(Row { slice.keys[i], slice.opened[i].seal, cache.app_number(std::move(slice.opened[i].app)),
                cache.titles.add(slice.opened[i].title) });
        any = any || !slice.keys.empty();
    };

    Slice slices[2];
    std::jthread opening;
    std::int64_t after = INT64_MIN;
    ReadSnapshot snapshot(store);
    for (int turn = 0;; turn ^= 1) {
        Slice& slice = slices[turn];
        slice.keys.clear();
        slice.sealed.clear();
        Statement& query = store.prepared(rows_by_id_sql);
        query.bind(1, after);
        query.bind(2, rest_slice);
        std::int64_t count = 0;
        while (query.step()) {
            ++count;
            after = query.column_int(0);
            Key key { query.column_int(1), after };
            if (!chunk_kind::is_work(query.column_text_view(2)) || !(key < below))
                continue;
            slice.keys.push_back(key);
            slice.sealed.add(query.column_text_view(3), query.column_text_view(4));
        }
        // The other slice's thread is the only one touching the cache until it is joined.
        if (opening.joinable())
            opening.join();
        if (!query.succeeded()) {
            // Rows kept so far lie below the floor with a gap above them: start again next time.
            cache.forget_everything();
            return false;
        }
        opening = std::jthread([&store, &keep, &slice] {
            slice.opened = slice.sealed.open(store, true);
            keep(slice);
        });
        if (count < rest_slice)
            break;
    }
    opening.join();
    std::sort(cache.rows.begin() + static_cast<std::ptrdiff_t>(kept_before), cache.rows.end(),
        [](const Row& a, const Row& b) { return a.key > b.key; });
    if (any)
        cache.floor = cache.rows.back().key;
    cache.complete = true;
    return any;
}

// Decrypts the next batch of older rows; false when history is read to its start.
bool read_older(Store& store, SearchCache& cache)
{
    if (cache.complete)
        return false;
    // So far back without enough matches, the rest is likely read to its start anyway.
    if (cache.next_batch >= largest_batch)
        return read_rest(store, cache);
    Key below = cache.floor.value_or(Key { INT64_MAX, INT64_MAX });
    Statement& query = store.prepared(older_rows_sql);
    query.bind(1, below.start);
    query.bind(2, below.id);
    query.bind(3, cache.next_batch);
    std::int64_t count = 0;
    while (query.step()) {
        // Read in place: every row of history may pass here.
        Key key { query.column_int(1), query.column_int(0) };
        std::string_view sealed_app = query.column_text_view(3);
        std::string_view sealed_title = query.column_text_view(4);
        ++count;
        cache.floor = key;
        cache.rows.push_back(cache.decrypt(store, key, seal_of(sealed_app, sealed_title), sealed_app, sealed_title));
    }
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
        auto at = cache.scanned_to ? cache.after(*cache.scanned_to) : cache.rows.begin();
        for (; at != cache.rows.end() && cache.hits.size() < limit; ++at) {
            if (cache.matches(*at))
                cache.hits.push_back(at->key);
            cache.scanned_to = at->key;
        }
        if (cache.hits.size() >= limit || !read_older(store, cache))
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

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto joined = take_new_rows(store, cache);
        if (!joined) {
            cache.forget_everything();
            joined = take_new_rows(store, cache);
        }
        if (cache.query != lowered || !joined) {
            cache.query = lowered;
            cache.app_matches.clear();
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
