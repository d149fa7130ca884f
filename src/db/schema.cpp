#include "db/schema.h"

#include "base/hex.h"
#include "base/resources.h"
#include "db/field_cipher.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <sqlite3.h>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

std::expected<void, std::string> run(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(sqlite_error(db));
    return {};
}

std::expected<std::int64_t, std::string> user_version(sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &statement, nullptr) != SQLITE_OK)
        return std::unexpected(sqlite_error(db));
    std::int64_t version = 0;
    int result = sqlite3_step(statement);
    if (result == SQLITE_ROW)
        version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    if (result != SQLITE_ROW)
        return std::unexpected(sqlite_error(db));
    return version;
}

// True when the query, its ?1, ?2, ... bound to the texts in order, gives a row.
bool gives_row(sqlite3* db, const char* sql, std::initializer_list<std::string_view> texts)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        return false;
    int index = 0;
    for (std::string_view text : texts)
        sqlite3_bind_text(statement, ++index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
    bool found = sqlite3_step(statement) == SQLITE_ROW;
    sqlite3_finalize(statement);
    return found;
}

bool has_table(sqlite3* db, std::string_view table)
{
    return gives_row(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?1", { table });
}

bool has_no_table(sqlite3* db)
{
    return !gives_row(db, "SELECT 1 FROM sqlite_master WHERE type='table'", {});
}

bool has_column(sqlite3* db, std::string_view table, std::string_view column)
{
    return gives_row(db, "SELECT 1 FROM pragma_table_info(?1) WHERE name=?2", { table, column });
}

// What a migration works on: the connection inside the migrating transaction, the latest schema, and the
// Store's lookup key for those that need it.
struct Migrating {
    sqlite3* db;
    const std::string& schema;
    const LookupKeySource& lookup_key;
    SchemaOutcome& outcome;
};

// Version 1: the columns added after the first release (a file of that time may already have some of
// them), then every table and index schema.sql holds that the file still lacks. schema.sql is the latest
// shape, so the columns its indexes name come first.
std::expected<void, std::string> migrate_to_1(const Migrating& migrating)
{
    sqlite3* db = migrating.db;
    struct Column {
        const char* table;
        const char* name;
        const char* add;
    };
    for (const Column& column : { Column { "chunk", "task_id", "ALTER TABLE chunk ADD COLUMN task_id INTEGER" },
             Column { "project", "name_hash", "ALTER TABLE project ADD COLUMN name_hash TEXT" },
             Column { "chunk", "open", "ALTER TABLE chunk ADD COLUMN open INTEGER" } }) {
        if (!has_table(db, column.table) || has_column(db, column.table, column.name))
            continue;
        if (auto added = run(db, column.add); !added)
            return added;
    }
    return run(db, migrating.schema.c_str());
}

// Version 2: the length index holds only the chunks longer than a day, the only ones read through it, so
// the recorder's extension of a shorter chunk each second no longer rewrites an entry of it.
std::expected<void, std::string> migrate_to_2(const Migrating& migrating)
{
    sqlite3* db = migrating.db;
    if (auto dropped = run(db, "DROP INDEX IF EXISTS chunk_length"); !dropped)
        return dropped;
    return run(db, "CREATE INDEX chunk_length ON chunk(end_ts - start_ts) WHERE end_ts - start_ts > 86400");
}

// Version 3: the index of filed chunks, which the filed time of a range reads alone.
std::expected<void, std::string> migrate_to_3(const Migrating& migrating)
{
    sqlite3* db = migrating.db;
    return run(db,
        "CREATE INDEX IF NOT EXISTS chunk_filed ON chunk(end_ts, start_ts, project_id, task_id, kind)\n"
        "WHERE project_id IS NOT NULL AND kind IN ('activity','manual')");
}

// Version 4: the recorder's open chunks are marked and kept out of the indexes on the end, which the
// extension each second would otherwise rewrite; chunk_open finds them. Every existing chunk is closed.
std::expected<void, std::string> migrate_to_4(const Migrating& migrating)
{
    sqlite3* db = migrating.db;
    // A file that came through version 1 here has the column already.
    if (!has_column(db, "chunk", "open"))
        if (auto added = run(db, "ALTER TABLE chunk ADD COLUMN open INTEGER"); !added)
            return added;
    return run(db,
        "DROP INDEX IF EXISTS chunk_span;\n"
        "DROP INDEX IF EXISTS chunk_filed;\n"
        "DROP INDEX IF EXISTS chunk_length;\n"
        "DROP INDEX IF EXISTS chunk_open;\n"
        "CREATE INDEX chunk_span ON chunk(end_ts, start_ts, kind, project_id, task_id) WHERE open IS NULL;\n"
        "CREATE INDEX chunk_filed ON chunk(end_ts, start_ts, project_id, task_id, kind)\n"
        "WHERE project_id IS NOT NULL AND kind IN ('activity','manual') AND open IS NULL;\n"
        "CREATE INDEX chunk_length ON chunk(end_ts - start_ts) WHERE end_ts - start_ts > 86400 AND open IS NULL;\n"
        "CREATE INDEX chunk_open ON chunk(start_ts) WHERE open IS NOT NULL;");
}

// Version 5: the count of edits of existing chunks, which every connection's kept listings and sums check.
std::expected<void, std::string> migrate_to_5(const Migrating& migrating)
{
    return run(migrating.db,
        "CREATE TABLE IF NOT EXISTS edit_counter (id INTEGER PRIMARY KEY CHECK (id = 1), edits INTEGER NOT NULL);\n"
        "INSERT OR IGNORE INTO edit_counter(id,edits) VALUES(1,0);");
}

// The stored hashes as the keyed lookup hash gives them, for the re-keying below. A value that is not an
// unkeyed digest (64 lower-case hex digits) is left as it is.
struct Rekeying {
    const unsigned char* lookup_key;
    // Most chunks share a few programs' hashes, and neighbouring rows often the same one.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view> {}(text); }
    };
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> done;
    const std::pair<const std::string, std::string>* last { nullptr };
};

void rekeyed_hash(sqlite3_context* context, int, sqlite3_value** arguments)
{
    auto* rekeying = static_cast<Rekeying*>(sqlite3_user_data(context));
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(arguments[0]));
    const std::string_view stored
        = text ? std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(arguments[0]))) : std::string_view();
    const bool digest_hex
        = stored.size() == 2 * digest_size && stored.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    if (!digest_hex) {
        sqlite3_result_value(context, arguments[0]);
        return;
    }
    if (rekeying->last == nullptr || rekeying->last->first != stored) {
        auto found = rekeying->done.find(stored);
        if (found == rekeying->done.end()) {
            unsigned char digest[digest_size];
            const std::string bytes = hex_decode(stored);
            std::memcpy(digest, bytes.data(), digest_size);
            std::string hash = keyed_text_hash(rekeying->lookup_key, digest);
            if (hash.empty()) {
                sqlite3_result_error(context, "could not compute a lookup hash", -1);
                return;
            }
            found = rekeying->done.emplace(std::string(stored), std::move(hash)).first;
        }
        rekeying->last = &*found;
    }
    const std::string& hash = rekeying->last->second;
    sqlite3_result_text(context, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
}

// Version 6: the lookup hashes take a key, so the file alone no longer lets a word list find program paths,
// project names and meetings. Every stored hash is re-keyed from the digest it holds.
std::expected<void, std::string> migrate_to_6(const Migrating& migrating)
{
    sqlite3* db = migrating.db;
    auto key = migrating.lookup_key();
    if (!key)
        return std::unexpected(key.error());
    Rekeying rekeying { *key, {}, nullptr };
    constexpr const char* function = "quillmark_rekeyed_hash";
    if (sqlite3_create_function_v2(db, function, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, &rekeying,
            rekeyed_hash, nullptr, nullptr, nullptr)
        != SQLITE_OK)
        return std::unexpected(sqlite_error(db));
    auto rekeyed = run(db,
        "UPDATE chunk SET exe_hash=quillmark_rekeyed_hash(exe_hash) WHERE exe_hash<>'';\n"
        "UPDATE auto_rule SET exe_hash=quillmark_rekeyed_hash(exe_hash);\n"
        "UPDATE app_rule SET exe_hash=quillmark_rekeyed_hash(exe_hash);\n"
        "UPDATE project SET name_hash=quillmark_rekeyed_hash(name_hash) WHERE name_hash IS NOT NULL;\n"
        "UPDATE cal_event SET uid_hash=quillmark_rekeyed_hash(uid_hash);");
    sqlite3_create_function_v2(db, function, 1, SQLITE_UTF8, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (rekeyed)
        migrating.outcome.rekeyed_hashes = true;
    return rekeyed;
}

// Version 7: the index of meetings longer than a day, so a range of days no longer reads every meeting that
// started before it.
std::expected<void, std::string> migrate_to_7(const Migrating& migrating)
{
    return run(
        migrating.db, "CREATE INDEX IF NOT EXISTS cal_length ON cal_event(end_ts - start_ts) WHERE end_ts - start_ts > 86400");
}

using Migration = std::expected<void, std::string> (*)(const Migrating&);
// Migration i takes a file at version i to version i + 1; append new ones, never change old ones.
constexpr Migration migrations[]
    = { migrate_to_1, migrate_to_2, migrate_to_3, migrate_to_4, migrate_to_5, migrate_to_6, migrate_to_7 };
constexpr std::int64_t latest_version = std::size(migrations);

std::expected<SchemaOutcome, std::string> migrate(sqlite3* db, const std::string& schema, const LookupKeySource& lookup_key)
{
    SchemaOutcome outcome;
    auto version = user_version(db);
    if (!version)
        return std::unexpected(version.error());
    if (*version >= latest_version)
        return outcome;
    // Another connection migrating a long history holds the write lock for longer than one busy wait. Its
    // migration is the one this connection would run, so it is waited for, not failed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
        auto begun = run(db, "BEGIN IMMEDIATE");
        if (begun)
            break;
        if ((sqlite3_extended_errcode(db) & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(begun.error());
        if (auto current = user_version(db); current && *current >= latest_version)
            return outcome;
    }
    auto finish = [&]() -> std::expected<void, std::string> {
        // Another connection may have migrated the file while this one waited for the lock.
        auto current = user_version(db);
        if (!current)
            return std::unexpected(current.error());
        if (*current >= latest_version)
            return {};
        if (*current == 0 && has_no_table(db)) {
            if (auto created = run(db, schema.c_str()); !created)
                return created;
        } else {
            const Migrating migrating { db, schema, lookup_key, outcome };
            for (std::int64_t step = *current; step < latest_version; ++step)
                if (auto migrated = migrations[step](migrating); !migrated)
                    return migrated;
        }
        std::string set_version = "PRAGMA user_version=" + std::to_string(latest_version);
        return run(db, set_version.c_str());
    };
    auto finished = finish();
    if (!finished) {
        (void)run(db, "ROLLBACK");
        return std::unexpected(finished.error());
    }
    if (auto committed = run(db, "COMMIT"); !committed)
        return std::unexpected(committed.error());
    return outcome;
}

constexpr std::string_view select_unencrypted_projects_sql = "SELECT id, name FROM project WHERE name_hash IS NULL";
constexpr std::string_view encrypt_project_sql = "UPDATE project SET name=?1, name_hash=?2 WHERE id=?3";
constexpr std::string_view select_tasks_sql = "SELECT id, name FROM task";
constexpr std::string_view encrypt_task_sql = "UPDATE task SET name=?1 WHERE id=?2";

}

void encrypt_legacy_names(Store& store)
{
    bool rewritten = false;
    struct Row {
        std::int64_t id;
        std::string name;
    };
    std::vector<Row> projects;
    {
        Statement& listing = store.prepared(select_unencrypted_projects_sql);
        while (listing.step())
            projects.push_back({ listing.column_int(0), listing.column_text(1) });
        if (!listing.succeeded())
            return;
    }
    for (const Row& row : projects) {
        // A name that cannot be encrypted stays as it is, never replaced by an empty one.
        auto sealed = store.encrypt_field(row.name);
        if (!sealed)
            continue;
        Statement& update = store.prepared(encrypt_project_sql);
        update.bind(1, std::string_view(*sealed));
        update.bind(2, std::string_view(store.text_hash(row.name)));
        update.bind(3, row.id);
        if (update.run() && update.changes() > 0)
            rewritten = true;
    }
    std::vector<Row> tasks;
    {
        Statement& listing = store.prepared(select_tasks_sql);
        while (listing.step())
            tasks.push_back({ listing.column_int(0), listing.column_text(1) });
        if (!listing.succeeded())
            return;
    }
    for (const Row& row : tasks) {
        if (row.name.empty() || !store.decrypt_field(row.name).empty())
            continue;
        auto sealed = store.encrypt_field(row.name);
        if (!sealed)
            continue;
        Statement& update = store.prepared(encrypt_task_sql);
        update.bind(1, std::string_view(*sealed));
        update.bind(2, row.id);
        if (update.run() && update.changes() > 0)
            rewritten = true;
    }
    if (rewritten) {
        (void)store.vacuum();
        // The vacuumed pages wait in the WAL, and the plain names with them, until a checkpoint.
        store.checkpoint_truncate();
    }
}

std::expected<SchemaOutcome, std::string> apply_schema(sqlite3* db, const LookupKeySource& lookup_key)
{
    // Switching a new file to WAL answers "locked" at once, without the busy wait, while another
    // connection opens it at the same moment; the batch is idempotent, so it is tried again for as long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    for (;;) {
        int result = sqlite3_exec(db, "PRAGMA journal_mode=WAL;\nPRAGMA secure_delete=ON;", nullptr, nullptr, nullptr);
        if (result == SQLITE_OK)
            break;
        if ((result & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(sqlite_error(db));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // WAL makes each commit durable at the next checkpoint; the recorder writes every second.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    return migrate(db, std::string(resource_text("schema.sql")), lookup_key);
}
