/*
 * Formats a count of seconds as the program's duration text, choosing seconds, minutes or hours by
 * size.
 */
#include "base/durations.h"

#include "base/text.h"

std::string format_duration(std::int64_t seconds)
{
    std::int64_t hours = seconds / 3600;
    std::int64_t minutes = (seconds % 3600) / 60;
    // Minutes below 10 get a leading zero: 3725 seconds gives "1h 02m".
    if (seconds >= 3600)
        return format_text(minutes < 10 ? "{}h 0{}m" : "{}h {}m", hours, minutes);
    if (seconds >= 60)
        return format_text("{}m", minutes);
    return format_text("{}s", seconds);
}
