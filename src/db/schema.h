#pragma once

#include "db/store.h"

#include <expected>
#include <string>

struct sqlite3;
class Store;

// Sets the connection up (WAL, secure delete) and brings the file to the latest schema: a new database
// gets resources/schema.sql at once, an earlier one the numbered migrations after its PRAGMA user_version.
[[nodiscard]] std::expected<void, std::string> apply_schema(sqlite3* db);

// Names written before encryption existed are encrypted in place; the file is vacuumed so the plain
// names no longer stand in it.
void encrypt_legacy_names(Store& store);
