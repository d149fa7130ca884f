#include "db/chunk_writes.h"

#include "db/chunk_ranges.h"
#include "db/field_cipher.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <sqlite3.h>

namespace {
constexpr std::string_view extend_chunk_sql = "UPDATE chunk SET end_ts=?1 WHERE id=?2";
constexpr std::string_view extend_chunk_from_sql = "UPDATE chunk SET end_ts=?1 WHERE id=?2 AND end_ts=?3";
constexpr std::string_view insert_captured_sql = "INSERT INTO chunk(start_ts,end_ts,app,title,exe_hash,kind) VALUES(?1,?2,?3,?4,?5,?6)";
constexpr std::string_view auto_rule_project_sql = "SELECT project_id FROM auto_rule WHERE exe_hash=?1 LIMIT 1";
constexpr std::string_view file_new_chunk_sql = "UPDATE chunk SET project_id=?1 WHERE id=?2";
constexpr std::string_view exe_hash_of_chunk_sql = "SELECT exe_hash FROM chunk WHERE id=?1";
constexpr std::string_view insert_split_sql = "INSERT INTO chunk(start_ts,end_ts,app,title,exe_hash,kind,project_id,task_id)\n"
                                              "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)";
constexpr std::string_view insert_manual_sql = "INSERT INTO chunk(start_ts,end_ts,app,title,exe_hash,kind,project_id,task_id)\n"
                                               "VALUES(?1,?2,?3,?4,'','manual',?5,?6)";
constexpr std::string_view delete_chunk_sql = "DELETE FROM chunk WHERE id=?1";
constexpr std::string_view file_chunk_sql = "UPDATE chunk SET project_id=?1, task_id=?2 WHERE id=?3";
}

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
    return update.run() && update.changes() > 0;
}

std::optional<std::int64_t> insert_captured_chunk(Store& store, std::int64_t start, std::int64_t end, std::string_view exe,
    std::string_view app, std::string_view title, std::string_view kind)
{
    std::string exe_hash = exe.empty() ? std::string() : text_hash(exe);
    Statement& insert = store.prepared(insert_captured_sql);
    insert.bind(1, start);
    insert.bind(2, end);
    insert.bind(3, std::string_view(store.encrypt_field(app)));
    insert.bind(4, std::string_view(store.encrypt_field(title)));
    insert.bind(5, std::string_view(exe_hash));
    insert.bind(6, kind);
    if (!insert.run())
        return std::nullopt;
    std::int64_t id = sqlite3_last_insert_rowid(state_of(store).db);
    if (!exe_hash.empty() && kind == chunk_kind::activity) {
        Statement& rule = store.prepared(auto_rule_project_sql);
        rule.bind(1, std::string_view(exe_hash));
        std::optional<std::int64_t> project_id;
        if (rule.step())
            project_id = rule.column_optional_int(0);
        rule.reset();
        if (project_id) {
            Statement& file = store.prepared(file_new_chunk_sql);
            file.bind(1, *project_id);
            file.bind(2, id);
            (void)file.run();
        }
    }
    return id;
}

bool split_chunk(Store& store, std::int64_t id, std::int64_t at)
{
    auto found = query_chunks(store, chunk_by_id_sql, { id });
    if (found.empty())
        return false;
    const TimeChunk chunk = found.front();
    if (!(chunk.start < at && at < chunk.end))
        return false;
    std::string exe_hash;
    {
        Statement& read = store.prepared(exe_hash_of_chunk_sql);
        read.bind(1, id);
        if (read.step())
            exe_hash = read.column_text(0);
        read.reset();
    }
    // Both writes or neither: a shortened first part without its second part would lose time.
    auto transaction = Transaction::begin(store);
    if (!transaction)
        return false;
    Statement& shorten = store.prepared(extend_chunk_sql);
    shorten.bind(1, at);
    shorten.bind(2, id);
    if (!shorten.run() || shorten.changes() == 0)
        return false;
    Statement& insert = store.prepared(insert_split_sql);
    insert.bind(1, at);
    insert.bind(2, chunk.end);
    insert.bind(3, std::string_view(store.encrypt_field(chunk.app)));
    insert.bind(4, std::string_view(store.encrypt_field(chunk.title)));
    insert.bind(5, std::string_view(exe_hash));
    insert.bind(6, std::string_view(chunk.kind));
    insert.bind(7, chunk.project_id);
    insert.bind(8, chunk.task_id);
    if (!insert.run())
        return false;
    return transaction->commit().has_value();
}

void add_manual_entry(Store& store, std::int64_t start, std::int64_t end, std::string_view title,
    std::optional<std::int64_t> project_id, std::optional<std::int64_t> task_id)
{
    Statement& insert = store.prepared(insert_manual_sql);
    insert.bind(1, start);
    insert.bind(2, end);
    insert.bind(3, std::string_view(store.encrypt_field("Added by hand")));
    insert.bind(4, std::string_view(store.encrypt_field(title)));
    insert.bind(5, project_id);
    insert.bind(6, task_id);
    (void)insert.run();
}

std::expected<void, std::string> delete_chunk(Store& store, std::int64_t id)
{
    Statement& remove = store.prepared(delete_chunk_sql);
    remove.bind(1, id);
    return remove.run();
}

std::expected<void, std::string> file_chunk(Store& store, std::int64_t id, std::optional<std::int64_t> project_id,
    std::optional<std::int64_t> task_id)
{
    Statement& file = store.prepared(file_chunk_sql);
    file.bind(1, project_id);
    file.bind(2, task_id);
    file.bind(3, id);
    return file.run();
}
