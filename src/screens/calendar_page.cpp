/*
 * Draws the first-run calendar choice as a centred modal and the Calendar tab as one scrolling
 * page of cards, and leaves every stored change to the functions of calendar_actions. Both entry
 * points first call poll_desktop_calendars and then copy app.desktop_calendars, so a listing that
 * has not answered yet shows "Reading..." and a failed one shows its error text. The modal's frame
 * function returns an answer only in the frame a button set one, and nothing otherwise. The tab
 * stacks the desktop-calendars card, the file card and the show-meetings card above the meetings
 * of the day picked by the Timeline's day_offset.
 */
#include "screens/calendar.h"
#include "screens/pages.h"

#include "base/durations.h"
#include "base/local_time.h"
#include "base/text.h"
#include "base/unicode.h"
#include "db/meetings.h"
#include "db/records.h"
#include "db/store.h"
#include "eds/calendar_refresh.h"
#include "ics/ics_files_cache.h"
#include "screens/calendar_actions.h"
#include "screens/timeline_actions.h"
#include "screens/timeline_layout.h"
#include "widgets/widgets.h"

#include <algorithm>
#include <filesystem>
#include <imgui.h>

std::vector<std::string> read_cal_sources(Store& store)
{
    // A missing cal_sources setting reads as the empty text, which calendar_ticks takes as every
    // calendar chosen.
    return split_cal_sources(store.setting_or("cal_sources", ""));
}

namespace {

// Both sign-in texts format this one phrase in, so they always name the same place.
const std::string_view settings_place = "Settings, under Online Accounts";

// Labels beside a 31-pixel button sit on the button's middle.
void row_label(std::string_view text, float size, Color color, float row_top)
{
    centred_label(text, size, color, row_top, 31);
    ImGui::SameLine();
}

// Only "Use these" sets the answer; the other button launches the accounts panel and leaves the
// answer unset, so the dialog stays open.
void desktop_accounts_block(std::optional<std::string>& answer)
{
    if (styled_button("Use these").clicked)
        answer = "desktop";
    ImGui::SameLine();
    // The dialog does not tell the launcher's outcome.
    if (styled_button("Connect another account").clicked)
        (void)open_online_accounts();
}

// The listing has three states: absent means still reading, a listing holding calendars offers
// them, and a failed listing or an empty one both fall to the sign-in offer. The file and "No
// calendar" sections show in every state. When two buttons set the answer in one frame, the one
// drawn later wins.
std::optional<std::string> calendar_choice_dialog(
    const DesktopCalendarList& calendars, const std::vector<std::filesystem::path>& files)
{
    const Palette p = current_theme();
    std::optional<std::string> answer;
    label("Which calendar do you use?", 18, p.text, FontFace::Strong);
    add_space(6);
    wrapped_label("Quillmark can put your meetings on the timeline, beside what you were actually doing. It is your "
                  "call whether it does, and you can change this later on the Calendar screen.",
        12.5f, p.text_muted);
    add_space(16);
    if (!calendars) {
        label("Reading...", 12.5f, p.text_faint);
        add_space(16);
    } else if (*calendars && !(*calendars)->empty()) {
        label("The calendars already on this computer", 14, p.text, FontFace::Strong);
        add_space(4);
        wrapped_label("Your desktop signed in to these and keeps them up to date on this disk. Quillmark reads them "
                      "from there. It never signs in to Google or Microsoft itself, and it holds no password for "
                      "either.",
            12, p.text_muted);
        add_space(8);
        for (const DesktopCalendar& calendar : **calendars)
            label("   " + calendar.name, 12.5f, p.text);
        add_space(10);
        desktop_accounts_block(answer);
        add_space(16);
    } else {
        label("Sign in to Google or Microsoft", 14, p.text, FontFace::Strong);
        add_space(4);
        wrapped_label(format_text("Your computer signs in, once, in {}. It then keeps your calendar on this disk and "
                                  "Quillmark reads it from there. Quillmark never signs in itself and holds no "
                                  "password.",
                          settings_place),
            12, p.text_muted);
        add_space(8);
        if (styled_button("Connect a Google or Microsoft account").clicked)
            (void)open_online_accounts();
        add_space(16);
    }
    label("A calendar file", 14, p.text, FontFace::Strong);
    add_space(4);
    // The wording changes by whether the cached search found any calendar file on this machine.
    wrapped_label(calendar_file_text(!files.empty()), 12, p.text_muted);
    add_space(8);
    if (styled_button("Use a file").clicked)
        answer = "file";
    add_space(16);
    label("No calendar", 14, p.text, FontFace::Strong);
    add_space(4);
    wrapped_label("Quillmark records what you did all the same. It simply will not show what you were supposed to be "
                  "doing beside it.",
        12, p.text_muted);
    add_space(8);
    if (styled_button("Not right now").clicked)
        answer = "none";
    return answer;
}

// While a refresh job runs, the button is shown disabled, so no second refresh can be started from
// this row. The keep box is ticked exactly when cal_choice is "desktop".
void calendar_sync_row(AppState& app, bool running)
{
    if (running)
        button_enabled_if(false, "Reading...");
    else if (styled_button("Sync now").clicked)
        app.start_calendar_refresh(CalendarRefreshStart::Asked);
    ImGui::SameLine();
    bool keep = app.store.setting_or("cal_choice", "") == "desktop";
    const float row_top = ImGui::GetCursorPosY();
    // Moves the checkbox down to sit on the middle of the 31-pixel button row: a frame height of
    // 19 moves it by 6; a frame taller than 31 is not moved.
    ImGui::SetCursorPosY(row_top + std::max(0.0f, (31 - ImGui::GetFrameHeight()) / 2));
    if (checkbox("Keep these up to date on their own", "keep-up-to-date", keep))
        set_keep_up_to_date(app, keep);
}

// Returns early while the listing is unread, when it failed and when it is empty; only a non-empty
// listing reaches the ticks, the sync row and the extra-account button.
void calendar_sources(const DesktopCalendarList& choices, AppState& app, bool running)
{
    const Palette p = current_theme();
    card_heading("The calendars on this computer");
    add_space(6);
    wrapped_label("Your desktop already holds your calendars and keeps them up to date on this disk. Quillmark reads "
                  "them from there. It never signs in to Google or Microsoft, it holds no password for either, and it "
                  "opens no connection to either.",
        12.5f, p.text_muted);
    add_space(10);
    if (!choices) {
        label("Reading...", 12.5f, p.text_faint);
        return;
    }
    // A failed listing shows its error text instead of the calendars.
    if (!*choices) {
        wrapped_label((*choices).error(), 12.5f, p.text_faint);
        add_space(10);
        if (styled_button("Connect a Google or Microsoft account").clicked)
            connect_account(app.status, "Sign in there, and this computer keeps your calendar.");
        return;
    }
    const std::vector<DesktopCalendar>& calendars = **choices;
    if (calendars.empty()) {
        wrapped_label(format_text("No calendars on this computer yet. Sign in to Google or Microsoft once, in {}, and "
                                  "your meetings appear here on their own.",
                          settings_place),
            12.5f, p.text_faint);
        add_space(10);
        if (styled_button("Connect a Google or Microsoft account").clicked)
            connect_account(app.status, "Sign in there, and your calendar appears here.");
        return;
    }
    // The ticks are rebuilt from the stored setting in every frame and the boxes edit this local
    // copy. Changes are stored once after the loop, so several boxes changed in one frame make a
    // single write.
    std::vector<bool> ticks = calendar_ticks(calendars, read_cal_sources(app.store));
    bool changed = false;
    for (std::size_t i = 0; i < calendars.size(); ++i) {
        bool ticked = ticks[i];
        // The id is the calendar's place in the list, so two calendars of one name are still two
        // boxes.
        if (checkbox(calendars[i].name, format_text("calendar-{}", i), ticked)) {
            ticks[i] = ticked;
            changed = true;
        }
    }
    if (changed)
        store_calendar_ticks(app, calendars, ticks);
    add_space(10);
    calendar_sync_row(app, running);
    add_space(8);
    if (styled_button("Connect another Google or Microsoft account").clicked)
        connect_account(app.status, "Sign in there, and that calendar appears here too.");
}

// Pressing Enter in the field (form_field reports it) imports the same way as the Import button.
void ics_path_import(AppState& app)
{
    const float row_top = ImGui::GetCursorPosY();
    ImGui::SetCursorPosY(row_top + std::max(0.0f, (31 - ImGui::GetFrameHeight()) / 2));
    const bool entered = form_field("##ics-path", app.calendar_form.ics_path, 360, "Path to a .ics file");
    ImGui::SameLine();
    // The field was moved down to be centred; the button goes back to the row's top so both share
    // the 31-pixel row.
    ImGui::SetCursorPosY(row_top);
    if (styled_button("Import").clicked || entered)
        import_typed_path(app.store, app.calendar_form.ics_path, app.status);
}

void ics_found_import(AppState& app, const std::vector<std::filesystem::path>& files)
{
    WrapRow row;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Two files of one name in two folders are two buttons: the id is the place in the list.
        if (row.button(sanitize_utf8(files[i].filename().native()), format_text("ics-file-{}", i)))
            app.status = import_ics_file(app.store, files[i].native());
    }
}

void ics_file_section(AppState& app)
{
    const Palette p = current_theme();
    card_heading("Or bring in a file");
    add_space(6);
    wrapped_label("Export your calendar to an .ics file and drop it on this window. Quillmark reads the file off your "
                  "disk. It never signs in to your calendar, and it never asks for that password.",
        12.5f, p.text_muted);
    add_space(10);
    ics_path_import(app);
    // The found files come from the cache held in calendar_form, so the disk is not searched again
    // on every frame.
    const std::vector<std::filesystem::path>& files = cached_ics_files(app.calendar_form.ics_files);
    if (files.empty())
        return;
    add_space(8);
    label("Calendar files already on this machine:", 12, p.text_faint);
    add_space(4);
    ics_found_import(app, files);
}

// show_calendar defaults to "1", so meetings show until the user turns them off. Only when
// meetings exist is the checkbox centred on a row with "Remove all meetings" at the right; with
// none it stays at the row's top and no button is drawn.
void show_meetings_section(Store& store, std::string& status, std::int64_t count)
{
    const Palette p = current_theme();
    const float row_top = ImGui::GetCursorPosY();
    bool shown = store.setting_or("show_calendar", "1") == "1";
    if (count > 0)
        ImGui::SetCursorPosY(row_top + std::max(0.0f, (31 - ImGui::GetFrameHeight()) / 2));
    if (checkbox("Show my meetings on the timeline", "show-meetings", shown))
        set_show_meetings(store, shown, status);
    if (count > 0) {
        same_line_at_right(styled_button_width("Remove all meetings"), 14);
        ImGui::SetCursorPosY(row_top);
        if (styled_button("Remove all meetings").clicked)
            remove_all_meetings(store, status);
    }
    add_space(4);
    // The count line shows even at zero meetings.
    label(format_text("{} meetings imported, encrypted on this machine like everything else.", count), 12, p.text_faint);
}

// The length is clamped at zero, so a meeting whose end lies before its start shows a zero length.
void meeting_row(AppState& app, const StoredMeeting& meeting)
{
    const Palette p = current_theme();
    const float row_top = ImGui::GetCursorPosY();
    const std::string length = format_duration(std::max<std::int64_t>(0, meeting.end - meeting.start));
    const float button_width = styled_button_width("Log this to a project");
    row_label(local_hour_minute(meeting.start), 12.5f, p.text_faint, row_top);
    // A long title is cut so that the length and the button stay on the row.
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    // The title's room runs from the cursor after the time label to the content's right edge, less
    // the length label, the button and two spacings: with the edge at 800, the cursor at 120,
    // spacing 8, a 40-px length and a 150-px button, the title gets 800 - 120 - 8 - 40 - 8 - 150 =
    // 474 px. A negative room is passed as 0.
    const float room = right - ImGui::GetCursorScreenPos().x - spacing - measure_label(length, 12).x - spacing - button_width;
    row_label(
        fit_title(meeting.summary, std::max(room, 0.0f), [](std::string_view text) { return measure_label(text, 13.5f).x; }),
        13.5f, p.text, row_top);
    row_label(length, 12, p.text_muted, row_top);
    // The button is pushed to the right edge, and the next line puts its top back on the row's
    // top.
    same_line_at_right(button_width);
    ImGui::SetCursorPosY(row_top);
    if (styled_button("Log this to a project").clicked)
        log_meeting(app, meeting);
}

// Each row's widgets sit under the meeting's stored id, so two meetings of one title keep separate
// "Log this to a project" buttons.
void day_meetings(AppState& app, const std::vector<StoredMeeting>& meetings)
{
    for (const StoredMeeting& meeting : meetings) {
        // Ids from the stored row, never from the title.
        ImGui::PushID(static_cast<int>(meeting.id));
        meeting_row(app, meeting);
        ImGui::PopID();
        ImGui::Separator();
    }
}

}

// Opens the modal again in any frame where it is not open, keeps it centred on the display at 520
// px of content width, and closes it in the frame an answer comes back. The found files are taken
// as a copy for the frame.
std::optional<std::string> calendar_choice_frame(AppState& app)
{
    poll_desktop_calendars(app);
    const std::vector<std::filesystem::path> files = cached_ics_files(app.calendar_form.ics_files);
    const DesktopCalendarList calendars = app.desktop_calendars;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(display.x / 2, display.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowContentSize(ImVec2(520, 0));
    if (!ImGui::IsPopupOpen("calendar-setup"))
        ImGui::OpenPopup("calendar-setup");
    std::optional<std::string> answer;
    if (ImGui::BeginPopupModal("calendar-setup", nullptr,
            ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove
                | ImGuiWindowFlags_NoSavedSettings)) {
        answer = calendar_choice_dialog(calendars, files);
        if (answer)
            ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    return answer;
}

// running is true while a calendar refresh job is held, which disables "Sync now" further down.
void calendar_page(AppState& app)
{
    const Palette p = current_theme();
    poll_desktop_calendars(app);
    const DesktopCalendarList choices = app.desktop_calendars;
    const bool running = app.calendar_job.has_value();
    // One scroll area for the whole page: the cards alone can be taller than the window, and the switch and the
    // meetings below them must stay reachable.
    ImGui::BeginChild("calendar-page", ImVec2(0, 0), false);
    begin_framed_card();
    calendar_sources(choices, app, running);
    end_framed_card();
    add_space(12);
    begin_framed_card();
    ics_file_section(app);
    end_framed_card();
    add_space(12);
    const std::int64_t count = meeting_count(app.store);
    begin_framed_card();
    show_meetings_section(app.store, app.status, count);
    end_framed_card();
    add_space(12);
    // The meetings listed are those of the day the Timeline shows, by its day_offset.
    const DayBounds day = local_day_bounds(app.timeline_form.day_offset);
    const std::vector<StoredMeeting> meetings = meetings_in_range(app.store, day.start, day.end);
    card_heading(day_heading(local_date(day.start)));
    add_space(6);
    // With no meetings the note is shown and day_meetings draws nothing.
    if (meetings.empty())
        label("No meetings on this day.", 12.5f, p.text_muted);
    day_meetings(app, meetings);
    ImGui::EndChild();
}
