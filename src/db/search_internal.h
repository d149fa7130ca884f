#pragma once

// Internal to src/db/: what the search keeps between calls and the parts that read, match and return it. Included
// only by src/db/search*.cpp.
//
// The search reads history newest first, decrypting as it goes and stopping at its limit. While the search text is
// not blank it keeps the lower-cased app and title of every chunk it has decrypted, so that the next frame, with the
// same or another text, decrypts only what it has not seen.
//
// What is kept is checked against the file on every call, under the rule of src/db/THREADS.md: while the highest
// row seen is still there, every row written since has a higher id. Kept rows are matched to their stored
// ciphertexts before they are returned, so a row deleted meanwhile never comes back.

#include "base/page_memory.h"
#include "base/text_pool.h"
#include "db/newest_row.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

class Store;

inline constexpr std::int64_t first_batch = 512;

// A place in newest-first order: by start, then by id. Like the rows that hold it, it has no default values,
// so that millions of rows can be put in place on several threads without being zeroed first.
struct SearchKey {
    std::int64_t start;
    std::int64_t id;
    auto operator<=>(const SearchKey&) const = default;
};

struct SearchCache {
    using Key = SearchKey;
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
    void forget_everything();

    // Whether the row's app or title holds the search text.
    bool matches(const Row& row);

    // Rows are numbered newest first across both parts.
    std::size_t size() const { return rows.size() + rest.size(); }
    const Row& at(std::size_t number) const { return number < rows.size() ? rows[number] : rest[number - rows.size()]; }
    const Row& oldest() const { return rest.empty() ? rows.back() : rest.back(); }

    // The number of the first row older than the key.
    std::size_t after(const Key& key) const;
    const Row* find(const Key& key) const;
    void put(Row row);

    // App names repeat on most rows: each distinct one is lower-cased once.
    std::uint32_t app_number(std::string&& app);

    Row decrypt(Store& store, const Key& key, std::uint64_t seal, std::string_view sealed_app, std::string_view sealed_title);

    void note_highest(const NewestRow& row)
    {
        if (row.id > highest.id)
            highest = row;
    }
};

// Rows newer than the highest one seen join the kept rows when they fall where history has been read; older ones
// are left to the reading of older rows. Returns the keys that joined, or nothing when the file changed in a way
// that needs everything read afresh.
std::optional<std::vector<SearchKey>> take_new_rows(Store& store, SearchCache& cache);
// Decrypts the next batch of older rows; false when history is read to its start.
bool read_older(Store& store, SearchCache& cache, std::size_t limit);
// Reads every searchable row below the floor at once, on several connections, matching them as it goes; false when
// nothing was added.
bool read_rest(Store& store, SearchCache& cache, std::size_t limit);

// New rows among those already looked at join the hits in their place.
void join_new_hits(SearchCache& cache, const std::vector<SearchKey>& joined);
// Looks at older rows until the hits reach the limit or history ends.
void extend_hits(Store& store, SearchCache& cache, std::size_t limit);
