/*
 * Turns the Reports tab's range preset and custom date texts into half-open [start, end) spans of
 * Unix seconds. digits and custom_date_midnight parse strict YYYY-MM-DD text into a checked
 * calendar date and its local midnight. range_bounds counts whole 86,400-second days back and
 * forward from today's local midnight. The AppState overload supplies the system clock.
 */
#include "screens/range_bounds.h"

#include "base/local_time.h"
#include "base/text.h"
#include "base/unicode.h"

#include <chrono>

namespace {

// Accepts only ASCII digits, and nothing for empty text. Callers pass at most four characters, so
// the value stays at most 9999.
std::optional<unsigned> digits(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value;
}

}

std::optional<std::int64_t> custom_date_midnight(std::string_view text)
{
    text = trim_white_space(text);
    // Only the exact 10-character form with dashes at offsets 4 and 7 gets through, before any
    // digit is read.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-')
        return std::nullopt;
    auto year = digits(text.substr(0, 4));
    auto month = digits(text.substr(5, 2));
    auto day = digits(text.substr(8, 2));
    if (!year || !month || !day)
        return std::nullopt;
    std::chrono::year_month_day date { std::chrono::year(static_cast<int>(*year)), std::chrono::month(*month),
        std::chrono::day(*day) };
    // Rejects numbers that are no calendar date, such as month 13 or day 31 of a 30-day month.
    if (!date.ok())
        return std::nullopt;
    return unique_local_midnight(date);
}

std::pair<std::int64_t, std::int64_t> range_bounds(
    RangePreset preset, std::string_view custom_from, std::string_view custom_to, std::int64_t now)
{
    const std::chrono::year_month_day today = local_date(now);
    const std::int64_t m = local_midnight(today);
    switch (preset) {
    case RangePreset::Today:
        return { m, m + 86400 };
    case RangePreset::Yesterday:
        return { m - 86400, m };
    case RangePreset::Last7Days:
        // Six days back plus today gives seven days.
        return { m - 6 * 86400, m + 86400 };
    case RangePreset::Last30Days:
        return { m - 29 * 86400, m + 86400 };
    case RangePreset::ThisMonth:
        // From the local midnight of the 1st of the current month through the end of today.
        return { local_midnight(today.year() / today.month() / std::chrono::day(1)), m + 86400 };
    case RangePreset::Custom:
        break;
    }
    // A From or To text that does not parse counts as today.
    const std::int64_t start = custom_date_midnight(custom_from).value_or(m);
    const std::int64_t end = custom_date_midnight(custom_to).value_or(m) + 86400;
    // A To day before the From day gives the From day alone. For example, From on day D and To on
    // day D−3 gives end = D−2 days, which is not after D, so end becomes D + 86,400.
    return { start, end > start ? end : start + 86400 };
}

std::pair<std::int64_t, std::int64_t> range_bounds(const AppState& app)
{
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return range_bounds(app.reports_form.range_preset, app.reports_form.custom_from, app.reports_form.custom_to, now.count());
}
