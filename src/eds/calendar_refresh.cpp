/*
 * Turns the cal_sources setting and the current time into the request a calendar refresh job
 * takes, and starts the desktop's online-accounts settings. split_cal_sources feeds
 * make_calendar_refresh_request; open_online_accounts stands alone.
 */
#include "eds/calendar_refresh.h"

#include "base/process.h"
#include "base/unicode.h"

#include <utility>

std::vector<std::string> split_cal_sources(std::string_view cal_sources)
{
    std::vector<std::string> selected;
    // Each pass takes the text up to the next comma, or all that is left. So " a, ,b," gives {"a",
    // "b"}, and an empty setting gives no uids, which the request reads as every calendar.
    while (true) {
        std::size_t comma = cal_sources.find(',');
        std::string_view piece = trim_white_space(cal_sources.substr(0, comma));
        if (!piece.empty())
            selected.emplace_back(piece);
        if (comma == std::string_view::npos)
            break;
        cal_sources.remove_prefix(comma + 1);
    }
    return selected;
}

CalendarRefreshRequest make_calendar_refresh_request(
    OneShotSender<CalendarRefreshOutcome> sender, std::filesystem::path folder, std::string_view cal_sources, std::int64_t now)
{
    // With now = 1000000 the range runs from -1592000 to 3592000.
    return { std::move(sender), std::move(folder), split_cal_sources(cal_sources), now - calendar_refresh_reach_seconds,
        now + calendar_refresh_reach_seconds };
}

std::expected<void, std::string> open_online_accounts()
{
    const std::vector<std::vector<std::string>> candidates {
        { "gnome-control-center", "online-accounts" },
        { "systemsettings", "kcm_kaccounts" },
        { "xdg-open", "gnome-control-center://online-accounts" },
    };
    // Tried in order, and the first that starts ends the search; the fallback text comes back only
    // when none of the three started.
    for (const auto& argv : candidates) {
        // A program that is missing or cannot be started falls through to the next; started children are
        // reaped by the process helper.
        if (start_command(argv))
            return {};
    }
    return std::unexpected(std::string(online_accounts_fallback_text));
}
