#pragma once

#include "db/records.h"
#include "db/store.h"

#include <cstdint>
#include <string>
#include <string_view>

class Store;

// The text with every double quote doubled (the enclosing quotes belong to the line).
std::string csv_quote(std::string_view text);

std::string export_entries_csv(Store& store, std::int64_t from, std::int64_t to, std::int64_t rounding_minutes);
std::string export_report_csv(
    Store& store, std::int64_t from, std::int64_t to, ReportGrouping grouping, std::int64_t rounding_minutes);
std::string export_all_csv(Store& store);
