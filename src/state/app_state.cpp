/*
 * Turns the QUILLMARK_TAB text into a Tab, gives today's local date text, reports capture mode and
 * starts a desktop calendar refresh. The refresh builds a one-shot channel and runs the job on a
 * detached thread. Its receiver is left in calendar_job, which blocks further refreshes until that
 * slot is emptied.
 */
#include "state/app_state.h"

#include "base/detached_thread.h"
#include "base/local_time.h"
#include "state/calendar_refresh_job.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

struct TabText {
    const char* text;
    Tab tab;
};
// Timeline has no entry because it is what null and unmatched text fall back to.
constexpr TabText tab_texts[] = {
    { "insights", Tab::Insights },
    { "projects", Tab::Projects },
    { "reports", Tab::Reports },
    { "brief", Tab::ClientBrief },
    { "calendar", Tab::Calendar },
    { "appearance", Tab::Appearance },
    { "settings", Tab::Settings },
    { "privacy", Tab::Privacy },
};

}

Tab tab_from_text(const char* value)
{
    if (!value)
        return Tab::Timeline;
    for (const TabText& entry : tab_texts)
        if (std::strcmp(value, entry.text) == 0)
            return entry.tab;
    return Tab::Timeline;
}

Tab tab_from_environment()
{
    return tab_from_text(std::getenv("QUILLMARK_TAB"));
}

std::string today_text()
{
    return local_date_text(std::time(nullptr));
}

void AppState::start_calendar_refresh(CalendarRefreshStart start)
{
    // A receiver still in the slot means a refresh runs or its outcome is untaken, so this request
    // is dropped and the first one's manual flag stays.
    if (calendar_job)
        return;
    calendar_refresh_manual = start == CalendarRefreshStart::Asked;
    auto [sender, receiver] = make_one_shot<CalendarRefreshOutcome>();
    CalendarRefreshRequest request = make_calendar_refresh_request(
        std::move(sender), store.folder(), store.setting_or("cal_sources", ""), std::time(nullptr));
    start_detached([request = std::move(request)]() mutable { calendar_refresh_job(std::move(request)); });
    calendar_job.emplace(std::move(receiver));
    // Records when this refresh started, whatever its outcome turns out to be.
    calendar_refreshed_at = Clock::now();
}

bool capture_mode()
{
    return std::getenv("QUILLMARK_CAPTURE_MODE") != nullptr;
}
