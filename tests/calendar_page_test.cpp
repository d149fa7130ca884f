// The Calendar tab and the first-run calendar choice, through their actions and the headless window driver, on a
// real store under a temporary HOME and a private session bus (with the real calendar service where it matters).
#include "base/local_time.h"
#include "base/text.h"
#include "db/meetings.h"
#include "db/records.h"
#include "db/store.h"
#include "eds/eds.h"
#include "screens/calendar.h"
#include "screens/calendar_actions.h"
#include "screens/timeline_actions.h"
#include "state/app_state.h"
#include "support/calendar_support.h"
#include "support/gui_driver.h"
#include "support/store_support.h"
#include "support/support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <iostream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Wraps already formatted event blocks in a calendar envelope with CRLF line ends. An empty list
// gives a calendar with no events, which later tests use as a found file that holds nothing to
// import.
std::string ics_file(const std::vector<std::string>& events)
{
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    for (const std::string& event : events)
        text += event;
    return text + "END:VCALENDAR\r\n";
}

// Runs frames until the check holds or the deadline passes, then two more: a dialog that changed its content
// takes its new size and place in the frames after.
bool frames_until(HeadlessGui& gui, AppState& app, std::chrono::milliseconds timeout, const std::function<bool()>& check)
{
    bool held = poll_until(
        timeout,
        [&] {
            gui.frame(app);
            return check();
        },
        5ms);
    // The two extra frames run even when the check timed out, so only the returned flag tells
    // whether the check held.
    gui.frame(app);
    gui.frame(app);
    return held;
}

bool dialog_listed(HeadlessGui& gui)
{
    // Either text means the first-run dialog has its listing's answer: the sign-in text when no
    // desktop calendar is found, the "Use these" button when some are.
    return gui.find("Sign in to Google or Microsoft").has_value() || gui.find("Use these").has_value();
}

std::ptrdiff_t position_of(const std::vector<std::string>& labels, std::string_view label)
{
    auto found = std::find(labels.begin(), labels.end(), label);
    // A missing label gives -1. A plain less-than can then compare two positions, but callers must
    // check the earlier one separately with >= 0, since -1 is less than any found index.
    return found == labels.end() ? -1 : found - labels.begin();
}

// Two desktop calendars, each given as a uid and then a display name. Several Calendar tab tests
// set this as the listing's answer.
const std::vector<DesktopCalendar> family_and_work { { "quillmark-family", "Family" }, { "quillmark-work", "Work" } };

}

TEST(CalendarTicks, FollowTheChosenUidsAndStoreEveryCalendarAsTheEmptyText)
{
    const std::vector<DesktopCalendar> calendars { { "a", "Alpha" }, { "b", "Beta" }, { "c", "Gamma" } };
    const struct {
        const char* stored;
        std::vector<bool> ticks;
        std::size_t changed;
        const char* stored_after;
        const char* why;
    } cases[] = {
        { "", { true, true, true }, 1, "a,c", "the empty setting ticks every calendar; unticking one keeps the others" },
        { "a,c", { true, false, true }, 1, "", "ticking the last unticked one again stores the empty text" },
        { "b", { false, true, false }, 1, "", "unticking the only ticked one stores the empty text: all again" },
        { "gone", { false, false, false }, 0, "a", "a uid no longer listed ticks nothing and is dropped" },
        { " c , gone,,a ", { true, false, true }, 2, "a", "pieces are trimmed; the stored order does not matter" },
    };
    // Each case parses the stored text, checks the ticks, flips one box and checks the text stored
    // after. For example, "" ticks all three; unticking Beta at index 1 leaves "a,c". In the
    // "gone" case nothing is ticked, and ticking Alpha stores "a".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<bool> ticks = calendar_ticks(calendars, split_cal_sources(c.stored));
        EXPECT_EQ(ticks, c.ticks);
        // Flips the one box the case names, as a click on it would.
        ticks[c.changed] = !ticks[c.changed];
        EXPECT_EQ(cal_sources_text(calendars, ticks), c.stored_after);
    }
}

TEST(LogMeeting, FillsTheHandEntryFormAndShowsTheMeetingsOwnDay)
{
    ScopedHome home;
    auto store = Store::open();
    ASSERT_TRUE(store) << store.error();
    AppState app(std::move(*store));
    // This is the start of today in local time. Every start and end below is seconds from it, so
    // 10 * 3600 is 10:00.
    const std::int64_t today = local_day_bounds(0).start;
    // Traced for the third case: the meeting starts at 14:15:00 and ends at 15:16:59, which is
    // 3719 seconds or 61.98 minutes, and the form gets "61" because the fraction is dropped. In
    // the fourth case the start is 23:30 the day before, so the shown day moves to -1.
    const struct {
        std::int64_t shown_offset;
        std::int64_t start;
        std::int64_t end;
        const char* from;
        const char* minutes;
        std::int64_t offset_after;
        const char* why;
    } cases[] = {
        { 0, today + 10 * 3600, today + 10 * 3600 + 30, "10:00", "1", 0, "30 seconds give one minute" },
        { 0, today + 9 * 3600, today + 9 * 3600 - 600, "09:00", "1", 0, "an end before the start gives one minute" },
        { 0, today + 14 * 3600 + 900, today + 15 * 3600 + 1019, "14:15", "61", 0, "whole minutes, cut" },
        { 0, today - 1800, today + 1800, "23:30", "60", -1, "a meeting that began yesterday shows yesterday" },
        { -3, local_day_bounds(-3).start + 8 * 3600, local_day_bounds(-3).start + 9 * 3600, "08:00", "60", -3,
            "a meeting of the shown day keeps that day" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The shown day, the tab and the form flag are reset for each case, so a value left by the
        // previous case cannot make this one pass.
        app.timeline_form.day_offset = c.shown_offset;
        app.tab = Tab::Calendar;
        app.timeline_form.manual_open = false;
        // The title's braces and percent sign check that it is copied as plain text and never used
        // as a format string.
        log_meeting(app, StoredMeeting { 7, c.start, c.end, "Weekly {} %s review" });
        EXPECT_TRUE(app.timeline_form.manual_open);
        EXPECT_EQ(app.timeline_form.manual_title, "Weekly {} %s review");
        EXPECT_EQ(app.timeline_form.manual_from, c.from);
        EXPECT_EQ(app.timeline_form.manual_minutes, c.minutes);
        EXPECT_EQ(app.timeline_form.day_offset, c.offset_after);
        EXPECT_EQ(app.tab, Tab::Timeline);
        EXPECT_EQ(app.status, "Pick a project and add it.");
    }
}

// The window with the Calendar tab open, for a user who answered the first-run choice. The bus starts no
// service, so refreshes and listings fail at once unless a test gives the calendar list itself.
struct CalendarTab : testing::Test {
    ScopedHome home;
    // This variable is expected to open the window on the Calendar tab, which SetUp asserts.
    ScopedEnv tab { "QUILLMARK_TAB", "calendar" };
    // The capture-mode variable is given no value here. FirstRunChoiceInCaptureMode shows that
    // setting it, even to empty text, changes what the card shows.
    ScopedEnv capture { "QUILLMARK_CAPTURE_MODE", std::nullopt };
    ScopedSessionBus bus { SessionBusOptions { {}, false } };
    HeadlessGui gui;
    std::unique_ptr<AppState> app;

    void SetUp() override
    {
        ASSERT_TRUE(bus.ok());
        app = gui.create();
        ASSERT_TRUE(app);
        ASSERT_EQ(app->tab, Tab::Calendar);
        // The listing's answer changes the first card's height; clicks wait until the page stands still.
        ASSERT_TRUE(frames_until(gui, *app, 10s, [&] { return app->desktop_calendars.has_value(); }));
    }

    // Returns "(unset)" for a missing key. Tests can then tell a setting never written from the
    // empty cal_sources text, which stands for every calendar.
    std::string setting(std::string_view key) { return app->store.setting_or(key, "(unset)"); }
};

TEST_F(CalendarTab, ABoxChangeStoresTheTickedCalendarsAndStartsOneRefresh)
{
    app->desktop_calendars = family_and_work;
    gui.frame(*app);
    ASSERT_TRUE(gui.find("Family"));
    ASSERT_TRUE(gui.find("Sync now"));
    EXPECT_FALSE(gui.find("Reading..."));

    // A refresh that runs until the test sends its outcome.
    auto [sender, receiver] = make_one_shot<CalendarRefreshOutcome>();
    // A receiver in calendar_job makes the page treat a refresh as running. The button then reads
    // "Reading...", and box changes must not start a second refresh while it runs.
    app->calendar_job.emplace(std::move(receiver));
    // The refresh time is kept so later checks can tell whether another refresh began.
    const auto started = app->calendar_refreshed_at;
    gui.frame(*app);
    EXPECT_TRUE(gui.find("Reading..."));
    EXPECT_FALSE(gui.find("Sync now"));
    // The busy label can be clicked, but the click starts nothing.
    EXPECT_TRUE(gui.click(*app, "Reading...")) << "shown, and it does nothing";

    // Both boxes start ticked through the empty setting, so unticking Work stores only Family's
    // uid.
    ASSERT_TRUE(gui.click(*app, "Work"));
    EXPECT_EQ(setting("cal_sources"), "quillmark-family");
    ASSERT_TRUE(gui.click(*app, "Work"));
    EXPECT_EQ(setting("cal_sources"), "") << "every calendar ticked again";
    EXPECT_EQ(app->calendar_refreshed_at, started) << "no second refresh while one runs";

    // Sending the outcome ends the job on the next frame, which brings the "Sync now" button back.
    sender.send(CalendarRefreshOutcome { CalendarRefreshOutcome::Failed { "stand-in failure" } });
    gui.frame(*app);
    EXPECT_FALSE(app->calendar_job.has_value());
    ASSERT_TRUE(gui.find("Sync now"));

    // No refresh is running now, so this change starts one, marked as asked for by the user.
    ASSERT_TRUE(gui.click(*app, "Family"));
    EXPECT_EQ(setting("cal_sources"), "quillmark-work");
    EXPECT_TRUE(app->calendar_refresh_manual);
    EXPECT_NE(app->calendar_refreshed_at, started) << "a change starts a refresh the user asked for";
    EXPECT_EQ(setting("cal_choice"), "none") << "the boxes do not change the choice";
}

TEST_F(CalendarTab, KeepingCalendarsUpToDateIsTheDesktopChoice)
{
    app->desktop_calendars = family_and_work;
    // The timeline setting is turned off first, so the test can see the tick turn it on.
    ASSERT_TRUE(app->store.set_setting("show_calendar", "0"));
    ASSERT_TRUE(gui.click(*app, "Keep these up to date on their own"));
    EXPECT_EQ(setting("cal_choice"), "desktop");
    EXPECT_EQ(setting("show_calendar"), "1");
    EXPECT_TRUE(app->calendar_refresh_manual);
    EXPECT_TRUE(app->calendar_refreshed_at);

    // It is turned off again to show that unticking leaves it alone and only moves the choice to
    // "file".
    ASSERT_TRUE(app->store.set_setting("show_calendar", "0"));
    const auto started = app->calendar_refreshed_at;
    ASSERT_TRUE(gui.click(*app, "Keep these up to date on their own"));
    EXPECT_EQ(setting("cal_choice"), "file");
    EXPECT_EQ(setting("show_calendar"), "0") << "unticking leaves the timeline setting alone";
    EXPECT_EQ(app->calendar_refreshed_at, started) << "and starts nothing";

    // The timeline box changes only show_calendar, on each click.
    ASSERT_TRUE(gui.click(*app, "Show my meetings on the timeline"));
    EXPECT_EQ(setting("show_calendar"), "1");
    ASSERT_TRUE(gui.click(*app, "Show my meetings on the timeline"));
    EXPECT_EQ(setting("show_calendar"), "0");
}

TEST_F(CalendarTab, TheCalendarCardShowsTheListingsStates)
{
    // PATH points at an empty folder, so no settings program can be found to launch. The test
    // later puts one there.
    const fs::path empty_path = make_temp_dir("quillmark-no-programs");
    ScopedEnv path("PATH", empty_path.string());
    // Each case gives one listing state and the texts that must and must not show. No answer means
    // the listing is still reading. An error shows its own text. An empty list shows how to add an
    // account. A list shows its names, the sync button and the "another account" button.
    const struct {
        DesktopCalendarList list;
        std::vector<const char*> shown;
        std::vector<const char*> absent;
    } cases[] = {
        { std::nullopt, { "Reading..." }, { "Sync now", "Connect a Google or Microsoft account" } },
        { std::unexpected(std::string("This desktop does not keep calendars for programs to read.")),
            { "This desktop does not keep calendars for programs to read.", "Connect a Google or Microsoft account" },
            { "Reading...", "Sync now" } },
        { std::vector<DesktopCalendar> {},
            { "No calendars on this computer yet. Sign in to Google or Microsoft once, in Settings, under Online "
              "Accounts, and your meetings appear here on their own.",
                "Connect a Google or Microsoft account" },
            { "Sync now" } },
        { std::vector<DesktopCalendar> { { "quillmark-family", "Family" }, { "quillmark-odd", "50% ##done {}" } },
            { "Family", "50% ##done {}", "Sync now", "Connect another Google or Microsoft account" }, { "Reading..." } },
    };
    for (const auto& c : cases) {
        // A listing still running: the slot holds a receiver whose sender the test keeps.
        std::optional<OneShotSender<std::expected<std::vector<DesktopCalendar>, std::string>>> pending;
        app->desktop_calendars = c.list;
        if (!c.list) {
            auto [sender, receiver] = make_one_shot<std::expected<std::vector<DesktopCalendar>, std::string>>();
            pending.emplace(std::move(sender));
            app->calendar_form.listing.emplace(std::move(receiver));
        }
        gui.frame(*app);
        for (const char* text : c.shown)
            EXPECT_TRUE(gui.find(text)) << text;
        for (const char* text : c.absent)
            EXPECT_FALSE(gui.find(text)) << text;
        if (pending) {
            // Answering the listing that is still open is expected to fill the calendar list on
            // the next frame.
            pending->send(std::expected<std::vector<DesktopCalendar>, std::string>(family_and_work));
            gui.frame(*app);
            EXPECT_TRUE(gui.find("Family")) << "the listing's answer replaces the reading text";
        }
    }
    // A name is shown whole, never read as a format or an id, and its box works.
    ASSERT_TRUE(gui.click(*app, "50% ##done {}"));
    EXPECT_EQ(app->store.setting_or("cal_sources", ""), "quillmark-family");

    // With no settings program at all the launcher's own text is told.
    app->desktop_calendars = std::vector<DesktopCalendar> {};
    // With an empty list the card shows the "Connect a Google or Microsoft account" button again.
    // Nothing on PATH can start, so the status gets the fallback text.
    ASSERT_TRUE(gui.click(*app, "Connect a Google or Microsoft account"));
    EXPECT_EQ(app->status, online_accounts_fallback_text);

    // A program that starts is success, with the text of the card's state.
    write_file(empty_path / "gnome-control-center", "#!/bin/sh\nexit 0\n");
    chmod((empty_path / "gnome-control-center").c_str(), 0755);
    ASSERT_TRUE(gui.click(*app, "Connect a Google or Microsoft account"));
    EXPECT_EQ(app->status, "Sign in there, and your calendar appears here.");
    // With calendars listed the button reads "another", and the success text changes to match.
    app->desktop_calendars = family_and_work;
    ASSERT_TRUE(gui.click(*app, "Connect another Google or Microsoft account"));
    EXPECT_EQ(app->status, "Sign in there, and that calendar appears here too.");
}

TEST_F(CalendarTab, ImportTellsWhatATypedPathGave)
{
    const std::int64_t day = local_day_bounds(0).start;
    const fs::path folder = home.path() / "exports";
    // Two events today, from 10:00 to 10:30 and from 11:00 to 11:30 (36000 to 37800 and 39600 to
    // 41400 seconds).
    write_file(folder / "two.ics",
        ics_file({ ics_event("one", "First", day + 36000, day + 37800), ics_event("two", "Second", day + 39600, day + 41400) }));
    // The single-byte title in this file is expected to make the whole read fail, as a folder or a
    // missing file does.
    write_file(folder / "latin1.ics", ics_file({ ics_event("x", "Caf\xe9", day, day + 60) }));
    write_file(folder / "empty.ics", "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    // The second case wraps the same path in spaces and a tab. The path is trimmed before reading,
    // so both meetings are found already there, while the field keeps the text as typed.
    const struct {
        std::string typed;
        std::string status;
    } cases[] = {
        { (folder / "two.ics").string(), "2 meetings imported (0 already there)." },
        { "  " + (folder / "two.ics").string() + " \t", "0 meetings imported (2 already there)." },
        { folder.string(), "Could not read " + folder.string() },
        { (folder / "missing.ics").string(), "Could not read " + (folder / "missing.ics").string() },
        { (folder / "latin1.ics").string(), "Could not read " + (folder / "latin1.ics").string() },
        { (folder / "empty.ics").string(), "No meetings with a start and end time in that file." },
    };
    for (const auto& c : cases) {
        app->calendar_form.ics_path = c.typed;
        ASSERT_TRUE(gui.click(*app, "Import"));
        EXPECT_EQ(app->status, c.status) << c.typed;
        EXPECT_EQ(app->calendar_form.ics_path, c.typed) << "the field keeps its text";
    }
    // Only the first import added rows, so every later case left the count at two.
    EXPECT_EQ(meeting_count(app->store), 2);
}

TEST_F(CalendarTab, FoundFilesOfOneNameAreTwoWorkingButtons)
{
    const std::int64_t day = local_day_bounds(0).start;
    // Two files share one name in different folders. Their buttons are named by index, in path
    // order, so Desktop's file is ics-file-0 and Downloads' file is ics-file-1.
    write_file(home.path() / "Desktop/meeting.ics", ics_file({ ics_event("d", "From the desktop", day + 3600, day + 7200) }));
    write_file(home.path() / "Downloads/meeting.ics",
        ics_file({ ics_event("a", "Downloaded one", day + 7200, day + 9000),
            ics_event("b", "Downloaded two", day + 9000, day + 9600) }));
    gui.frame(*app);
    EXPECT_TRUE(gui.find("Calendar files already on this machine:"));
    ASSERT_TRUE(gui.click(*app, "ics-file-1"));
    EXPECT_EQ(app->status, "2 meetings imported (0 already there).") << "the Downloads file, second by path";
    ASSERT_TRUE(gui.click(*app, "ics-file-0"));
    EXPECT_EQ(app->status, "1 meetings imported (0 already there).");
    gui.frame(*app);
    // All three meetings fall on today, so both imports show on the page.
    EXPECT_TRUE(gui.find("From the desktop"));
    EXPECT_TRUE(gui.find("Downloaded two"));

    // With both folders removed, the found-files block is gone after a single frame. The list
    // follows what is on the disk.
    fs::remove_all(home.path() / "Desktop");
    fs::remove_all(home.path() / "Downloads");
    gui.frame(*app);
    EXPECT_FALSE(gui.find("Calendar files already on this machine:"));
}

TEST_F(CalendarTab, RemoveAllMeetingsErasesThemAndTellsHowMany)
{
    gui.frame(*app);
    // The remove button shows only when there is something to remove.
    EXPECT_FALSE(gui.find("Remove all meetings"));
    EXPECT_TRUE(gui.find("0 meetings imported, encrypted on this machine like everything else."));

    const std::int64_t day = local_day_bounds(0).start;
    // Three ten-minute meetings, an hour apart, with uids m0 to m2. value_or(false) counts an
    // error the same as a refused store.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(store_meeting(app->store, day + i * 3600, day + i * 3600 + 600, "Secret agenda", format_text("m{}", i))
                      .value_or(false),
            true);
    gui.frame(*app);
    EXPECT_TRUE(gui.find("3 meetings imported, encrypted on this machine like everything else."));
    ASSERT_TRUE(gui.click(*app, "Remove all meetings"));
    EXPECT_EQ(app->status, "3 meetings removed.");
    EXPECT_EQ(meeting_count(app->store), 0);
    gui.frame(*app);
    EXPECT_FALSE(gui.find("Remove all meetings"));
    EXPECT_TRUE(gui.find("No meetings on this day."));

    // The erased rows are not left behind in the write-ahead log.
    const fs::path wal = home.data_folder() / "marrowby.db-wal";
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);

    ASSERT_EQ(store_meeting(app->store, day, day + 600, "Again", "again").value_or(false), true);
    // While this object is in scope, store writes are expected to fail. So the removal reports the
    // error and the one meeting stays.
    RefusedWrites refused(app->store);
    remove_all_meetings(app->store, app->status);
    EXPECT_THAT(app->status, StartsWith("Could not remove the meetings: "));
    EXPECT_EQ(meeting_count(app->store), 1);
}

TEST_F(CalendarTab, TheShownDaysMeetingsCanBeLoggedOnTheTimeline)
{
    // The shown day is two days back, and the meetings are placed against that day's local start.
    app->timeline_form.day_offset = -2;
    const DayBounds day = local_day_bounds(-2);
    // 10:00 plus 2700 seconds lasts 45 minutes, which the row shows as "45m". The second meeting
    // falls on the next day, so it must not show.
    ASSERT_EQ(
        store_meeting(app->store, day.start + 10 * 3600, day.start + 10 * 3600 + 2700, "Planning %s {} ##x", "p").value_or(false),
        true);
    ASSERT_EQ(
        store_meeting(app->store, day.start + 86400 + 3600, day.start + 86400 + 7200, "Tomorrow", "t").value_or(false), true);
    gui.frame(*app);
    EXPECT_TRUE(gui.find(day_heading(local_date(day.start))));
    EXPECT_TRUE(gui.find("Planning %s {} ##x")) << "a title is shown as it is";
    EXPECT_TRUE(gui.find("10:00"));
    EXPECT_TRUE(gui.find("45m"));
    EXPECT_FALSE(gui.find("Tomorrow"));
    EXPECT_FALSE(gui.find("No meetings on this day."));

    // Logging keeps the shown day of -2, because the meeting belongs to it.
    ASSERT_TRUE(gui.click(*app, "Log this to a project"));
    EXPECT_EQ(app->tab, Tab::Timeline);
    EXPECT_EQ(app->timeline_form.day_offset, -2);
    EXPECT_EQ(app->status, "Pick a project and add it.");
    gui.frame(*app);
    EXPECT_TRUE(gui.find("Add entry")) << "the Timeline shows the filled form";
    EXPECT_EQ(app->timeline_form.manual_title, "Planning %s {} ##x");
    EXPECT_EQ(app->timeline_form.manual_from, "10:00");
    EXPECT_EQ(app->timeline_form.manual_minutes, "45");
}

// Six desktop calendars and a Downloads folder of exports make the page taller than the window: the page
// scrolls, so the switch, the meetings and their buttons below the cards can still be reached.
TEST_F(CalendarTab, EveryControlBelowTheCardsCanBeScrolledTo)
{
    std::vector<DesktopCalendar> six;
    for (const char* name : { "Birthdays", "Family", "Holidays", "Personal", "Team", "Work" })
        six.push_back({ std::string("quillmark-") + name, name });
    app->desktop_calendars = six;
    const DayBounds day = local_day_bounds(0);
    // Twelve empty exports in Downloads each add a found-file button, which pushes the meeting row
    // far down the page.
    for (int i = 0; i < 12; ++i)
        write_file(home.path() / format_text("Downloads/team-calendar-export-{}.ics", i), ics_file({}));
    ASSERT_EQ(store_meeting(app->store, day.start + 9 * 3600, day.start + 10 * 3600, "Standup", "s").value_or(false), true);
    gui.frame(*app);
    // A second frame gives the page its full height before the test scrolls.
    gui.frame(*app);

    ASSERT_TRUE(gui.scroll_to(*app, "Log this to a project"));
    ASSERT_TRUE(gui.click(*app, "Log this to a project"));
    EXPECT_EQ(app->tab, Tab::Timeline);
    EXPECT_EQ(app->timeline_form.manual_title, "Standup");

    // The tab button takes the test back to Calendar, where the switch below the cards has to be
    // scrolled to again.
    ASSERT_TRUE(gui.click(*app, "Calendar"));
    ASSERT_TRUE(gui.scroll_to(*app, "Show my meetings on the timeline"));
    ASSERT_TRUE(gui.click(*app, "Show my meetings on the timeline"));
    EXPECT_EQ(setting("show_calendar"), "0");
}

// A meeting title longer than the row is cut with "..." so that its length and its button stay on the page.
TEST_F(CalendarTab, ALongMeetingTitleIsCutSoItsButtonStaysOnTheRow)
{
    const DayBounds day = local_day_bounds(0);
    std::string title;
    // Twelve repeats make a title far wider than any row.
    for (int i = 0; i < 12; ++i)
        title += "Quarterly planning review ";
    ASSERT_EQ(store_meeting(app->store, day.start + 9 * 3600, day.start + 10 * 3600, title, "q").value_or(false), true);
    gui.frame(*app);
    gui.frame(*app);
    auto button = gui.find("Log this to a project");
    auto length = gui.find("1h 00m");
    ASSERT_TRUE(button && length);
    // The central panel keeps 22 px inside the window's right edge.
    EXPECT_LE(button->max.x, 1240 - 22 + 0.5f);
    // The length ends before the button begins, so the two never overlap.
    EXPECT_LT(length->max.x, button->min.x);
    EXPECT_FALSE(gui.find(title));
    bool cut_title_shown = false;
    // Any shown text that starts with the title's first words and ends in "..." counts as the cut
    // title.
    for (const std::string& text : gui.texts())
        cut_title_shown = cut_title_shown || (text.starts_with("Quarterly planning review") && text.ends_with("..."));
    EXPECT_TRUE(cut_title_shown);
}

// A first start: the window asks where meetings come from. The bus starts no calendar service, so the listing
// fails at once and the sign-in block shows; the launcher finds no program.
struct FirstRunChoice : testing::Test {
    ScopedHome home;
    // With no tab asked for, the window opens on its default tab. A test below expects Timeline.
    ScopedEnv tab { "QUILLMARK_TAB", std::nullopt };
    ScopedEnv capture { "QUILLMARK_CAPTURE_MODE", std::nullopt };
    ScopedSessionBus bus { SessionBusOptions { {}, false } };
    fs::path no_programs { make_temp_dir("quillmark-no-programs") };
    ScopedEnv path { "PATH", no_programs.string() };
    HeadlessGui gui;
    std::unique_ptr<AppState> app;

    void SetUp() override
    {
        ASSERT_TRUE(bus.ok());
        // Set before create, so the window starts with the first-run dialog.
        gui.ask_calendar_choice = true;
        app = gui.create();
        ASSERT_TRUE(app);
    }

    std::string setting(std::string_view key) { return app->store.setting_or(key, "(unset)"); }

    // After an answer, three frames must not bring the dialog back, and a tab click must reach the
    // window again.
    void answered_once_and_for_all()
    {
        for (int i = 0; i < 3; ++i)
            gui.frame(*app);
        EXPECT_FALSE(gui.find("Which calendar do you use?"));
        ASSERT_TRUE(gui.click(*app, "Projects")) << "the window answers again";
        EXPECT_EQ(app->tab, Tab::Projects);
    }
};

TEST_F(FirstRunChoice, WithoutDesktopCalendarsOffersTheSignInAndTheFile)
{
    const struct {
        DesktopCalendarList list;
        const char* why;
    } cases[] = {
        { std::nullopt, "the listing fails: no calendar service on this bus" },
        { std::vector<DesktopCalendar> {}, "the desktop holds no calendar" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case replaces the listing's answer, and the frames below redraw the dialog around
        // it.
        app->desktop_calendars = c.list;
        ASSERT_TRUE(frames_until(gui, *app, 10s, [&] { return gui.find("Sign in to Google or Microsoft").has_value(); }));
        EXPECT_TRUE(gui.find("Your computer signs in, once, in Settings, under Online Accounts. It then keeps your "
                             "calendar on this disk and Quillmark reads it from there. Quillmark never signs in "
                             "itself and holds no password."));
        EXPECT_FALSE(gui.find("Use these"));
        EXPECT_TRUE(gui.find("Export your calendar from Outlook or Google as an .ics file, and drop it on this window. "
                             "Quillmark reads it off your disk."));

        const std::string status = app->status;
        // The launcher finds no program. Then a click on the Projects tab must not get through the
        // dialog.
        ASSERT_TRUE(gui.click(*app, "Connect a Google or Microsoft account"));
        ASSERT_TRUE(gui.click(*app, "Projects"));
        EXPECT_EQ(app->tab, Tab::Timeline) << "nothing under the dialog takes the pointer";
        gui.frame(*app);
        EXPECT_TRUE(gui.find("Which calendar do you use?")) << "the launcher leaves the dialog open";
        // The launch failed, yet the dialog leaves the status unchanged, unlike the Calendar tab,
        // where the same failure sets the fallback text.
        EXPECT_EQ(app->status, status) << "and tells nothing";
        EXPECT_EQ(setting("cal_choice"), "(unset)");
    }
}

TEST_F(FirstRunChoice, UseAFileOpensTheCalendarTab)
{
    // An empty export in Downloads is enough for the dialog to offer the found file.
    write_file(home.path() / "Downloads/meeting.ics", ics_file({}));
    ASSERT_TRUE(frames_until(gui, *app, 10s, [&] { return dialog_listed(gui); }));
    EXPECT_TRUE(gui.find("There is already an exported calendar on this machine. Quillmark reads it off your disk, and "
                         "signs in to nothing."));
    ASSERT_TRUE(gui.click(*app, "Use a file"));
    EXPECT_EQ(setting("cal_choice"), "file");
    EXPECT_EQ(setting("show_calendar"), "1");
    EXPECT_EQ(setting("cal_sources"), "(unset)");
    EXPECT_EQ(app->tab, Tab::Calendar);
    // Choosing a file starts no desktop refresh.
    EXPECT_FALSE(app->calendar_job.has_value());
    answered_once_and_for_all();
}

TEST_F(FirstRunChoice, NotRightNowTurnsTheMeetingsOff)
{
    ASSERT_TRUE(frames_until(gui, *app, 10s, [&] { return dialog_listed(gui); }));
    ASSERT_TRUE(gui.click(*app, "Not right now"));
    EXPECT_EQ(setting("cal_choice"), "none");
    EXPECT_EQ(setting("show_calendar"), "0");
    EXPECT_EQ(app->tab, Tab::Timeline);
    EXPECT_FALSE(app->calendar_job.has_value());
    answered_once_and_for_all();
}

TEST_F(FirstRunChoice, AnAnswerTheStoreRefusesIsToldAndNotAskedAgain)
{
    ASSERT_TRUE(frames_until(gui, *app, 10s, [&] { return dialog_listed(gui); }));
    // query_only makes SQLite refuse every write on this connection, so saving the answer fails
    // with a readonly error.
    ASSERT_TRUE(app->store.execute("PRAGMA query_only=1"));
    ASSERT_TRUE(gui.click(*app, "Not right now"));
    EXPECT_THAT(app->status, StartsWith("Could not save your choice: "));
    EXPECT_THAT(app->status, HasSubstr("readonly"));
    EXPECT_EQ(setting("cal_choice"), "(unset)");
    // The dialog stays closed even though the answer was not saved.
    answered_once_and_for_all();
}

TEST(FirstRunChoiceInCaptureMode, IsNeverShownEvenWithAnEmptyValue)
{
    ScopedHome home;
    // Capture mode counts as on even with empty text, so the dialog is never asked and no choice
    // is stored.
    ScopedEnv capture { "QUILLMARK_CAPTURE_MODE", "" };
    ScopedEnv tab { "QUILLMARK_TAB", std::nullopt };
    HeadlessGui gui;
    gui.ask_calendar_choice = true;
    auto app = gui.create();
    ASSERT_TRUE(app);
    for (int i = 0; i < 3; ++i)
        gui.frame(*app);
    EXPECT_FALSE(gui.find("Which calendar do you use?"));
    EXPECT_FALSE(gui.find("Not right now"));
    EXPECT_EQ(app->store.setting_or("cal_choice", "(unset)"), "(unset)");
    ASSERT_TRUE(gui.click(*app, "Calendar"));
    gui.frame(*app);
    EXPECT_TRUE(gui.find(eds_text::capture_mode)) << "the card tells why it has no calendars";
}

// The real desktop calendar service on a private bus, holding the calendars "Work" and "Family".
struct DesktopCalendarService : testing::Test {
    ScopedHome home;
    ScopedEnv tab { "QUILLMARK_TAB", std::nullopt };
    ScopedEnv capture { "QUILLMARK_CAPTURE_MODE", std::nullopt };
    std::optional<ScopedSessionBus> bus;
    HeadlessGui gui;
    std::unique_ptr<AppState> app;

    void SetUp() override
    {
        // The calendar service reads these two source files, written before the bus starts, as the
        // calendars Work and Family.
        const fs::path sources = home.path() / ".config/evolution/sources";
        write_file(sources / "quillmark-work.source", calendar_source_file("Work"));
        write_file(sources / "quillmark-family.source", calendar_source_file("Family"));
        bus.emplace(services_at_home(home));
        ASSERT_TRUE(bus->ok());
        gui.ask_calendar_choice = true;
        app = gui.create();
        ASSERT_TRUE(app);
    }

    // A meeting in the Work calendar.
    void add_work_meeting(const std::string& summary, std::int64_t start, std::int64_t end)
    {
        // Exactly one event must be added to the Work calendar.
        ASSERT_EQ(add_calendar_events("quillmark-work", { ics_event("quillmark-test-1", summary, start, end) }), 1u);
    }
};

TEST_F(DesktopCalendarService, AColdStartKeepsDrawingAndUseTheseBringsTheMeetings)
{
    // The service is not running yet: the first frame starts it by asking for the list.
    using Ms = std::chrono::duration<double, std::milli>;
    Ms longest { 0 };
    // Each frame is timed, so the test can check that the window keeps drawing while the service
    // starts and while the refresh runs.
    auto timed_frame = [&] {
        const auto before = std::chrono::steady_clock::now();
        gui.frame(*app);
        longest = std::max(longest, Ms(std::chrono::steady_clock::now() - before));
    };
    timed_frame();
    EXPECT_TRUE(gui.find("Reading...")) << "the list's place while the service starts";
    EXPECT_TRUE(gui.find("Not right now")) << "the rest of the dialog is there at once";
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(poll_until(
        30s,
        [&] {
            timed_frame();
            // The three leading spaces are part of each calendar box's label as drawn.
            return gui.find("   Work").has_value();
        },
        5ms));
    const Ms listed_after = std::chrono::steady_clock::now() - started;
    timed_frame();
    timed_frame();
    const std::vector<std::string> labels = gui.labels();
    // Work's file was written first, yet Family is listed above it, so the list is sorted by name.
    EXPECT_LT(position_of(labels, "   Family"), position_of(labels, "   Work")) << "name order";
    EXPECT_GE(position_of(labels, "   Family"), 0);
    EXPECT_FALSE(gui.find("Reading..."));
    EXPECT_FALSE(gui.find("Sign in to Google or Microsoft"));

    const DayBounds today = local_day_bounds(0);
    add_work_meeting("Quarterly {} %s review", today.start + 11 * 3600, today.start + 12 * 3600);
    // "Use these" stores the desktop choice, turns on the timeline setting and leaves cal_sources
    // unset, which means every calendar. It also moves to the Timeline tab and starts a refresh
    // marked as manual.
    ASSERT_TRUE(gui.click(*app, "Use these"));
    EXPECT_EQ(app->store.setting_or("cal_choice", ""), "desktop");
    EXPECT_EQ(app->store.setting_or("show_calendar", ""), "1");
    EXPECT_EQ(app->store.setting_or("cal_sources", "(unset)"), "(unset)");
    EXPECT_EQ(app->tab, Tab::Timeline);
    EXPECT_TRUE(app->calendar_refresh_manual);
    ASSERT_TRUE(app->calendar_refreshed_at);

    // The refresh runs in the background, so frames keep going until a meeting is stored. On
    // timeout the status is printed.
    ASSERT_TRUE(poll_until(
        60s,
        [&] {
            timed_frame();
            return meeting_count(app->store) > 0;
        },
        5ms))
        << app->status;
    // The status counts the new meetings and names the calendar they came from.
    EXPECT_THAT(app->status, StartsWith("1 new meetings from "));
    EXPECT_THAT(app->status, HasSubstr("Work"));
    auto meetings = meetings_in_range(app->store, today.start, today.end);
    ASSERT_EQ(meetings.size(), 1u);
    EXPECT_EQ(meetings[0].summary, "Quarterly {} %s review");
    timed_frame();
    EXPECT_FALSE(gui.find("Which calendar do you use?"));

    std::cout << "calendar list after a cold start: " << listed_after.count() << " ms; longest frame meanwhile and "
              << "through the refresh: " << longest.count() << " ms\n";
    // The longest frame is written into the test report as well as printed.
    RecordProperty("longest_frame_ms", static_cast<int>(longest.count()));
    EXPECT_LT(longest, Ms(100)) << "the window never stops drawing for more than 100 ms";
}

TEST(CalendarImport, AMeetingTheDatabaseRefusesSaysCouldNotImport)
{
    ScopedHome home;
    auto store = Store::open();
    ASSERT_TRUE(store) << store.error();
    // Only inserts into cal_event are refused, so the store opens and the file is read before the
    // write fails.
    RefusedWrites refused(*store, { { "INSERT", "cal_event" } });
    const std::filesystem::path calendar = home.path() / "meetings.ics";
    write_file(calendar,
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:planning-1\r\nSUMMARY:Planning\r\n"
        "DTSTART:20261217T090000Z\r\nDTEND:20261217T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    const std::string status = import_ics_file(*store, calendar.string());
    // An rfind at position 0 returns 0 only when the status starts with the given text.
    EXPECT_EQ(status.rfind("Could not import the meetings: disk says no", 0), 0u) << status;
    EXPECT_EQ(meeting_count(*store), 0);
}
