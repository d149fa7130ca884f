#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

// The one home of calendar-day and wall-clock arithmetic: day counts, the offset a zone has in force, the instants
// at which a wall time shows, local midnights, and the local dates and times the program writes. Texts are written
// the same whatever the process locale is (the GUI toolkit may change it).

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t days_from_civil(std::int64_t year, int month, int day);
std::chrono::year_month_day civil_from_days(std::int64_t days);
// Unix seconds of a date and time read as UTC.
std::int64_t utc_seconds_of(std::chrono::year_month_day date, std::int64_t second_of_day = 0);

// The offset from UTC, in seconds, a time zone has in force at an instant; nothing when the zone cannot say.
using OffsetAt = std::function<std::optional<std::int64_t>(std::int64_t)>;
// The machine's own zone.
std::optional<std::int64_t> machine_offset_at(std::int64_t unix_seconds);

// The instants at which a zone's clock shows a wall time (given as if it were UTC).
struct WallTimeInstants {
    bool known { true }; // false when the zone could not say an offset around the time
    int count { 0 }; // 0: the clocks skip it, 1: it shows once, 2: the clocks show it twice
    std::int64_t earliest { 0 }; // when count > 0
    std::int64_t smallest_offset { 0 }; // the offsets in force within a day of the time
    std::int64_t largest_offset { 0 };
};
WallTimeInstants wall_time_instants(std::int64_t wall_as_utc, const OffsetAt& offset_at = machine_offset_at);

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

// "%Y-%m-%d" of the local date at the instant.
std::string local_date_text(std::int64_t unix_seconds);
// "%H:%M:%S" of the local time at the instant.
std::string local_clock_text(std::int64_t unix_seconds);
// "%H:%M" of the local time at the instant.
std::string local_hour_minute(std::int64_t unix_seconds);
// The local calendar year at the instant.
int local_year(std::int64_t unix_seconds);
// "%a %b %-d" with English names, as in "Mon Jul 14".
std::string local_day_label(std::int64_t unix_seconds);
// "%b %-d" with English names, as in "Jul 14".
std::string local_month_day(std::int64_t unix_seconds);
