#pragma once

#include "db/store.h"

#include <expected>
#include <functional>
#include <string>

struct sqlite3;
class Store;

// The Store's lookup key, loaded from the key file when first asked for; asked only by a migration that
// re-keys stored hashes.
using LookupKeySource = std::function<std::expected<const unsigned char*, std::string>()>;

struct SchemaOutcome {
    // The stored lookup hashes were re-keyed: the hashes as they were should be checkpointed out of the file.
    bool rekeyed_hashes { false };
};

// Sets the connection up (WAL, secure delete) and brings the file to the latest schema: a new database
// gets resources/schema.sql at once, an earlier one the numbered migrations after its PRAGMA user_version.
[[nodiscard]] std::expected<SchemaOutcome, std::string> apply_schema(sqlite3* db, const LookupKeySource& lookup_key);

// Names written before encryption existed are encrypted in place; the file is vacuumed so the plain
// names no longer stand in it.
void encrypt_legacy_names(Store& store);
