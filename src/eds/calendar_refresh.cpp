#include "eds/calendar_refresh.h"

#include "base/process.h"
#include "base/unicode.h"
#include "db/meetings.h"
#include "db/store.h"

#include <utility>

std::vector<std::string> split_cal_sources(std::string_view cal_sources)
{
    std::vector<std::string> selected;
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
    return { std::move(sender), std::move(folder), split_cal_sources(cal_sources), now - calendar_refresh_reach_seconds,
        now + calendar_refresh_reach_seconds };
}

namespace {

CalendarRefreshOutcome store_events(const std::filesystem::path& folder, DesktopEvents events)
{
    auto store = Store::open_in(folder);
    if (!store)
        return { CalendarRefreshOutcome::NotStored { std::move(store.error()) } };
    std::vector<NewMeeting> meetings;
    meetings.reserve(events.meetings.size());
    for (const IcsMeeting& meeting : events.meetings)
        meetings.push_back({ meeting.start, meeting.end, meeting.title, meeting.uid });
    auto added = store_meetings(*store, meetings);
    if (!added)
        return { CalendarRefreshOutcome::NotStored { std::move(added.error()) } };
    return { CalendarRefreshOutcome::Read { std::move(events.calendars), *added } };
}

}

void calendar_refresh_job(CalendarRefreshRequest request)
{
    auto events = desktop_events(request.start, request.end, request.selected, job_bus_timeout);
    if (events)
        request.sender.send(store_events(request.folder, std::move(*events)));
    else
        request.sender.send(CalendarRefreshOutcome { CalendarRefreshOutcome::Failed { std::move(events.error()) } });
}

std::expected<void, std::string> open_online_accounts()
{
    const std::vector<std::vector<std::string>> candidates {
        { "gnome-control-center", "online-accounts" },
        { "systemsettings", "kcm_kaccounts" },
        { "xdg-open", "gnome-control-center://online-accounts" },
    };
    for (const auto& argv : candidates) {
        // A program that is missing or cannot be started falls through to the next; started children are
        // reaped by the process helper.
        if (start_command(argv))
            return {};
    }
    return std::unexpected(std::string(online_accounts_fallback_text));
}
