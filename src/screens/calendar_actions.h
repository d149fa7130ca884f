#pragma once

#include "db/records.h"
#include "db/store.h"
#include "eds/eds.h"
#include "state/app_state.h"

#include <string>
#include <string_view>
#include <vector>

// What the Calendar tab's controls and the first-run calendar choice do, without ImGui. The drawing code calls
// these with the state they work on; tests call them directly.

// Takes the first listing of the desktop calendars once it has answered, and starts it (on a thread of its own)
// when nothing has asked yet. Until then AppState.desktop_calendars stays absent.
void poll_desktop_calendars(AppState& app);

// The first-run choice shows while cal_choice is empty, unless capture mode is on or an answer could not be
// stored in this run.
bool calendar_choice_due(AppState& app);
// Stores the answer ("desktop", "file" or "none") and does what it asks: a refresh for "desktop", the Calendar
// tab for "file", the Timeline otherwise. A store that refuses the answer gets a status line and no second ask.
void apply_calendar_choice(AppState& app, std::string_view choice);
// The calendar-file text of the first-run choice, by whether a calendar file was found.
std::string_view calendar_file_text(bool any_found);

// A box is ticked when no calendar is chosen (which means all) or when its uid is among the chosen.
std::vector<bool> calendar_ticks(const std::vector<DesktopCalendar>& calendars, const std::vector<std::string>& chosen);
// What cal_sources holds for the ticked calendars: their uids in list order joined with ",", or the empty text
// (every calendar) when all are ticked.
std::string cal_sources_text(const std::vector<DesktopCalendar>& calendars, const std::vector<bool>& ticked);
// A box changed: stores the ticked calendars and starts a refresh the user asked for.
void store_calendar_ticks(AppState& app, const std::vector<DesktopCalendar>& calendars, const std::vector<bool>& ticked);
// "Keep these up to date on their own".
void set_keep_up_to_date(AppState& app, bool ticked);
// "Show my meetings on the timeline".
void set_show_meetings(Store& store, bool ticked, std::string& status);
// Each of these three says "Could not save your choice: {}" when its write fails, and then starts nothing.

// Reads an iCalendar file, stores its meetings and returns the text for the status line. Only a regular file of at
// most 20 MB is read, from one descriptor opened without blocking: a FIFO or device in its place is refused at once.
std::string import_ics_file(Store& store, std::string_view path);
// "Import" beside the path field: the field's text trimmed.
void import_typed_path(Store& store, const std::string& ics_path, std::string& status);
// "Remove all meetings".
void remove_all_meetings(Store& store, std::string& status);
// The online-accounts buttons of the tab: the success text depends on the card's state.
void connect_account(std::string& status, std::string_view success_text);

// "Log this to a project": fills and opens the hand-entry form on the Timeline. A meeting that began on
// another day than the shown one shows its own day, so the entry lands at its real time.
void log_meeting(AppState& app, const StoredMeeting& meeting);
