#pragma once

#include "db/records.h"
#include "db/store.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class Store;

// The text with every double quote doubled (the enclosing quotes belong to the line).
std::string csv_quote(std::string_view text);

std::string export_entries_csv(Store& store, std::int64_t from, std::int64_t to, std::int64_t rounding_minutes);
std::string export_report_csv(
    Store& store, std::int64_t from, std::int64_t to, ReportGrouping grouping, std::int64_t rounding_minutes);
std::string export_all_csv(Store& store);

// The files the exports are written to in the data folder: the grouped report, every entry of a range, and
// everything ever recorded.
inline constexpr std::string_view report_csv_name = "quillmark-report.csv";
inline constexpr std::string_view entries_csv_name = "quillmark-entries.csv";
inline constexpr std::string_view all_csv_name = "quillmark-all.csv";
// Writes an export to the file name in the store's folder, owner-only, when the count of chunk edits still stands
// where it stood before the text was read (chunk_edit_count): true. False, with nothing left written, when the
// chunks were edited or erased since, or the count cannot be read: the text may hold what an erase removed.
[[nodiscard]] std::expected<bool, std::string> write_export(
    Store& store, std::string_view file_name, std::string_view text, std::optional<std::int64_t> read_at);
// Removes the exports from the folder, and the new file of any export whose writer died before renaming it into
// place: they hold titles in clear, and an erase leaves none of them behind. An export that is not there is fine;
// a folder of that name is no export and stays.
// An export being written in this process is finished first, so it cannot come back after the removal.
[[nodiscard]] std::expected<void, std::string> remove_exports(const std::filesystem::path& folder);
