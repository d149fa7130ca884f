#include "db/search_internal.h"

#include "base/page_memory.h"
#include "base/parallel.h"
#include "base/sort_nearly_in_order.h"
#include "base/text_pool.h"
#include "base/unicode.h"
#include "db/field_cipher.h"
#include "db/kept_texts.h"
#include "db/range_parts.h"
#include "db/records.h"
#include "db/snapshot_helpers.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sqlite3.h>
#include <thread>

namespace {
// Two lookups: min and max in one select would scan the whole table.
constexpr std::string_view id_bounds_sql = "SELECT (SELECT min(id) FROM chunk),(SELECT max(id) FROM chunk)";
constexpr std::string_view rows_in_ids_sql
    = "SELECT id,start_ts,kind,app,title FROM chunk WHERE id BETWEEN ?1 AND ?2 ORDER BY id";
// Small enough that every reader has many pieces to take and none waits long for the last one.
constexpr std::int64_t rest_piece_ids = 4'096;
constexpr std::string_view rest_reader_mapping_sql = "PRAGMA mmap_size=4294967296";
constexpr std::uint64_t most_pieces = 4'096;
constexpr std::size_t most_readers = 8;

using Key = SearchKey;
using Row = SearchCache::Row;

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
    PageVector<Row> rows;
    PageVector<Key> hits; // of the search text, in the order of the table
};

// Reads the searchable rows with ids in [first, last] that lie below the key; false on an error.
bool read_piece(Store& connection, RestReader& reader, std::int64_t first, std::int64_t last, RestPiece& piece, const Key& below)
{
    Statement& query = connection.prepared(rows_in_ids_sql);
    piece.rows.reserve(rest_piece_ids);
    prefault(piece.rows);
    query.bind(1, first);
    query.bind(2, last);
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
        piece.rows.push_back(Row { key, ciphertext_seal(sealed_app, sealed_title), app, title });
        if (app_matches || title_matches)
            piece.hits.push_back(key);
    }
    return query.succeeded();
}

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
    // that rows written before the snapshot fall in one of them. Piece k holds the ids from bounds[k] up to the next.
    const std::uint64_t width = static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(lowest_id);
    const std::uint64_t span = std::max<std::uint64_t>(rest_piece_ids, width / most_pieces + 1);
    const std::vector<std::int64_t> bounds = split_range(lowest_id, highest, width / span + 1);
    const std::size_t piece_count = bounds.size() - 1;
    auto read_piece_of = [&](Store& connection, RestReader& reader, std::size_t at, RestPiece& piece) {
        const std::int64_t first = at == 0 ? INT64_MIN : bounds[at];
        const std::int64_t last = at + 1 == piece_count ? INT64_MAX : bounds[at + 1] - 1;
        return read_piece(connection, reader, first, last, piece, below);
    };

    const bool own_transaction = sqlite3_get_autocommit(store.handle()) != 0;
    const std::size_t wanted = own_transaction
        ? std::min<std::size_t>(piece_count, std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, most_readers))
        : 1;
    std::mutex kept_lock;
    std::vector<std::unique_ptr<RestReader>> readers;
    PartsRead<RestPiece> pieces;
    // After two tries that met a commit between the snapshots, this connection reads alone.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::size_t helper_count = attempt == 2 ? 0 : wanted - 1;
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
        }
        SnapshotHelpers* sharing = helpers ? &*helpers : nullptr;
        readers.clear();
        readers.resize(part_readers(sharing));
        pieces = read_in_parts<RestPiece>(
            store, sharing, piece_count, [&](Store& connection, std::size_t reader, std::size_t at, RestPiece& piece) {
                if (!readers[reader])
                    readers[reader] = std::make_unique<RestReader>(connection, cache, kept_lock);
                return read_piece_of(connection, *readers[reader], at, piece);
            });
        break;
    }
    if (!pieces.read) {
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
    std::vector<RestPiece>& read = pieces.parts;
    std::vector<std::size_t> places(read.size());
    std::size_t total = 0;
    for (std::size_t number = read.size(); number-- > 0;) {
        places[number] = total;
        total += read[number].rows.size();
        hits.insert(hits.end(), read[number].hits.rbegin(), read[number].hits.rend());
    }
    cache.rest.clear();
    cache.rest.resize(total);
    prefault(cache.rest);
    parallel_for(read.size(), 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t number = begin; number < end; ++number) {
            std::copy(read[number].rows.rbegin(), read[number].rows.rend(),
                cache.rest.begin() + static_cast<std::ptrdiff_t>(places[number]));
            read[number].rows = {};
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
