/*
 * Keeps the store's settings as key/value rows in the setting table. Reads give a default when the
 * key is absent or NULL. Writes insert or replace, and a delete also truncates the WAL. A batch
 * shares one immediate transaction, and secret values are sealed before the ordinary write.
 */
#include "db/settings.h"

#include "base/integers.h"
#include "db/sql.h"

#include "db/store.h"
#include <algorithm>

namespace {
constexpr std::string_view read_setting_sql = "SELECT value FROM setting WHERE key=?1";
constexpr std::string_view upsert_setting_sql = "INSERT INTO setting(key,value) VALUES(?1,?2)\n"
                                                "ON CONFLICT(key) DO UPDATE SET value=excluded.value";
constexpr std::string_view delete_setting_sql = "DELETE FROM setting WHERE key=?1";
}

// Gives the fallback when no row matches, when the value is NULL, and when the step fails, since
// step then returns false.
std::string Store::setting_or(std::string_view key, std::string_view fallback)
{
    Statement& read = prepared(read_setting_sql);
    read.bind(1, key);
    std::string value(fallback);
    if (read.step() && !read.column_is_null(0))
        value = read.column_text(0);
    // A statement left on its row keeps this connection reading an old snapshot of the file.
    read.reset();
    return value;
}

std::expected<void, std::string> Store::set_setting(std::string_view key, std::string_view value)
{
    Statement& write = prepared(upsert_setting_sql);
    write.bind(1, key);
    write.bind(2, value);
    return write.run();
}

// A failed write returns early and drops the transaction, whose destructor rolls back the earlier
// writes. Commit is reached only when every write succeeded.
std::expected<void, std::string> Store::set_settings(std::initializer_list<std::pair<std::string_view, std::string_view>> values)
{
    auto transaction = Transaction::begin(*this);
    if (!transaction)
        return std::unexpected(transaction.error());
    for (auto [key, value] : values)
        if (auto written = set_setting(key, value); !written)
            return written;
    return transaction->commit();
}

std::expected<void, std::string> Store::delete_setting(std::string_view key)
{
    Statement& remove = prepared(delete_setting_sql);
    remove.bind(1, key);
    if (auto done = remove.run(); !done)
        return done;
    // The deleted value may be a secret: do not leave it readable in the WAL.
    checkpoint_truncate();
    return {};
}

std::expected<void, std::string> Store::set_secret_setting(std::string_view key, std::string_view value)
{
    auto sealed = encrypt_field(value);
    if (!sealed)
        return std::unexpected(sealed.error());
    return set_setting(key, *sealed);
}

std::int64_t Store::idle_threshold_seconds()
{
    // A value that parse_setting_integer rejects also gives 300.
    return parse_setting_integer(setting_or("idle_secs", "300")).value_or(300);
}

std::int64_t Store::rounding_minutes()
{
    std::int64_t minutes = parse_setting_integer(setting_or("increment", "1")).value_or(1);
    // A stored 0 or negative value gives 1, and 90 gives 60.
    return std::clamp<std::int64_t>(minutes, 1, 60);
}

bool Store::strict_mode()
{
    // Only the exact text "1" counts as on.
    return setting_or("allowlist_mode", "0") == "1";
}

bool Store::is_paused()
{
    return setting_or("paused", "0") == "1";
}
