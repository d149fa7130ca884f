/*
 * Turns Unix seconds into fixed-format local date and time text with English names, built by hand
 * from localtime_r fields.
 */
#include "db/local_time.h"

#include <ctime>

namespace {

std::tm local_tm(std::int64_t unix_seconds)
{
    std::time_t time = static_cast<std::time_t>(unix_seconds);
    std::tm parts {};
    // On failure the fields are all zero, so local_date_text gives "1900-01-00" and
    // local_clock_text gives "00:00:00".
    if (!localtime_r(&time, &parts))
        parts = std::tm {};
    return parts;
}

void append_two_digits(std::string& out, int value)
{
    // Only the last two digits are written: 123 becomes "23".
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

}

std::string local_date_text(std::int64_t unix_seconds)
{
    std::tm parts = local_tm(unix_seconds);
    std::string out = std::to_string(parts.tm_year + 1900);
    out += '-';
    append_two_digits(out, parts.tm_mon + 1);
    out += '-';
    append_two_digits(out, parts.tm_mday);
    return out;
}

std::string local_clock_text(std::int64_t unix_seconds)
{
    std::tm parts = local_tm(unix_seconds);
    std::string out;
    append_two_digits(out, parts.tm_hour);
    out += ':';
    append_two_digits(out, parts.tm_min);
    out += ':';
    append_two_digits(out, parts.tm_sec);
    return out;
}

std::string local_month_day(std::int64_t unix_seconds)
{
    static constexpr const char* months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    std::tm parts = local_tm(unix_seconds);
    // The index is wrapped into 0 to 11, so a tm_mon of -1 would give "Dec".
    std::string out = months[(parts.tm_mon % 12 + 12) % 12];
    out += ' ';
    out += std::to_string(parts.tm_mday);
    return out;
}

int local_year(std::int64_t unix_seconds)
{
    return local_tm(unix_seconds).tm_year + 1900;
}

std::string local_day_label(std::int64_t unix_seconds)
{
    static constexpr const char* weekdays[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    std::tm parts = local_tm(unix_seconds);
    std::string out = weekdays[(parts.tm_wday % 7 + 7) % 7];
    out += ' ';
    // This converts the instant a second time.
    out += local_month_day(unix_seconds);
    return out;
}
