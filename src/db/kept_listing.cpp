#include "db/kept_listing.h"

#include "base/parallel.h"
#include "base/text.h"
#include "db/chunk_ranges.h"
#include "db/chunk_ranges_internal.h"
#include "db/edit_counter.h"
#include "db/field_cipher.h"
#include "db/kept_texts.h"
#include "db/newest_row.h"
#include "db/range_parts.h"
#include "db/records.h"
#include "db/snapshot_helpers.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <algorithm>
#include <climits>
#include <expected>
#include <iterator>
#include <thread>
#include <utility>

namespace {
// Texts read before their decryption starts on other threads, while the next are read.
constexpr std::size_t texts_slice = 16'384;
// A range first listed with at least this many rows ending in it is read in parts on helper connections as well
// as this one: decrypting its texts alone takes several frames' time on one thread.
constexpr std::int64_t rows_for_helpers = 16'384;
constexpr std::size_t most_range_helpers = 7;
// Parts of end times a busy range is read in, per connection reading it: more parts than connections even out
// their work.
constexpr std::size_t range_parts_per_connection = 4;
// The parts of a bounded range read (see bounded_range_sql): the rows ending in (?1, ?2] that start before ?3, and
// the long and open ones.
constexpr std::string_view range_part_sql = "SELECT id,start_ts,end_ts,kind,project_id,task_id FROM chunk\n"
                                            "WHERE end_ts > ?1 AND end_ts <= ?2 AND +start_ts < ?3 AND open IS NULL";
const std::string long_and_open_sql = long_and_open_range_sql("id,start_ts,end_ts,kind,project_id,task_id");
constexpr std::string_view rows_ending_within_sql
    = "SELECT COUNT(*) FROM (SELECT 1 FROM chunk WHERE end_ts > ?1 AND end_ts < ?2 AND open IS NULL LIMIT ?3)";
}

// What chunks_in_range_into listed last, and what it was read against.
//
// Kept under the rule of src/db/THREADS.md: besides the edits every connection counts, another connection only
// inserts chunks and moves the end of its open one (it extends only the chunk it inserted last, which it inserted
// open and which stays open until it inserts the next), so after an uncounted write by another connection alone,
// the rows that can differ are those with a higher id than any seen and the open one: only they are read again.
// The open chunk is the newest open row when the range is listed, and the newest row that connection inserted
// after that. Any write through this connection, a counted edit of any, a change of range, or the newest row seen
// gone or rewritten lists the range anew.
struct KeptListing {
    std::int64_t from { 0 };
    std::int64_t to { 0 };
    std::int64_t data_version { -1 };
    std::int64_t own_changes { -1 };
    std::optional<std::int64_t> edits;
    // The newest row of the file when last read.
    NewestRow highest;
    // The chunk another connection may still extend, when known; known with none when no row is open.
    std::optional<std::int64_t> open_id;
    bool open_known { false };
    // By start, then id.
    std::vector<TimeChunk> rows;
    // The last read failed half way: the rows are shown once, but nothing of them is trusted for the next one.
    bool rows_only { false };
    // Changes whenever the rows may have changed.
    std::uint64_t generation { 0 };
};

namespace {

constexpr std::string_view rows_after_sql
    = "SELECT id,start_ts,end_ts,kind,project_id,task_id,app,title FROM chunk WHERE id > ?1 ORDER BY id";
constexpr std::string_view row_without_texts_sql = "SELECT id,start_ts,end_ts,kind,project_id,task_id FROM chunk WHERE id=?1";
constexpr std::string_view newest_open_sql = "SELECT MAX(id) FROM chunk INDEXED BY chunk_open WHERE open IS NOT NULL";

bool overlaps(const TimeChunk& chunk, std::int64_t from, std::int64_t to)
{
    return chunk.end > from && chunk.start < to;
}

// None for a row of a kind this program does not know, which is left out as a damaged one is.
std::optional<TimeChunk> row_without_texts(const Statement& row)
{
    std::expected<ChunkKind, std::string> kind = chunk_kind_from_text(row.column_text_view(3));
    if (!kind)
        return std::nullopt;
    TimeChunk chunk;
    chunk.id = row.column_int(0);
    chunk.start = row.column_int(1);
    chunk.end = row.column_int(2);
    chunk.kind = *kind;
    chunk.project_id = row.column_optional_int(4);
    chunk.task_id = row.column_optional_int(5);
    return chunk;
}

// The kept rows brought up to date after writes of another connection alone; false when they cannot be.
bool take_other_writes(Store& store, KeptListing& kept)
{
    if (!kept.open_known)
        return false;
    // Anything written below this point is read again as a whole, and nothing learnt from it.
    auto give_up = [&] {
        kept.open_id.reset();
        kept.open_known = false;
        kept.data_version = -1;
        return false;
    };
    if (!newest_row_intact(store, kept.highest))
        return give_up();
    std::vector<TimeChunk> changed;
    std::optional<std::int64_t> newest_added;
    {
        Statement& added = store.prepared(rows_after_sql);
        added.bind(1, kept.highest.id);
        while (added.step()) {
            newest_added = added.column_int(0);
            kept.highest = { added.column_int(0), added.column_int(1),
                ciphertext_seal(added.column_text_view(6), added.column_text_view(7)) };
            std::optional<TimeChunk> read = row_without_texts(added);
            if (!read || !overlaps(*read, kept.from, kept.to))
                continue;
            TimeChunk& chunk = *read;
            chunk.app = store.decrypt_field(added.column_text_view(6));
            chunk.title = store.decrypt_field(added.column_text_view(7));
            changed.push_back(std::move(chunk));
        }
        if (!added.succeeded())
            return give_up();
    }
    if (kept.open_id) {
        Statement& open = store.prepared(row_without_texts_sql);
        open.bind(1, *kept.open_id);
        std::optional<TimeChunk> row;
        if (open.step())
            row = row_without_texts(open);
        const bool read = open.succeeded();
        open.reset();
        if (!read)
            return give_up();
        auto listed = std::find_if(kept.rows.begin(), kept.rows.end(), [&](const TimeChunk& c) { return c.id == *kept.open_id; });
        if (listed != kept.rows.end()) {
            if (row && overlaps(*row, kept.from, kept.to)) {
                // Its texts never change.
                row->app = std::move(listed->app);
                row->title = std::move(listed->title);
                *listed = std::move(*row);
            } else {
                kept.rows.erase(listed);
            }
        } else if (row && overlaps(*row, kept.from, kept.to)) {
            visit_texts(store, { row->id }, [&](std::size_t, std::string_view app, std::string_view title) {
                row->app = store.decrypt_field(app);
                row->title = store.decrypt_field(title);
            });
            changed.push_back(std::move(*row));
        }
    }
    for (TimeChunk& chunk : changed)
        kept.rows.push_back(std::move(chunk));
    if (!std::is_sorted(kept.rows.begin(), kept.rows.end(), by_start))
        std::sort(kept.rows.begin(), kept.rows.end(), by_start);
    // The other connection extends only the chunk it inserted last.
    if (newest_added)
        kept.open_id = newest_added;
    return true;
}

// Fills chunk from a row of the listing's columns; its texts are moved over from the last listing's rows when it
// was listed then (before_by_id: their places by id). False when it was not.
bool take_listed_row(
    const Statement& query, ChunkKind kind, TimeChunk& chunk, KeptListing& kept, const std::vector<std::size_t>& before_by_id)
{
    chunk.id = query.column_int(0);
    chunk.start = query.column_int(1);
    chunk.end = query.column_int(2);
    chunk.kind = kind;
    chunk.project_id = query.column_optional_int(4);
    chunk.task_id = query.column_optional_int(5);
    auto seen = std::lower_bound(before_by_id.begin(), before_by_id.end(), chunk.id,
        [&](std::size_t at, std::int64_t id) { return kept.rows[at].id < id; });
    if (seen == before_by_id.end() || kept.rows[*seen].id != chunk.id)
        return false;
    chunk.app = std::move(kept.rows[*seen].app);
    chunk.title = std::move(kept.rows[*seen].title);
    return true;
}

// The rows the bound query gives, appended to rows with the texts the last listing had; unseen gets the places of
// those whose texts are still to be read, in id order. False when the read failed.
bool take_listed_rows(Statement& query, KeptListing& kept, const std::vector<std::size_t>& before_by_id,
    std::vector<TimeChunk>& rows, std::vector<std::size_t>& unseen)
{
    while (query.step()) {
        // A row of a kind this program does not know is left out, as a damaged one is.
        std::expected<ChunkKind, std::string> kind = chunk_kind_from_text(query.column_text_view(3));
        if (kind && !take_listed_row(query, *kind, rows.emplace_back(), kept, before_by_id))
            unseen.push_back(rows.size() - 1);
    }
    if (!query.succeeded())
        return false;
    auto by_id = [&](std::size_t a, std::size_t b) { return rows[a].id < rows[b].id; };
    if (!std::is_sorted(unseen.begin(), unseen.end(), by_id))
        std::sort(unseen.begin(), unseen.end(), by_id);
    return true;
}

// Rows of a range with their texts, read through one connection: those the bound query gives, their texts moved
// over from the last listing or read by id and decrypted. False when a read failed.
bool read_range_part(Store& connection, Statement& query, KeptListing& kept, const std::vector<std::size_t>& before_by_id,
    std::vector<TimeChunk>& rows)
{
    std::vector<std::size_t> unseen;
    if (!take_listed_rows(query, kept, before_by_id, rows, unseen))
        return false;
    std::vector<std::int64_t> ids(unseen.size());
    for (std::size_t j = 0; j < unseen.size(); ++j)
        ids[j] = rows[unseen[j]].id;
    const FieldDecrypter decrypter = connection.field_decrypter();
    visit_texts(connection, ids, [&](std::size_t at, std::string_view app, std::string_view title) {
        rows[unseen[at]].app = decrypter.decrypt(app);
        rows[unseen[at]].title = decrypter.decrypt(title);
    });
    return true;
}

// The range read afresh into fresh (unsorted) by this connection and the helpers that share its snapshot: the long
// and open rows, and those the end-time index gives in parts of end times.
bool list_range_in_parts(Store& store, KeptListing& kept, const std::vector<std::size_t>& before_by_id, std::int64_t from,
    std::int64_t to, std::vector<TimeChunk>& fresh, SnapshotHelpers& helpers)
{
    constexpr std::int64_t long_chunk = 86'400;
    // The end times the index part of a bounded range read covers: (from, last_end]. The range itself in equal
    // spans, then the day after it, where only chunks crossing its end lie.
    const std::int64_t last_end = to < INT64_MAX - long_chunk ? to + long_chunk - 1 : INT64_MAX - 1;
    std::vector<std::int64_t> bounds = split_range(from, to, range_parts_per_connection * part_readers(&helpers));
    bounds.push_back(last_end);
    // Part 0 is the long and open rows; part k the rows ending in (bounds[k - 1], bounds[k]].
    PartsRead<std::vector<TimeChunk>> parts = read_in_parts<std::vector<TimeChunk>>(store, &helpers, bounds.size(),
        [&](Store& connection, std::size_t, std::size_t part, std::vector<TimeChunk>& rows) {
            if (part == 0)
                return read_range_part(connection, bind_range(connection, from, to, long_and_open_sql), kept, before_by_id, rows);
            Statement& query = connection.prepared(range_part_sql);
            query.bind(1, bounds[part - 1]);
            query.bind(2, bounds[part]);
            query.bind(3, to);
            return read_range_part(connection, query, kept, before_by_id, rows);
        });

    std::size_t total = 0;
    for (const std::vector<TimeChunk>& rows : parts.parts)
        total += rows.size();
    fresh.reserve(total);
    for (std::vector<TimeChunk>& rows : parts.parts)
        std::move(rows.begin(), rows.end(), std::back_inserter(fresh));
    return parts.read;
}

// The range read afresh into `fresh`, by start. The texts of rows listed before are moved over from kept.rows
// while the newest row seen then is still there unchanged (so no id was given again); the others are read in
// id order and decrypted together, on the helpers as well when they share this connection's snapshot. False when
// the read failed.
bool list_range_again(
    Store& store, KeptListing& kept, std::int64_t from, std::int64_t to, std::vector<TimeChunk>& fresh, SnapshotHelpers* helpers)
{
    std::vector<std::size_t> before_by_id;
    if (!kept.rows.empty() && !kept.rows_only && newest_row_intact(store, kept.highest)) {
        before_by_id.resize(kept.rows.size());
        for (std::size_t i = 0; i < before_by_id.size(); ++i)
            before_by_id[i] = i;
        std::sort(before_by_id.begin(), before_by_id.end(),
            [&](std::size_t a, std::size_t b) { return kept.rows[a].id < kept.rows[b].id; });
    }
    if (helpers && helpers->shared()) {
        if (!list_range_in_parts(store, kept, before_by_id, from, to, fresh, *helpers))
            return false;
        if (!std::is_sorted(fresh.begin(), fresh.end(), by_start))
            std::sort(fresh.begin(), fresh.end(), by_start);
        return true;
    }
    std::vector<std::size_t> unseen;
    Statement& query = bind_range(store, from, to, chunks_in_range_sql);
    if (!take_listed_rows(query, kept, before_by_id, fresh, unseen))
        return false;
    // A slice of texts is decrypted on other threads while the next is read.
    struct Slice {
        std::size_t first { 0 };
        std::vector<std::int64_t> ids;
        SealedTexts sealed { texts_slice };
    };
    Slice slices[2];
    std::jthread opening;
    for (std::size_t first = 0, turn = 0; first < unseen.size(); first += texts_slice, turn ^= 1) {
        Slice& slice = slices[turn];
        slice.first = first;
        slice.ids.clear();
        slice.sealed.clear();
        for (std::size_t j = first; j < std::min(unseen.size(), first + texts_slice); ++j)
            slice.ids.push_back(fresh[unseen[j]].id);
        read_sealed_texts(store, slice.ids, slice.sealed);
        // Only one slice's thread writes to fresh at a time, each to its own rows.
        if (opening.joinable())
            opening.join();
        // The thread takes only the key: this one goes on reading through the connection meanwhile.
        opening = start_or_run_here([keys = store.field_decrypters(), &fresh, &unseen, &slice] {
            std::vector<SealedTexts::Opened> opened = slice.sealed.open(keys, OpenedTitles::AsWritten);
            for (std::size_t k = 0; k < opened.size(); ++k) {
                TimeChunk& chunk = fresh[unseen[slice.first + k]];
                chunk.app = std::move(opened[k].app);
                chunk.title = std::move(opened[k].title);
            }
        });
    }
    if (opening.joinable())
        opening.join();
    if (!std::is_sorted(fresh.begin(), fresh.end(), by_start))
        std::sort(fresh.begin(), fresh.end(), by_start);
    return true;
}

// How many rows end within [from, to), counted up to at most.
std::int64_t rows_ending_within(Store& store, std::int64_t from, std::int64_t to, std::int64_t at_most)
{
    Statement& count = store.prepared(rows_ending_within_sql);
    count.bind(1, from);
    count.bind(2, to);
    count.bind(3, at_most);
    const std::int64_t rows = count.step() ? count.column_int(0) : 0;
    count.reset();
    return rows;
}

// The chunk another connection may still extend, read in the listing's snapshot: the newest open row.
void read_newest_open(Store& store, KeptListing& kept)
{
    Statement& newest = store.prepared(newest_open_sql);
    kept.open_known = newest.step();
    kept.open_id = kept.open_known ? newest.column_optional_int(0) : std::nullopt;
    newest.reset();
}

}

namespace {

// The kept listing of [from, to), brought up to date.
std::shared_ptr<KeptListing> update_listing(Store& store, std::int64_t from, std::int64_t to)
{
    std::shared_ptr<KeptListing>& memory = state_of(store).listing;
    if (!memory)
        memory = std::make_shared<KeptListing>();
    KeptListing& kept = *memory;
    std::optional<SnapshotHelpers> helpers;
    if (!(kept.from == from && kept.to == to && kept.data_version >= 0) && sqlite3_get_autocommit(store.handle()) != 0
        && rows_ending_within(store, from, to, rows_for_helpers) >= rows_for_helpers)
        helpers.emplace(store, std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, most_range_helpers + 1) - 1);
    ReadSnapshot snapshot(store);
    const std::int64_t version = helpers ? helpers->pin(store) : data_version(store);
    const std::int64_t own_changes = sqlite3_total_changes64(store.handle());
    std::optional<std::int64_t> edits = kept.edits;
    const bool counted_edits = chunk_edits_since(store, edits);
    const bool same_range = kept.from == from && kept.to == to && kept.data_version >= 0;
    const bool others_wrote = kept.data_version != version;
    // Written by this connection, or edited by any: what was kept cannot tell what changed.
    const bool this_wrote = kept.own_changes != own_changes || counted_edits;

    if (same_range && !others_wrote && !this_wrote) {
        // Nothing was written since.
    } else if (same_range && !this_wrote && version >= 0 && take_other_writes(store, kept)) {
        kept.data_version = version;
        kept.generation = ++state_of(store).listings;
    } else {
        std::vector<TimeChunk> fresh;
        // The last listing's size is the best guess of this one's.
        fresh.reserve(kept.rows.size());
        if (!list_range_again(store, kept, from, to, fresh, helpers ? &*helpers : nullptr)) {
            // Some texts may have moved out of the kept rows: nothing is kept but what this call shows.
            memory = std::make_shared<KeptListing>();
            memory->rows = std::move(fresh);
            memory->rows_only = true;
            memory->generation = ++state_of(store).listings;
            return memory;
        }
        kept.highest = read_newest_row(store).value_or(NewestRow {});
        read_newest_open(store, kept);
        kept.rows = std::move(fresh);
        kept.rows_only = false;
        kept.from = from;
        kept.to = to;
        kept.own_changes = own_changes;
        kept.edits = edits;
        kept.data_version = version;
        kept.generation = ++state_of(store).listings;
    }
    remember_range_figures(store, from, to, kept.rows);
    return memory;
}

}

void chunks_in_range_into(Store& store, std::int64_t from, std::int64_t to, std::vector<TimeChunk>& into)
{
    into = update_listing(store, from, to)->rows;
}

KeptRange kept_chunks_in_range(Store& store, std::int64_t from, std::int64_t to)
{
    std::shared_ptr<KeptListing> kept = update_listing(store, from, to);
    const std::vector<TimeChunk>* rows = &kept->rows;
    const std::uint64_t generation = kept->generation;
    // Shares the listing's life: forgetting what the store kept leaves these rows to whoever holds them.
    return { std::shared_ptr<const std::vector<TimeChunk>>(std::move(kept), rows), generation };
}
