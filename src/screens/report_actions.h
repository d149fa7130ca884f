#pragma once

#include "db/records.h"
#include "db/store.h"
#include "state/app_state.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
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

// "across last 7 days", or for a custom range "across Jul 1 to Jul 14" (the last day is end - 1 second); when
// either end lies outside the current year, each end names its year: "across Dec 17, 2025 to Dec 17, 2026".
std::string range_summary_text(RangePreset preset, std::int64_t start, std::int64_t end, std::int64_t now);
// "rounded up to 15 minutes" from 2 minutes up.
std::optional<std::string> rounding_note(std::int64_t increment);
// A row's share of the total in single precision, the nearest whole percent (a tie to even): "67%".
std::string share_text(std::int64_t seconds, std::int64_t total);
// A table bar's length: max(width - 390, 40) scaled by the row against the largest.
float report_bar_length(std::int64_t seconds, std::int64_t largest, float width);

// The three CSV files; each kind runs as a job of its own, so a second click on one while it runs starts nothing.
enum class ExportKind : std::uint8_t {
    Report = 0,
    Entries = 1,
    Everything = 2,
};

// What an export writes: the grouped report or every entry of a range (with the grouping and rounding shown), or
// everything ever recorded.
struct ExportRequest {
    ExportKind kind { ExportKind::Everything };
    ReportGrouping grouping { ReportGrouping::Project };
    std::int64_t start { 0 };
    std::int64_t end { 0 };
    std::int64_t increment { 1 };
};

// "quillmark-report.csv", "quillmark-entries.csv", "quillmark-all.csv".
std::string_view export_file_name(ExportKind kind);
// The CSV text of the export, read on the given connection.
std::string export_text(Store& store, const ExportRequest& request);
// Reads the export and writes it to its file in the store's folder, owner-only, read again when the entries were
// edited or erased meanwhile (a few times at most): "Saved {path}" or "Could not save: {reason}". before_write, when
// given, runs between each reading and writing.
std::string run_export(Store& store, const ExportRequest& request, const std::function<void()>& before_write = {});
// Starts the export on a thread and a connection of its own unless one of its kind runs: the window goes on drawing
// while a long history is read and written, and the outcome comes to the status line.
void start_export(AppState& app, const ExportRequest& request);
// Takes the outcomes of finished exports onto the status line, without waiting; true while one still runs.
bool take_export_outcomes(AppState& app);
