#pragma once

#include "app/app_state.h"
#include "db/records.h"
#include "db/store.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the Reports tab shows and what its controls do, without ImGui.

// "Today", "Yesterday", "Last 7 days", "Last 30 days", "This month", "Custom".
std::string_view range_preset_label(RangePreset preset);
inline constexpr std::array<RangePreset, 6> range_presets { RangePreset::Today, RangePreset::Yesterday, RangePreset::Last7Days,
    RangePreset::Last30Days, RangePreset::ThisMonth, RangePreset::Custom };

// The choices of "Round up to", in minutes.
inline constexpr std::array<std::int64_t, 6> rounding_increments { 1, 5, 6, 10, 15, 30 };
// "Project", "Task", "App", "Day", in ReportGrouping order.
std::vector<std::string> group_by_items();
// "Exact time", then "{} min" of each other increment.
std::vector<std::string> rounding_items();
// What the rounding combo shows for a stored increment, also one that is not a choice.
std::string rounding_text(std::int64_t increment);
// The item of the increment, or nothing when it is not among the choices.
std::optional<std::size_t> rounding_item_of(std::int64_t increment);
// A choice writes the setting only when it differs from the increment read at the start of the frame; a failed
// write says so.
void choose_rounding(Store& store, std::int64_t read, std::int64_t chosen, std::string& status);

// "across last 7 days", or for a custom range "across Jul 1 to Jul 14" (the last day is end - 1 second).
std::string range_summary_text(RangePreset preset, std::int64_t start, std::int64_t end);
// "rounded up to 15 minutes" from 2 minutes up.
std::optional<std::string> rounding_note(std::int64_t increment);
// A row's share of the total in single precision, the nearest whole percent (a tie to even): "67%".
std::string share_text(std::int64_t seconds, std::int64_t total);
// A table bar's length: max(width - 390, 40) scaled by the row against the largest.
float report_bar_length(std::int64_t seconds, std::int64_t largest, float width);

// Writes text to the file name in the data folder, owner-only: "Saved {path}" or "Could not save: {reason}".
std::string save_export(std::string_view file_name, std::string_view text);
std::string export_this_report(
    Store& store, ReportGrouping grouping, std::int64_t start, std::int64_t end, std::int64_t increment);
std::string export_every_entry(Store& store, std::int64_t start, std::int64_t end, std::int64_t increment);
std::string export_everything(Store& store);
