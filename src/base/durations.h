#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

// The one duration text of the program: "45s", "59m", "1h 05m", "25h 00m".
std::string format_duration(std::int64_t seconds);

// Unix seconds of the local date's first instant. A midnight that exists twice gives the earlier one;
// a midnight the clocks skip gives the first local time that exists on that date. Every day start of
// the program (shown day, --check, report ranges) goes through here.
std::int64_t local_midnight(std::chrono::year_month_day date);

// The date's local midnight when that wall time exists exactly once; nothing when the clocks skip it or
// pass it twice.
std::optional<std::int64_t> unique_local_midnight(std::chrono::year_month_day date);

// The local calendar date of a Unix time.
std::chrono::year_month_day local_date(std::int64_t unix_seconds);

struct DayBounds {
    std::int64_t start { 0 }; // the shown day's local midnight
    std::int64_t end { 0 }; // start + 86,400, also on days the clocks change
    std::tm midnight {}; // local date and time of start, for headings
};

// The day that lies day_offset calendar days from today's local date (negative is the past).
DayBounds local_day_bounds(std::int64_t day_offset);
// The same, with "now" given (tests).
DayBounds local_day_bounds_at(std::int64_t now, std::int64_t day_offset);
