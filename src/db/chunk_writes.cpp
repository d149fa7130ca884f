/*
 * Writes the chunk table: the recorder starts open chunks and moves their ends forward, while the
 * user's edits split, add, delete and file chunks. App and title texts are sealed with the store's
 * field cipher before any write, so a sealing failure stops a write before the table is touched. A
 * captured start and a split each run in one transaction; a captured start joins a caller's
 * transaction when one is already open. The hand edits go through counted_edit, and split_chunk
 * counts itself with count_chunk_edit, so these move the edit count that write_export compares.
 */
#include "db/chunk_writes.h"

#include "db/chunk_ranges.h"
#include "db/edit_counter.h"
#include "db/field_cipher.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <sqlite3.h>

namespace {
constexpr std::string_view extend_chunk_sql = "UPDATE chunk SET end_ts=?1 WHERE id=?2";
// Guarded form: the row moves only while its end is still ?3, so a write that lost a race with a
// split or a delete matches no row.
constexpr std::string_view extend_chunk_from_sql = "UPDATE chunk SET end_ts=?1 WHERE id=?2 AND end_ts=?3";
constexpr std::string_view insert_captured_sql
    = "INSERT INTO chunk(start_ts,end_ts,app,title,exe_hash,kind,open) VALUES(?1,?2,?3,?4,?5,?6,1)";
// Open chunks are those whose open column is not null; insert_captured_sql sets it to 1, and
// close_open_sql clears it for all of them in one update.
constexpr std::string_view count_open_sql = "SELECT COUNT(*) FROM chunk WHERE open IS NOT NULL";
constexpr std::string_view close_open_sql = "UPDATE chunk SET open=NULL WHERE open IS NOT NULL";
// Closing chunks writes their entries into the indexes on the end; doing it for this many at once shares
// those pages, while every range read walks no more than this many open ones.
constexpr std::int64_t most_open_chunks = 64;
constexpr std::string_view auto_rule_project_sql = "SELECT project_id FROM auto_rule WHERE exe_hash=?1 LIMIT 1";
constexpr std::string_view file_new_chunk_sql = "UPDATE chunk SET project_id=?1 WHERE id=?2";
constexpr std::string_view split_source_sql
    = "SELECT start_ts,end_ts,app,title,exe_hash,kind,project_id,task_id FROM chunk WHERE id=?1";
constexpr std::string_view insert_split_sql = "INSERT INTO chunk(start_ts,end_ts,app,title,exe_hash,kind,project_id,task_id)\n"
                                              "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
constexpr std::string_view insert_manual_sql = "INSERT INTO chunk(start_ts,end_ts,app,title,exe_hash,kind,project_id,task_id)\n"
                                               "VALUES(?1,?2,?3,?4,'','manual',?5,?6)";
constexpr std::string_view delete_chunk_sql = "DELETE FROM chunk WHERE id=?1";
constexpr std::string_view file_chunk_sql = "UPDATE chunk SET project_id=?1, task_id=?2 WHERE id=?3";
}

// Unconditional: the update's result is discarded, so an id that is gone changes no row and is not
// reported.
void extend_chunk(Store& store, std::int64_t id, std::int64_t end)
{
    Statement& update = store.prepared(extend_chunk_sql);
    update.bind(1, end);
    update.bind(2, id);
    (void)update.run();
}

bool extend_chunk_from(Store& store, std::int64_t id, std::int64_t expected_end, std::int64_t end)
{
    Statement& update = store.prepared(extend_chunk_from_sql);
    update.bind(1, end);
    update.bind(2, id);
    update.bind(3, expected_end);
    // changes() tells a match from a miss, because the update succeeds with zero rows when the id
    // is gone or its end moved, e.g. expected_end 100 after a split set the end to 80.
    return update.run() && update.changes() > 0;
}

std::optional<std::int64_t> insert_captured_chunk(Store& store, std::int64_t start, std::int64_t end, std::string_view exe,
    std::string_view app, std::string_view title, std::string_view kind)
{
    // An empty exe gives an empty hash, which also skips the auto-rule lookup below.
    std::string exe_hash = exe.empty() ? std::string() : store.text_hash(exe);
    auto sealed_app = store.encrypt_field(app);
    auto sealed_title = store.encrypt_field(title);
    if (!sealed_app || !sealed_title)
        return std::nullopt;
    // One commit for the whole start of a chunk: each commit writes every page it touched once more. A
    // caller's own transaction is joined.
    std::optional<Transaction> transaction;
    // Autocommit on means this connection has no open transaction; only then is one begun here,
    // otherwise every write lands in the caller's transaction.
    if (sqlite3_get_autocommit(state_of(store).db) != 0) {
        auto begun = Transaction::begin(store);
        if (!begun)
            return std::nullopt;
        transaction.emplace(std::move(*begun));
    }
    Statement& count = store.prepared(count_open_sql);
    // Checked before each insert: 63 open chunks let the insert make 64, and the next start sees
    // 64, closes them all and leaves only itself open. A count that fails to step closes nothing.
    const bool close = count.step() && count.column_int(0) >= most_open_chunks;
    count.reset();
    if (close && !store.prepared(close_open_sql).run())
        return std::nullopt;
    Statement& insert = store.prepared(insert_captured_sql);
    insert.bind(1, start);
    insert.bind(2, end);
    insert.bind(3, std::string_view(*sealed_app));
    insert.bind(4, std::string_view(*sealed_title));
    insert.bind(5, std::string_view(exe_hash));
    insert.bind(6, kind);
    if (!insert.run())
        return std::nullopt;
    // The rowid is read on the same connection straight after the insert, before any other insert
    // here could change it.
    std::int64_t id = sqlite3_last_insert_rowid(state_of(store).db);
    // Only activity chunks with a known executable are filed by a rule; LIMIT 1 takes the first
    // matching rule's project.
    if (!exe_hash.empty() && kind == chunk_kind::activity) {
        Statement& rule = store.prepared(auto_rule_project_sql);
        rule.bind(1, std::string_view(exe_hash));
        std::optional<std::int64_t> project_id;
        if (rule.step())
            project_id = rule.column_optional_int(0);
        rule.reset();
        if (project_id) {
            // The filing's result is ignored: if it fails, the chunk still stands, unfiled.
            Statement& file = store.prepared(file_new_chunk_sql);
            file.bind(1, *project_id);
            file.bind(2, id);
            (void)file.run();
        }
    }
    // Only a transaction begun here is committed; a caller's is left for the caller to end.
    if (transaction && !transaction->commit())
        return std::nullopt;
    return id;
}

// Cuts a chunk at at: the row keeps its id and now ends at at, and a new row runs from at to the
// old end with the same texts, executable hash, kind, project and task.
std::expected<bool, std::string> split_chunk(Store& store, std::int64_t id, std::int64_t at)
{
    // Both writes or neither: a shortened first part without its second part would lose time. The chunk is
    // read inside, so a recorder extending it meanwhile has either landed already or waits.
    auto transaction = Transaction::begin(store);
    if (!transaction)
        return std::unexpected(transaction.error());
    Statement& read = store.prepared(split_source_sql);
    read.bind(1, id);
    // No row: a failed read is returned as an error, a missing chunk as false.
    if (!read.step()) {
        if (!read.succeeded())
            return std::unexpected(read.error());
        return false;
    }
    const std::int64_t start = read.column_int(0);
    const std::int64_t end = read.column_int(1);
    // The texts are decrypted here and sealed again below, so the second part gets texts from
    // encrypt_field rather than the first part's stored ciphertext.
    const std::string app = store.decrypt_field(read.column_text_view(2));
    const std::string title = store.decrypt_field(read.column_text_view(3));
    const std::string exe_hash = read.column_text(4);
    const std::string kind = read.column_text(5);
    const std::optional<std::int64_t> project_id = read.column_optional_int(6);
    const std::optional<std::int64_t> task_id = read.column_optional_int(7);
    read.reset();
    // The point must lie strictly inside: for a chunk from 100 to 200, 150 splits it, while 100 or
    // 200 would leave an empty part and give false.
    if (!(start < at && at < end))
        return false;
    auto sealed_app = store.encrypt_field(app);
    if (!sealed_app)
        return std::unexpected(sealed_app.error());
    auto sealed_title = store.encrypt_field(title);
    if (!sealed_title)
        return std::unexpected(sealed_title.error());
    // extend_chunk_sql serves to shorten the first part, which keeps its id.
    Statement& shorten = store.prepared(extend_chunk_sql);
    shorten.bind(1, at);
    shorten.bind(2, id);
    if (auto done = shorten.run(); !done)
        return std::unexpected(done.error());
    Statement& insert = store.prepared(insert_split_sql);
    insert.bind(1, at);
    insert.bind(2, end);
    insert.bind(3, std::string_view(*sealed_app));
    insert.bind(4, std::string_view(*sealed_title));
    insert.bind(5, std::string_view(exe_hash));
    insert.bind(6, std::string_view(kind));
    insert.bind(7, project_id);
    insert.bind(8, task_id);
    if (auto done = insert.run(); !done)
        return std::unexpected(done.error());
    // The count is raised inside the same transaction, so it commits together with both rows or
    // not at all.
    if (auto counted = count_chunk_edit(store); !counted)
        return std::unexpected(counted.error());
    if (auto committed = transaction->commit(); !committed)
        return std::unexpected(committed.error());
    return true;
}

std::expected<void, std::string> add_manual_entry(Store& store, std::int64_t start, std::int64_t end, std::string_view title,
    std::optional<std::int64_t> project_id, std::optional<std::int64_t> task_id)
{
    // A hand entry's app text is this fixed phrase, sealed like a title; the SQL gives it an empty
    // exe hash and the kind 'manual'.
    auto sealed_app = store.encrypt_field("Added by hand");
    if (!sealed_app)
        return std::unexpected(sealed_app.error());
    auto sealed_title = store.encrypt_field(title);
    if (!sealed_title)
        return std::unexpected(sealed_title.error());
    // Both texts are sealed before counted_edit runs, so a sealing failure writes nothing.
    return counted_edit(store, [&]() {
        Statement& insert = store.prepared(insert_manual_sql);
        insert.bind(1, start);
        insert.bind(2, end);
        insert.bind(3, std::string_view(*sealed_app));
        insert.bind(4, std::string_view(*sealed_title));
        insert.bind(5, project_id);
        insert.bind(6, task_id);
        return insert.run();
    });
}

std::expected<void, std::string> delete_chunk(Store& store, std::int64_t id)
{
    return counted_edit(store, [&]() {
        Statement& remove = store.prepared(delete_chunk_sql);
        remove.bind(1, id);
        return remove.run();
    });
}

std::expected<void, std::string> file_chunk(
    Store& store, std::int64_t id, std::optional<std::int64_t> project_id, std::optional<std::int64_t> task_id)
{
    // One chunk takes the many-chunk path with a one-element list.
    return file_chunks(store, { id }, project_id, task_id);
}

std::expected<void, std::string> file_chunks(Store& store, const std::vector<std::int64_t>& ids,
    std::optional<std::int64_t> project_id, std::optional<std::int64_t> task_id)
{
    // The same project and task are bound for every id. The first failing update ends the loop and
    // returns its error through counted_edit; an empty list runs no update.
    return counted_edit(store, [&]() -> std::expected<void, std::string> {
        for (std::int64_t id : ids) {
            Statement& file = store.prepared(file_chunk_sql);
            file.bind(1, project_id);
            file.bind(2, task_id);
            file.bind(3, id);
            if (auto filed = file.run(); !filed)
                return filed;
        }
        return {};
    });
}
