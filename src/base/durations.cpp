#include "base/durations.h"

#include "base/text.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace {

std::int64_t utc_offset_at(std::int64_t unix_seconds)
{
    std::time_t time = static_cast<std::time_t>(unix_seconds);
    std::tm local {};
    if (!localtime_r(&time, &local))
        return 0;
    return local.tm_gmtoff;
}

}

std::string format_duration(std::int64_t seconds)
{
    std::int64_t hours = seconds / 3600;
    std::int64_t minutes = (seconds % 3600) / 60;
    if (seconds >= 3600)
        return format_text(minutes < 10 ? "{}h 0{}m" : "{}h {}m", hours, minutes);
    if (seconds >= 60)
        return format_text("{}m", minutes);
    return format_text("{}s", seconds);
}

std::int64_t local_midnight(std::chrono::year_month_day date)
{
    // The date's midnight counted as if it were UTC; the answer is an instant t with t + offset(t) == wall.
    const std::int64_t wall = std::chrono::sys_days(date).time_since_epoch().count() * 86400;
    // Offsets in force around the date: a day before and after covers any one clock change near it.
    const std::int64_t offsets[] = { utc_offset_at(wall - 86400), utc_offset_at(wall), utc_offset_at(wall + 86400) };
    std::optional<std::int64_t> earliest;
    for (std::int64_t offset : offsets) {
        std::int64_t candidate = wall - offset;
        if (utc_offset_at(candidate) == offset && (!earliest || candidate < *earliest))
            earliest = candidate;
    }
    if (earliest)
        return *earliest;

    // The clocks skip midnight: the day starts at the change, its first local time that exists.
    const std::int64_t before = *std::min_element(std::begin(offsets), std::end(offsets));
    const std::int64_t after = *std::max_element(std::begin(offsets), std::end(offsets));
    std::int64_t low = wall - after; // still before midnight on the wall clock
    std::int64_t high = wall - before; // already past it
    while (low + 1 < high) {
        std::int64_t middle = low + (high - low) / 2;
        if (middle + utc_offset_at(middle) >= wall)
            high = middle;
        else
            low = middle;
    }
    return high;
}

std::optional<std::int64_t> unique_local_midnight(std::chrono::year_month_day date)
{
    const std::int64_t wall = std::chrono::sys_days(date).time_since_epoch().count() * 86400;
    const std::int64_t offsets[] = { utc_offset_at(wall - 86400), utc_offset_at(wall), utc_offset_at(wall + 86400) };
    std::optional<std::int64_t> found;
    for (std::int64_t offset : offsets) {
        std::int64_t candidate = wall - offset;
        if (utc_offset_at(candidate) != offset || candidate == found)
            continue;
        if (found)
            return std::nullopt;
        found = candidate;
    }
    return found;
}

std::chrono::year_month_day local_date(std::int64_t unix_seconds)
{
    std::time_t time = static_cast<std::time_t>(unix_seconds);
    std::tm local {};
    if (!localtime_r(&time, &local))
        return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(unix_seconds / 86400)));
    return std::chrono::year_month_day(std::chrono::year(local.tm_year + 1900),
        std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)), std::chrono::day(static_cast<unsigned>(local.tm_mday)));
}

DayBounds local_day_bounds_at(std::int64_t now, std::int64_t day_offset)
{
    std::chrono::sys_days today(local_date(now));
    std::chrono::year_month_day shown(today + std::chrono::days(day_offset));
    DayBounds bounds;
    bounds.start = local_midnight(shown);
    bounds.end = bounds.start + 86400;
    std::time_t start = static_cast<std::time_t>(bounds.start);
    localtime_r(&start, &bounds.midnight);
    return bounds;
}

DayBounds local_day_bounds(std::int64_t day_offset)
{
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return local_day_bounds_at(now.count(), day_offset);
}
