#pragma once

#include "db/records.h"
#include "db/store.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

class Store;

// "Project", "Task", "App", "Day".
std::string_view report_grouping_name(ReportGrouping grouping);
// Rounds positive seconds up to a whole multiple of the given minutes; 1 minute or less leaves them exact.
std::int64_t round_report_totals(std::int64_t seconds, std::int64_t rounding_minutes);

std::vector<ReportEntry> report_entries(Store& store, std::int64_t from, std::int64_t to);
std::vector<ReportRow> report_rows(
    Store& store, std::int64_t from, std::int64_t to, ReportGrouping grouping, std::int64_t rounding_minutes);
std::vector<AppTotal> top_apps(Store& store, std::int64_t from, std::int64_t to, std::size_t limit);
std::vector<ProjectTotal> project_totals(Store& store, std::int64_t from, std::int64_t to);
