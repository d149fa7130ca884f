#pragma once

#include <cstdint>
#include <string>

// Local dates and times written the same whatever the process locale is (the GUI toolkit may change it).

// "%Y-%m-%d" of the local date at the instant.
std::string local_date_text(std::int64_t unix_seconds);
// "%H:%M:%S" of the local time at the instant.
std::string local_clock_text(std::int64_t unix_seconds);
// "%a %b %-d" with English names, as in "Mon Jul 14".
std::string local_day_label(std::int64_t unix_seconds);
// "%b %-d" with English names, as in "Jul 14".
std::string local_month_day(std::int64_t unix_seconds);
// The local calendar year at the instant.
int local_year(std::int64_t unix_seconds);
