/*
 * Reads the desktop calendars' events for the request's range and stores them as meetings. Each
 * path sends exactly one outcome. Failed means reading failed, NotStored means opening or storing
 * failed, and Read carries the calendars with store_meetings' result.
 */
#include "state/calendar_refresh_job.h"

#include "db/meetings.h"
#include "db/store.h"

#include <utility>

namespace {

CalendarRefreshOutcome store_events(const std::filesystem::path& folder, DesktopEvents events)
{
    // Opened on each run, so the job shares no connection with the window's store.
    auto store = Store::open_in(folder);
    if (!store)
        return { CalendarRefreshOutcome::NotStored { std::move(store.error()) } };
    std::vector<NewMeeting> meetings;
    meetings.reserve(events.meetings.size());
    // Only start, end, title and uid of each event are kept.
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
