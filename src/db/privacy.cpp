/*
 * Keeps per-program privacy rules and erases recorded chunks. Rules live in app_rule keyed by a
 * hash of the plain program path, with the path and app name stored encrypted, so lookups hash the
 * path and listings decrypt. Each erase first drops the decrypted texts kept in memory, then
 * deletes inside counted_edit so the deletion counts as an edit. On success it flushes the WAL so
 * the deleted rows leave the file. erase_everything also turns secure_delete off for its bulk
 * delete, then vacuums.
 */
#include "db/privacy.h"
#include "db/edit_counter.h"
#include "base/name_order.h"

#include "db/field_cipher.h"
#include "db/kept_texts.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <sqlite3.h>

namespace {
constexpr std::string_view list_app_rules_sql = "SELECT exe, app, level FROM app_rule";
constexpr std::string_view set_app_level_sql = "INSERT INTO app_rule(exe_hash,exe,app,level) VALUES(?1,?2,?3,?4)\n"
                                               "             ON CONFLICT(exe_hash) DO UPDATE SET level=excluded.level";
constexpr std::string_view read_level_sql = "SELECT level FROM app_rule WHERE exe_hash=?1";
constexpr std::string_view delete_app_rule_sql = "DELETE FROM app_rule WHERE exe_hash=?1";
constexpr std::string_view delete_program_chunks_sql = "DELETE FROM chunk WHERE exe_hash=?1";
constexpr std::string_view erase_day_sql = "DELETE FROM chunk WHERE start_ts >= ?1 AND start_ts < ?2";
constexpr std::string_view erase_everything_sql = "DELETE FROM chunk";

// Erased rows must not stay readable in the WAL: it is copied into the (secure-deleting) database and
// emptied, now or, past another connection's reader, as soon as that has finished.
void flush_erased(Store& store)
{
    // Nothing reads across an erase.
    finish_open_statements(store.handle());
    // The open statements are finished first: a statement still stepping holds a read that a
    // truncating checkpoint cannot pass.
    store.checkpoint_truncate();
}

// Binds the params, runs the SQL and returns the rows it changed, as the statement reports them. A
// bind or run failure returns that error instead.
std::expected<std::uint64_t, std::string> delete_counted(Store& store, std::string_view sql, const SqlParams& params)
{
    Statement& remove = store.prepared(sql);
    if (!remove.bind_all(params))
        return std::unexpected(remove.error());
    if (auto done = remove.run(); !done)
        return std::unexpected(done.error());
    return static_cast<std::uint64_t>(remove.changes());
}

// Passes the result through unchanged. It flushes only after a successful delete, so a failed one
// returns with no checkpoint taken.
std::expected<std::uint64_t, std::string> flushed_count(Store& store, std::expected<std::uint64_t, std::string> deleted)
{
    if (deleted)
        flush_erased(store);
    return deleted;
}
}

PrivacyLevel privacy_level_from_text(std::string_view text)
{
    if (text == "never")
        return PrivacyLevel::Never;
    if (text == "app_only")
        return PrivacyLevel::AppOnly;
    return PrivacyLevel::Full;
}

// Full breaks to the final return, which also catches any value outside the enum.
std::string_view privacy_level_text(PrivacyLevel level)
{
    switch (level) {
    case PrivacyLevel::AppOnly:
        return "app_only";
    case PrivacyLevel::Never:
        return "never";
    case PrivacyLevel::Full:
        break;
    }
    return "full";
}

// The query has no ORDER BY. Rules come out sorted by their decrypted app name, not by path or
// level.
std::vector<AppRule> app_rules(Store& store)
{
    std::vector<AppRule> rules;
    Statement& query = store.prepared(list_app_rules_sql);
    while (query.step())
        rules.push_back({ store.decrypt_field(query.column_text_view(0)), store.decrypt_field(query.column_text_view(1)),
            privacy_level_from_text(query.column_text_view(2)) });
    sort_by_name_order(rules, [](const AppRule& rule) -> std::string_view { return rule.app; });
    return rules;
}

// Both texts are sealed before anything is bound, so a failed encryption returns with no row
// written. The lookup key is hashed from the plain path.
std::expected<void, std::string> set_app_level(Store& store, std::string_view exe, std::string_view app, PrivacyLevel level)
{
    auto sealed_exe = store.encrypt_field(exe);
    if (!sealed_exe)
        return std::unexpected(sealed_exe.error());
    auto sealed_app = store.encrypt_field(app);
    if (!sealed_app)
        return std::unexpected(sealed_app.error());
    std::string exe_hash = store.text_hash(exe);
    Statement& upsert = store.prepared(set_app_level_sql);
    upsert.bind(1, std::string_view(exe_hash));
    upsert.bind(2, std::string_view(*sealed_exe));
    upsert.bind(3, std::string_view(*sealed_app));
    upsert.bind(4, privacy_level_text(level));
    return upsert.run();
}

// A stored level text that names no level reads as Full, through privacy_level_from_text.
std::optional<PrivacyLevel> app_level(Store& store, std::string_view exe)
{
    Statement& read = store.prepared(read_level_sql);
    read.bind(1, std::string_view(store.text_hash(exe)));
    std::optional<PrivacyLevel> level;
    if (read.step())
        level = privacy_level_from_text(read.column_text_view(0));
    read.reset();
    return level;
}

// Takes the hash itself, unlike app_level. The statement's error is read before reset, so a failed
// step is told apart from a missing row.
std::expected<bool, std::string> has_app_rule(Store& store, std::string_view exe_hash)
{
    Statement& read = store.prepared(read_level_sql);
    read.bind(1, exe_hash);
    const bool found = read.step();
    std::string error = read.error();
    read.reset();
    if (!error.empty())
        return std::unexpected(std::move(error));
    return found;
}

std::expected<void, std::string> delete_app_rule(Store& store, std::string_view exe)
{
    Statement& remove = store.prepared(delete_app_rule_sql);
    remove.bind(1, std::string_view(store.text_hash(exe)));
    return remove.run();
}

// Drops the cached decrypted texts before deleting the program's chunks by path hash. The
// program's privacy rule is left in place.
std::expected<std::uint64_t, std::string> delete_program_chunks(Store& store, std::string_view exe)
{
    forget_decrypted_texts(store);
    return flushed_count(
        store, counted_edit(store, [&] { return delete_counted(store, delete_program_chunks_sql, { store.text_hash(exe) }); }));
}

// The rule write and the delete run in one counted_edit. A failed rule write returns before any
// chunk is deleted.
std::expected<std::uint64_t, std::string> exclude_program(Store& store, std::string_view exe, std::string_view app)
{
    forget_decrypted_texts(store);
    auto deleted = counted_edit(store, [&]() -> std::expected<std::uint64_t, std::string> {
        if (auto set = set_app_level(store, exe, app, PrivacyLevel::Never); !set)
            return std::unexpected(set.error());
        return delete_counted(store, delete_program_chunks_sql, { store.text_hash(exe) });
    });
    return flushed_count(store, deleted);
}

// Matches chunks by start only: a chunk that began before start keeps its row even when it runs on
// into the day.
std::expected<std::uint64_t, std::string> erase_day(Store& store, std::int64_t start, std::int64_t end)
{
    forget_decrypted_texts(store);
    return flushed_count(store, counted_edit(store, [&] { return delete_counted(store, erase_day_sql, { start, end }); }));
}

std::expected<void, std::string> erase_everything(Store& store)
{
    forget_decrypted_texts(store);
    // The VACUUM below rewrites every page still in use and the checkpoint cuts the file after them, so the
    // freed pages need not be zeroed first: for a year that is hundreds of megabytes through the WAL. Should
    // the VACUUM fail, that is reported, and erasing again finishes it.
    (void)store.execute("PRAGMA secure_delete=OFF");
    // The number deleted is dropped, since only success or failure is returned.
    auto deleted = counted_edit(store, [&] { return delete_counted(store, erase_everything_sql, {}); });
    // Every other erase relies on it.
    auto secured = store.execute("PRAGMA secure_delete=ON");
    // VACUUM runs even when the delete failed, as it compacts what is there.
    finish_open_statements(store.handle());
    auto vacuumed = store.vacuum();
    flush_erased(store);
    // The errors are reported in order: the delete's first, then the vacuum's, then the failure to
    // restore secure_delete. The WAL is flushed whatever the outcome.
    if (!deleted)
        return std::unexpected(deleted.error());
    if (!vacuumed)
        return vacuumed;
    return secured;
}
