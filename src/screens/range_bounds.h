#pragma once

#include "state/app_state.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

// The local midnight of a custom range's date text: white space trimmed, exactly "YYYY-MM-DD", a real
// calendar date whose midnight exists exactly once; nothing otherwise.
std::optional<std::int64_t> custom_date_midnight(std::string_view text);

// [start, end) in Unix seconds of a range preset at the instant now. Days are 86,400 seconds counted from
// today's local midnight; a custom text that does not read as a date counts as today, and a to date before
// the From date gives the From day alone.
std::pair<std::int64_t, std::int64_t> range_bounds(
    RangePreset preset, std::string_view custom_from, std::string_view custom_to, std::int64_t now);
// The same for the state's preset and custom texts, now.
std::pair<std::int64_t, std::int64_t> range_bounds(const AppState& app);
