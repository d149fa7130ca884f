/*
 * Converts between Unix seconds, civil dates and local wall-clock time, using localtime_r for the
 * machine's time zone. wall_time_instants finds which instants show a given wall time by trying
 * the offsets in force within a day of it. local_midnight and unique_local_midnight build on it to
 * find where a local day starts, and local_day_bounds_at turns that into a day's start and end.
 * The text formatters read local fields through local_tm and use a zeroed std::tm, or "--:--",
 * when the conversion fails.
 */
#include "base/local_time.h"

#include <algorithm>

namespace {

std::optional<std::tm> local_tm(std::int64_t unix_seconds)
{
    std::time_t time = static_cast<std::time_t>(unix_seconds);
    std::tm parts {};
    if (!localtime_r(&time, &parts))
        return std::nullopt;
    return parts;
}

void append_two_digits(std::string& out, int value)
{
    // Only the last two digits are written: 7 gives "07".
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

}

std::int64_t days_from_civil(std::int64_t year, int month, int day)
{
    // H. Hinnant's days_from_civil, for any year.
    year -= month <= 2;
    // Floor division for negative years: year -1 falls in era -1, not era 0.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    // Day within the March-based year: March is month 0, so the first of March gives (153 * 0 + 2)
    // / 5 + 0 = 0.
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 146097 days make a 400-year era; subtracting 719468 makes the Unix epoch's day come out as
    // 0.
    return era * 146097 + day_of_era - 719468;
}

std::chrono::year_month_day civil_from_days(std::int64_t days)
{
    return std::chrono::year_month_day(std::chrono::sys_days(std::chrono::days(days)));
}

std::int64_t utc_seconds_of(std::chrono::year_month_day date, std::int64_t second_of_day)
{
    // Treats the date and second as UTC, giving the wall time's numeric value rather than a real
    // instant.
    return static_cast<std::int64_t>(std::chrono::sys_days(date).time_since_epoch().count()) * 86400 + second_of_day;
}

std::optional<std::int64_t> machine_offset_at(std::int64_t unix_seconds)
{
    std::optional<std::tm> parts = local_tm(unix_seconds);
    if (!parts)
        return std::nullopt;
    // tm_gmtoff is seconds east of UTC, so local time equals UTC plus this offset.
    return parts->tm_gmtoff;
}

WallTimeInstants wall_time_instants(std::int64_t wall_as_utc, const OffsetAt& offset_at)
{
    WallTimeInstants found;
    // Every offset in force within a day of the wall time; a clock change always lies inside that window.
    std::int64_t offsets[3] {};
    int offset_count = 0;
    // Probing a day before, at and after the wall time catches an offset change on either side of
    // it.
    for (std::int64_t probe : { wall_as_utc - 86400, wall_as_utc, wall_as_utc + 86400 }) {
        std::optional<std::int64_t> offset = offset_at(probe);
        // If any lookup fails, the result returns at once with known set to false.
        if (!offset) {
            found.known = false;
            return found;
        }
        // Duplicates are dropped, so offset_count is 1 with no change nearby and 2 with one.
        if (std::find(offsets, offsets + offset_count, *offset) == offsets + offset_count)
            offsets[offset_count++] = *offset;
    }
    found.smallest_offset = *std::min_element(offsets, offsets + offset_count);
    found.largest_offset = *std::max_element(offsets, offsets + offset_count);
    for (int i = 0; i < offset_count; ++i) {
        // The wall time shows at this candidate only when the offset in force there is the one assumed.
        const std::int64_t candidate = wall_as_utc - offsets[i];
        // At a spring-forward from +3600 to +7200, a wall time inside the gap has its +3600
        // candidate fall where +7200 holds and its +7200 candidate where +3600 holds, so count
        // stays 0; at a fall-back both candidates match and count is 2.
        if (offset_at(candidate) != offsets[i])
            continue;
        // Of two matches, the earlier instant is kept.
        if (found.count == 0 || candidate < found.earliest)
            found.earliest = candidate;
        ++found.count;
    }
    return found;
}

std::int64_t local_midnight(std::chrono::year_month_day date)
{
    const std::int64_t wall = utc_seconds_of(date);
    const WallTimeInstants instants = wall_time_instants(wall);
    if (instants.count > 0)
        return instants.earliest;

    // The clocks skip midnight: the day starts at the change, its first local time that exists.
    std::int64_t low = wall - instants.largest_offset; // still before midnight on the wall clock
    std::int64_t high = wall - instants.smallest_offset; // already past it
    // Binary search for the first second whose wall time reaches midnight: low stays before it,
    // high at or after it.
    while (low + 1 < high) {
        std::int64_t middle = low + (high - low) / 2;
        if (middle + machine_offset_at(middle).value_or(0) >= wall)
            high = middle;
        else
            low = middle;
    }
    return high;
}

std::optional<std::int64_t> unique_local_midnight(std::chrono::year_month_day date)
{
    const WallTimeInstants instants = wall_time_instants(utc_seconds_of(date));
    // A midnight that is skipped or repeated gives nothing.
    if (instants.count != 1)
        return std::nullopt;
    return instants.earliest;
}

std::chrono::year_month_day local_date(std::int64_t unix_seconds)
{
    std::optional<std::tm> local = local_tm(unix_seconds);
    // If localtime_r fails, the instant's UTC day is used instead.
    if (!local)
        return civil_from_days(unix_seconds / 86400);
    return std::chrono::year_month_day(std::chrono::year(local->tm_year + 1900),
        std::chrono::month(static_cast<unsigned>(local->tm_mon + 1)), std::chrono::day(static_cast<unsigned>(local->tm_mday)));
}

DayBounds local_day_bounds_at(std::int64_t now, std::int64_t day_offset)
{
    std::chrono::sys_days today(local_date(now));
    // day_offset counts local days from today: -1 is yesterday, 1 tomorrow.
    std::chrono::year_month_day shown(today + std::chrono::days(day_offset));
    DayBounds bounds;
    bounds.start = local_midnight(shown);
    // The end is always 86400 seconds after the start, including on a day with a clock change.
    bounds.end = bounds.start + 86400;
    // The broken-down local time at the day's start, or a zeroed std::tm if the conversion fails.
    bounds.midnight = local_tm(bounds.start).value_or(std::tm {});
    return bounds;
}

DayBounds local_day_bounds(std::int64_t day_offset)
{
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return local_day_bounds_at(now.count(), day_offset);
}

std::string local_date_text(std::int64_t unix_seconds)
{
    std::tm parts = local_tm(unix_seconds).value_or(std::tm {});
    // The year in full, then the month and day zero-padded, separated by dashes.
    std::string out = std::to_string(parts.tm_year + 1900);
    out += '-';
    append_two_digits(out, parts.tm_mon + 1);
    out += '-';
    append_two_digits(out, parts.tm_mday);
    return out;
}

std::string local_clock_text(std::int64_t unix_seconds)
{
    std::string out = local_hour_minute(unix_seconds);
    out += ':';
    append_two_digits(out, local_tm(unix_seconds).value_or(std::tm {}).tm_sec);
    return out;
}

std::string local_hour_minute(std::int64_t unix_seconds)
{
    std::optional<std::tm> parts = local_tm(unix_seconds);
    // A failed conversion shows as "--:--" rather than as midnight.
    if (!parts)
        return "--:--";
    std::string out;
    append_two_digits(out, parts->tm_hour);
    out += ':';
    append_two_digits(out, parts->tm_min);
    return out;
}

std::string local_month_day(std::int64_t unix_seconds)
{
    static constexpr const char* months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    std::tm parts = local_tm(unix_seconds).value_or(std::tm {});
    // The double modulo keeps the index within 0 to 11 for any tm_mon, negative values included.
    std::string out = months[(parts.tm_mon % 12 + 12) % 12];
    out += ' ';
    out += std::to_string(parts.tm_mday);
    return out;
}

int local_year(std::int64_t unix_seconds)
{
    return local_tm(unix_seconds).value_or(std::tm {}).tm_year + 1900;
}

std::string local_day_label(std::int64_t unix_seconds)
{
    static constexpr const char* weekdays[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    std::tm parts = local_tm(unix_seconds).value_or(std::tm {});
    // The same guard keeps the weekday index within 0 to 6; the result reads like "Mon Jan 5".
    std::string out = weekdays[(parts.tm_wday % 7 + 7) % 7];
    out += ' ';
    out += local_month_day(unix_seconds);
    return out;
}
