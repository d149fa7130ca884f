// Calendar files dropped on the window or imported, and the saved list of desktop calendars.
#include "db/meetings.h"
#include "db/store.h"
#include "screens/calendar.h"
#include "screens/calendar_actions.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/support.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// The two events carry different UIDs, so a first import adds both and a repeat import finds both
// already stored, as the second call in TellsWhatHappened expects.
constexpr const char* two_meetings = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                                     "BEGIN:VEVENT\r\nUID:standup-1@example.org\r\nSUMMARY:Standup\r\n"
                                     "DTSTART:20261215T090000Z\r\nDTEND:20261215T091500Z\r\nEND:VEVENT\r\n"
                                     "BEGIN:VEVENT\r\nUID:review-2@example.org\r\nSUMMARY:Review\r\n"
                                     "DTSTART:20261216T140000Z\r\nDTEND:20261216T150000Z\r\nEND:VEVENT\r\n"
                                     "END:VCALENDAR\r\n";

}

TEST_F(WindowFixture, DroppedCalendarFilesAreImportedAndShowTheCalendar)
{
    // All three files hold the same calendar text, so only the name decides: "Team.ICS" is
    // expected to import despite its upper-case extension, while "notes.txt" and a file named just
    // "ics", with no extension, are passed over.
    std::filesystem::path upper = home.path() / "Team.ICS";
    std::filesystem::path other = home.path() / "notes.txt";
    std::filesystem::path none = home.path() / "ics";
    write_file(upper, two_meetings);
    write_file(other, two_meetings);
    write_file(none, two_meetings);

    // Neither dropped path ends in an .ics extension, so this frame must leave the tab, the status
    // and the store as they were.
    gui.next_drops = { other.string(), none.string() };
    gui.frame(*app);
    EXPECT_EQ(app->tab, Tab::Timeline);
    EXPECT_EQ(app->status, "");
    EXPECT_EQ(meeting_count(app->store), 0);

    gui.next_drops = { upper.string() };
    gui.frame(*app);
    EXPECT_EQ(app->tab, Tab::Calendar);
    // The store starts empty, so both meetings are new and none is counted as already there.
    EXPECT_EQ(app->status, "2 meetings imported (0 already there).");
    EXPECT_EQ(meeting_count(app->store), 2);

    // With several files the status shows the last one's text.
    app->tab = Tab::Timeline;
    // The first file's two meetings are already stored and the second path was never written, so
    // the count stays at two and the failed read's text is what the status keeps.
    gui.next_drops = { upper.string(), (home.path() / "gone.ics").string() };
    gui.frame(*app);
    EXPECT_EQ(app->tab, Tab::Calendar);
    EXPECT_EQ(app->status, "Could not read " + (home.path() / "gone.ics").string());
    EXPECT_EQ(meeting_count(app->store), 2);
}

TEST(ImportIcsFile, TellsWhatHappened)
{
    ScopedHome home;
    auto store = Store::open();
    ASSERT_TRUE(store);
    std::filesystem::path good = home.path() / "a.ics";
    std::filesystem::path empty = home.path() / "empty.ics";
    std::filesystem::path binary = home.path() / "binary.ics";
    std::filesystem::path folder = home.path() / "folder.ics";
    write_file(good, two_meetings);
    write_file(empty, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    // The two bytes after the header are not calendar text. A file the reader rejects, a folder
    // and a missing path are all expected to give the same "Could not read" text.
    write_file(binary, std::string("BEGIN:VCALENDAR\r\n\xff\xfe\r\n", 21));
    std::filesystem::create_directories(folder);

    EXPECT_EQ(import_ics_file(*store, good.string()), "2 meetings imported (0 already there).");
    EXPECT_EQ(import_ics_file(*store, good.string()), "0 meetings imported (2 already there).");
    // A calendar with no events gets its own message, not "0 meetings imported".
    EXPECT_EQ(import_ics_file(*store, empty.string()), "No meetings with a start and end time in that file.");
    EXPECT_EQ(import_ics_file(*store, binary.string()), "Could not read " + binary.string());
    EXPECT_EQ(import_ics_file(*store, folder.string()), "Could not read " + folder.string());
    EXPECT_EQ(import_ics_file(*store, (home.path() / "missing.ics").string()),
        "Could not read " + (home.path() / "missing.ics").string());
    // Only the first import added rows. The repeat and every failing call leave the count at two.
    EXPECT_EQ(meeting_count(*store), 2);
}

TEST(ReadCalSources, SplitsTrimsAndDropsEmptyPieces)
{
    ScopedHome home;
    auto store = Store::open();
    ASSERT_TRUE(store);
    // With no stored setting the list is empty.
    EXPECT_TRUE(read_cal_sources(*store).empty());
    // Pieces are split on commas, with spaces and tabs trimmed and empty pieces dropped. So " work
    // , ,home,,\tsports\t," gives work, home, sports, in the order they were stored.
    ASSERT_TRUE(store->set_setting("cal_sources", " work , ,home,,\tsports\t,"));
    EXPECT_EQ(read_cal_sources(*store), (std::vector<std::string> { "work", "home", "sports" }));
}
