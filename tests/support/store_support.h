#pragma once

#include "db/sql.h"
#include "db/store.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Small readers for tests that look at what a Store wrote, straight from its connection.

// Column 0 of the first row, as text or as an integer; "" or 0 when no row came.
std::string query_text(Store& store, std::string_view sql, const SqlParams& params = {});
std::int64_t query_int(Store& store, std::string_view sql, const SqlParams& params = {});

// Opens the Store of the current HOME's data folder; fails the test (and gives nothing) when it cannot.
std::optional<Store> open_store_or_fail();

// The names of the folder's entries, sorted.
std::vector<std::string> folder_entries(const std::filesystem::path& folder);

// The permission bits of a path (without following a last symbolic link), or -1.
int permission_bits(const std::filesystem::path& path);
