/*
 * Carries out the calendar choices: listing desktop calendars in a background job, saving the
 * first-run choice, the followed calendars and the show and keep-up flags as settings, importing
 * and removing meetings, and moving the timeline to a meeting. Settings writes go through
 * choice_saved or an explicit check, which put any failure in the status line, and a desktop
 * refresh starts only after the write that asks for it succeeded. In "cal_sources" an empty value
 * means every calendar is followed: calendar_ticks reads it so and cal_sources_text writes it so.
 */
#include "screens/calendar_actions.h"

#include "base/files.h"
#include "base/local_time.h"
#include "base/text.h"
#include "base/unicode.h"
#include "db/meetings.h"
#include "db/records.h"
#include "db/store.h"
#include "eds/calendar_refresh.h"
#include "ics/ics.h"
#include "screens/calendar.h"
#include "screens/timeline_actions.h"

#include <algorithm>
#include <filesystem>

namespace {

// The limit handed to read_regular_file; a file it refuses ends in the same "Could not read"
// message as any other read failure.
constexpr std::uintmax_t largest_calendar_file = 20u * 1024 * 1024;

}

void poll_desktop_calendars(AppState& app)
{
    // Once an answer is held, success or error, nothing here lists again.
    if (app.desktop_calendars)
        return;
    // The capture-mode text never touches the bus.
    if (capture_mode()) {
        app.desktop_calendars = calendar_choices();
        return;
    }
    // The job starts once and is polled on every later frame until it answers.
    if (!app.calendar_form.listing)
        start_job(app.calendar_form.listing, [] { return calendar_choices(first_listing_timeout); });
    // An answer without a listing is kept as the no-calendar-service error, so the window still
    // gets a definite answer.
    poll_job(app.calendar_form.listing, [&](std::optional<std::expected<std::vector<DesktopCalendar>, std::string>> listed) {
        if (listed)
            app.desktop_calendars = std::move(*listed);
        else
            app.desktop_calendars = std::unexpected(std::string(eds_text::no_calendar_service));
    });
}

bool calendar_choice_due(AppState& app)
{
    // Due only outside capture mode, when no save of the choice has failed in this run and
    // "cal_choice" is missing or empty.
    return !capture_mode() && !app.calendar_form.choice_unsaved && app.store.setting_or("cal_choice", "").empty();
}

void apply_calendar_choice(AppState& app, std::string_view choice)
{
    // Both settings go in one write; "none" stores show_calendar "0", "desktop" and "file" store
    // "1".
    if (auto stored = app.store.set_settings({ { "cal_choice", choice }, { "show_calendar", choice == "none" ? "0" : "1" } });
        !stored) {
        // Asking again on every frame would keep the user out of the whole window.
        app.calendar_form.choice_unsaved = true;
        app.status = format_text("Could not save your choice: {}", stored.error());
        return;
    }
    // A desktop refresh is started only for "desktop", and only after the choice was stored.
    if (choice == "desktop")
        app.start_calendar_refresh(CalendarRefreshStart::Asked);
    // Example: "file" opens the Calendar tab; "desktop" and "none" open the Timeline.
    app.tab = choice == "file" ? Tab::Calendar : Tab::Timeline;
}

std::string_view calendar_file_text(bool any_found)
{
    if (any_found)
        return "There is already an exported calendar on this machine. Quillmark reads it off your disk, and signs in "
               "to nothing.";
    return "Export your calendar from Outlook or Google as an .ics file, and drop it on this window. Quillmark reads "
           "it off your disk.";
}

std::vector<bool> calendar_ticks(const std::vector<DesktopCalendar>& calendars, const std::vector<std::string>& chosen)
{
    std::vector<bool> ticks;
    ticks.reserve(calendars.size());
    for (const DesktopCalendar& calendar : calendars)
        ticks.push_back(chosen.empty() || std::find(chosen.begin(), chosen.end(), calendar.uid) != chosen.end());
    return ticks;
}

std::string cal_sources_text(const std::vector<DesktopCalendar>& calendars, const std::vector<bool>& ticked)
{
    // All ticked stores the empty text that means every calendar. Example: uids a, b, c ticked
    // true, false, true give "a,c".
    if (std::all_of(ticked.begin(), ticked.end(), [](bool tick) { return tick; }))
        return {};
    std::string text;
    // Bounded by both sizes, so vectors of different lengths never read past either one.
    for (std::size_t i = 0; i < calendars.size() && i < ticked.size(); ++i) {
        if (!ticked[i])
            continue;
        if (!text.empty())
            text += ",";
        text += calendars[i].uid;
    }
    return text;
}

namespace {
bool choice_saved(std::expected<void, std::string> written, std::string& status)
{
    if (!written)
        status = format_text("Could not save your choice: {}", written.error());
    return written.has_value();
}
}

void store_calendar_ticks(AppState& app, const std::vector<DesktopCalendar>& calendars, const std::vector<bool>& ticked)
{
    if (choice_saved(app.store.set_setting("cal_sources", cal_sources_text(calendars, ticked)), app.status))
        app.start_calendar_refresh(CalendarRefreshStart::Asked);
}

void set_keep_up_to_date(AppState& app, bool ticked)
{
    // Unticking only sets "cal_choice" to "file"; show_calendar stays as it was and no refresh
    // starts.
    if (!ticked) {
        choice_saved(app.store.set_setting("cal_choice", "file"), app.status);
        return;
    }
    if (choice_saved(app.store.set_settings({ { "cal_choice", "desktop" }, { "show_calendar", "1" } }), app.status))
        app.start_calendar_refresh(CalendarRefreshStart::Asked);
}

void set_show_meetings(Store& store, bool ticked, std::string& status)
{
    choice_saved(store.set_setting("show_calendar", ticked ? "1" : "0"), status);
}

std::string import_ics_file(Store& store, std::string_view path)
{
    auto text = read_regular_file(std::filesystem::path(std::string(path)), largest_calendar_file);
    // A failed read and text that is not UTF-8 give the same message; the path is sanitised before
    // it reaches the status.
    if (!text || !is_valid_utf8(*text))
        return format_text("Could not read {}", sanitize_utf8(path));
    std::vector<IcsMeeting> meetings = parse_ics(*text);
    if (meetings.empty())
        return "No meetings with a start and end time in that file.";
    std::size_t added = 0;
    for (const IcsMeeting& meeting : meetings) {
        // Each meeting's result says whether it was new; the import returns at the first failure
        // with that error as the whole message.
        auto stored = store_meeting(store, meeting.start, meeting.end, meeting.title, meeting.uid);
        if (!stored)
            return format_text("Could not import the meetings: {}", stored.error());
        if (*stored)
            ++added;
    }
    // Example: 5 meetings of which 3 are new gives "3 meetings imported (2 already there)."
    return format_text("{} meetings imported ({} already there).", added, meetings.size() - added);
}

void import_typed_path(Store& store, const std::string& ics_path, std::string& status)
{
    // Trimming lets a pasted path with surrounding spaces or a trailing newline still be found.
    status = import_ics_file(store, trim_white_space(ics_path));
}

void remove_all_meetings(Store& store, std::string& status)
{
    auto removed = erase_all_meetings(store);
    status = removed ? format_text("{} meetings removed.", *removed)
                     : format_text("Could not remove the meetings: {}", removed.error());
}

void connect_account(std::string& status, std::string_view success_text)
{
    auto opened = open_online_accounts();
    // On failure the error text becomes the status as it stands.
    status = opened ? std::string(success_text) : opened.error();
}

void log_meeting(AppState& app, const StoredMeeting& meeting)
{
    // click_meeting fills the timeline form; its status message is replaced by the prompt on the
    // next line.
    click_meeting(meeting, app.timeline_form, app.status);
    app.status = "Pick a project and add it.";
    app.tab = Tab::Timeline;
    const std::chrono::sys_days meeting_day { local_date(meeting.start) };
    const std::chrono::sys_days shown_day { local_date(local_day_bounds(app.timeline_form.day_offset).start) };
    // The offset moves by the days between the meeting and the day now shown. Example: shown day
    // 10, meeting on day 7, so day_offset falls by 3 and the Timeline opens on the meeting's day.
    app.timeline_form.day_offset += (meeting_day - shown_day).count();
}
