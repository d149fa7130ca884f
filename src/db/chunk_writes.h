#pragma once

#include "db/store.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class Store;

void extend_chunk(Store& store, std::int64_t id, std::int64_t end);
// Moves the end only while it still is the one the caller last wrote; false when no row changed
// (the chunk was deleted, split or erased meanwhile).
[[nodiscard]] bool extend_chunk_from(Store& store, std::int64_t id, std::int64_t expected_end, std::int64_t end);
// A chunk the recorder starts: open, so extending it rewrites the row alone (the indexes on the end take
// it when it is closed, together with the other open ones).
[[nodiscard]] std::optional<std::int64_t> insert_captured_chunk(Store& store, std::int64_t start, std::int64_t end,
    std::string_view exe, std::string_view app, std::string_view title, std::string_view kind);
// True when split; false when the chunk is gone or the point is not inside it.
[[nodiscard]] std::expected<bool, std::string> split_chunk(Store& store, std::int64_t id, std::int64_t at);
[[nodiscard]] std::expected<void, std::string> add_manual_entry(Store& store, std::int64_t start, std::int64_t end,
    std::string_view title, std::optional<std::int64_t> project_id, std::optional<std::int64_t> task_id);
[[nodiscard]] std::expected<void, std::string> delete_chunk(Store& store, std::int64_t id);
[[nodiscard]] std::expected<void, std::string> file_chunk(
    Store& store, std::int64_t id, std::optional<std::int64_t> project_id, std::optional<std::int64_t> task_id);
// All of them or none.
[[nodiscard]] std::expected<void, std::string> file_chunks(Store& store, const std::vector<std::int64_t>& ids,
    std::optional<std::int64_t> project_id, std::optional<std::int64_t> task_id);
