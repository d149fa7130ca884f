/*
 * Tests the meeting store: storing single meetings and whole calendars, dropping repeats of a uid
 * and start, listing by range, counting and erasing. store_meeting reports whether a row was
 * added, and store_meetings reports how many. meetings_in_range returns stored meetings that
 * overlap a range, in start order. Some checks search the raw database and WAL files to confirm
 * that titles never appear there in plain text. A randomized test compares the range listing with
 * a plain SQL query on cal_event.
 */
#include "base/text.h"
#include "db/meetings.h"
#include "db/records.h"
#include "db/sql.h"
#include "support/store_fixture.h"
#include "support/store_support.h"

#include <random>
#include <utility>
#include <vector>

using Meetings = StoreTest;

TEST_F(Meetings, StoredOncePerUidAndStart)
{
    // value_or(false) on a first store and value_or(true) on a repeat make an error fail either
    // check; true means added, false means that uid and start were already stored.
    EXPECT_EQ(store_meeting(store(), 1000, 2000, "Standup", "uid-1").value_or(false), true);
    EXPECT_EQ(store_meeting(store(), 1000, 2000, "Standup", "uid-1").value_or(true), false);
    // Another title or end is not another meeting: the first stays.
    EXPECT_EQ(store_meeting(store(), 1000, 2500, "Renamed", "uid-1").value_or(true), false);
    // Letter case of the uid does not matter.
    EXPECT_EQ(store_meeting(store(), 1000, 2000, "Standup", "UID-1").value_or(true), false);
    // The next occurrence of a repeating meeting is another row.
    EXPECT_EQ(store_meeting(store(), 90'000, 91'000, "Standup", "uid-1").value_or(false), true);
    // Two rows: uid-1 at 1000 and its next occurrence at 90000.
    EXPECT_EQ(meeting_count(store()), 2);

    auto meetings = meetings_in_range(store(), 0, 100'000);
    ASSERT_EQ(meetings.size(), 2u);
    EXPECT_EQ(meetings[0].start, 1000);
    EXPECT_EQ(meetings[0].end, 2000);
    // The first stored end and title survive the later attempts with other values.
    EXPECT_EQ(meetings[0].summary, "Standup");
    EXPECT_EQ(meetings[1].start, 90'000);
    // The title is searched for as raw bytes in the database file and its WAL, so any plain copy
    // there fails the test.
    EXPECT_EQ(read_file(database_path()).find("Standup"), std::string::npos);
    EXPECT_EQ(read_file(database_path().string() + "-wal").find("Standup"), std::string::npos);
}

TEST_F(Meetings, RangeListsOverlappingMeetingsByStart)
{
    ASSERT_EQ(store_meeting(store(), 300, 400, "later", "c").value_or(false), true);
    ASSERT_EQ(store_meeting(store(), 50, 100, "ends at from", "a").value_or(false), true);
    ASSERT_EQ(store_meeting(store(), 90, 150, "overlaps from", "b").value_or(false), true);
    ASSERT_EQ(store_meeting(store(), 200, 260, "starts at to", "d").value_or(false), true);
    ASSERT_EQ(store_meeting(store(), 199, 201, "overlaps to", "e").value_or(false), true);
    std::vector<std::string> titles;
    for (const StoredMeeting& meeting : meetings_in_range(store(), 100, 200))
        titles.push_back(meeting.summary);
    // The overlap is strict at both ends of [100,200). 50 to 100 ends at from and 200 to 260
    // starts at to, so both are left out, and 300 to 400 lies beyond. The two that overlap are
    // listed by start.
    EXPECT_EQ(titles, (std::vector<std::string> { "overlaps from", "overlaps to" }));
}

TEST_F(Meetings, DeletingAllCountsThem)
{
    for (const char* uid : { "a", "b", "c" })
        ASSERT_EQ(store_meeting(store(), 10, 20, "x", uid).value_or(false), true);
    // The return is the number of rows removed: 3, then 0 on the emptied table; -1 would mark an
    // error.
    EXPECT_EQ(erase_all_meetings(store()).value_or(-1), 3);
    EXPECT_EQ(meeting_count(store()), 0);
    EXPECT_EQ(erase_all_meetings(store()).value_or(-1), 0);
}

TEST_F(Meetings, RangeListsWhatAPlainQueryListsWhateverTheMeetingsLength)
{
    // Meetings of every length, from minutes to weeks, some starting long before the ranges asked for; the
    // edges of a day before a range are where the listing changes how it reads.
    constexpr std::int64_t day = 86'400;
    // A fixed seed gives the same meetings on every run.
    std::mt19937_64 random(42);
    std::vector<NewMeeting> meetings;
    std::vector<std::string> names;
    for (int i = 0; i < 600; ++i)
        names.push_back("m" + std::to_string(i));
    for (int i = 0; i < 600; ++i) {
        // Starts fall between day 20 and day 50.
        const std::int64_t start = 20 * day + static_cast<std::int64_t>(random() % (30 * day));
        const std::int64_t lengths[] = { 1'800, day - 1, day, day + 1, 3 * day, 20 * day };
        // Each length is one of six sizes shifted by -1, 0 or +1 second, e.g. day - 1 becomes day
        // - 2, day - 1 or day.
        const std::int64_t length = lengths[random() % std::size(lengths)] + static_cast<std::int64_t>(random() % 3) - 1;
        meetings.push_back({ start, start + length, names[i], names[i] });
    }
    // Exactly on the edges of the range [40 days, 41 days).
    for (std::int64_t start : { 39 * day, 39 * day - 1, 40 * day - day - 1 })
        for (std::int64_t end : { 40 * day, 40 * day + 1 })
            meetings.push_back({ start, end, "edge", format_text("edge-{}-{}", start, end) });
    // All meetings, random and edge, go in through the bulk call, which is only checked for
    // success.
    ASSERT_TRUE(store_meetings(store(), meetings));

    // The reference: strict overlap ordered by start and then id, the order the listing must
    // reproduce exactly.
    auto plain = [&](std::int64_t from, std::int64_t to) {
        std::vector<std::int64_t> ids;
        Statement& query = store().prepared("SELECT id FROM cal_event WHERE end_ts > ?1 AND start_ts < ?2 ORDER BY start_ts, id");
        query.bind(1, from);
        query.bind(2, to);
        while (query.step())
            ids.push_back(query.column_int(0));
        return ids;
    };
    // From day 18 to day 60 in half-day steps, with ranges of one second, one day and one week.
    for (std::int64_t from = 18 * day; from < 60 * day; from += day / 2) {
        for (std::int64_t to : { from + 1, from + day, from + 7 * day }) {
            SCOPED_TRACE(format_text("{} to {}", from, to));
            std::vector<std::int64_t> listed;
            for (const StoredMeeting& meeting : meetings_in_range(store(), from, to))
                listed.push_back(meeting.id);
            EXPECT_EQ(listed, plain(from, to));
        }
    }
    // Confirms that the range around the edge meetings holds rows, so the comparisons there were
    // not between two empty lists.
    EXPECT_FALSE(plain(40 * day, 41 * day).empty());
}

TEST_F(Meetings, ACalendarStoredAtOnceAddsOnlyWhatIsNewOrNothingAtAll)
{
    ASSERT_EQ(store_meeting(store(), 1000, 2000, "Standup", "uid-1").value_or(false), true);
    const std::vector<NewMeeting> calendar {
        { 1000, 2000, "Standup again", "UID-1" }, // stored already, whatever the case of its uid
        { 5000, 6000, "Review", "uid-2" },
        { 5000, 6500, "Review twice", "uid-2" }, // the calendar gave it twice
        { 90'000, 91'000, "Standup", "uid-1" },
    };
    // Two rows are added: uid-2 at 5000 once, because its second copy repeats uid and start, and
    // uid-1 at 90000. UID-1 at 1000 matches the stored row. Storing the same calendar again adds
    // 0.
    EXPECT_EQ(store_meetings(store(), calendar).value_or(-1), 2);
    EXPECT_EQ(store_meetings(store(), calendar).value_or(-1), 0);
    std::vector<std::pair<std::int64_t, std::string>> stored;
    for (const StoredMeeting& meeting : meetings_in_range(store(), 0, 100'000))
        stored.emplace_back(meeting.end, meeting.summary);
    // The first copy of each uid and start wins: Review keeps end 6000, and Standup keeps its
    // original title.
    EXPECT_EQ(stored,
        (std::vector<std::pair<std::int64_t, std::string>> { { 2000, "Standup" }, { 6000, "Review" }, { 91'000, "Standup" } }));
    EXPECT_EQ(read_file(database_path().string() + "-wal").find("Review"), std::string::npos) << "sealed";

    // A refusal part way through keeps every meeting of the calendar out.
    RefusedWrites refuse_second(store(), { { "INSERT", "cal_event", "NEW.start_ts = 300000" } });
    // The refusal hits the second of three meetings, after one has already been handed over.
    const std::vector<NewMeeting> refused {
        { 200'000, 201'000, "First", "uid-3" },
        { 300'000, 301'000, "Refused", "uid-4" },
        { 400'000, 401'000, "Last", "uid-5" },
    };
    auto failed = store_meetings(store(), refused);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().find("disk says no"), std::string::npos) << failed.error();
    // Still the three earlier rows: First was not kept either, so the calendar is written all or
    // nothing.
    EXPECT_EQ(meeting_count(store()), 3);
}
