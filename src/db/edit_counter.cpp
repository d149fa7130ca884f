/*
 * Counts chunk edits in the single row id=1 of edit_counter. count_chunk_edit raises that count
 * with an upsert, chunk_edit_count reads it, and chunk_edits_since compares the reading with one
 * the caller kept. begin_edit opens a transaction only when the connection is in autocommit mode;
 * otherwise it returns none, and the write joins the caller's open transaction.
 */
#include "db/edit_counter.h"

#include "db/sql.h"
#include "db/store.h"

#include <sqlite3.h>

namespace {
// An upsert, so a file whose row went missing still counts.
constexpr std::string_view count_edit_sql = "INSERT INTO edit_counter(id,edits) VALUES(1,1)\n"
                                            "ON CONFLICT(id) DO UPDATE SET edits=edits+1";
constexpr std::string_view read_edits_sql = "SELECT edits FROM edit_counter WHERE id=1";
}

std::expected<void, std::string> count_chunk_edit(Store& store)
{
    return store.prepared(count_edit_sql).run();
}

std::optional<std::int64_t> chunk_edit_count(Store& store)
{
    Statement& read = store.prepared(read_edits_sql);
    std::optional<std::int64_t> edits;
    // A step with no row that still succeeded means the row is absent, which reads as 0; a failed
    // step leaves nothing.
    if (read.step())
        edits = read.column_int(0);
    else if (read.succeeded())
        edits = 0;
    read.reset();
    return edits;
}

std::expected<std::optional<Transaction>, std::string> begin_edit(Store& store)
{
    if (sqlite3_get_autocommit(store.handle()) == 0)
        return std::optional<Transaction> {};
    auto begun = Transaction::begin(store);
    if (!begun)
        return std::unexpected(begun.error());
    return std::optional<Transaction>(std::move(*begun));
}

bool chunk_edits_since(Store& store, std::optional<std::int64_t>& kept)
{
    const std::optional<std::int64_t> now = chunk_edit_count(store);
    // An unreadable count always reports a change, even when the kept one was unreadable too.
    const bool changed = !now || now != kept;
    kept = now;
    return changed;
}
