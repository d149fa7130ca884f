#pragma once

#include "db/store.h"

#include <cstdint>
#include <expected>
#include <string>

// Deletes every stored meeting and empties the write-ahead log, so the erased summaries are not left readable
// beside the database. The number of meetings deleted, or the SQLite error.
std::expected<std::int64_t, std::string> erase_all_meetings(Store& store);
