#include "db/meetings.h"
#include "db/records.h"
#include "support/store_fixture.h"

using Meetings = StoreTest;

TEST_F(Meetings, StoredOncePerUidAndStart)
{
    EXPECT_EQ(store_meeting(store(), 1000, 2000, "Standup", "uid-1").value_or(false), true);
    EXPECT_EQ(store_meeting(store(), 1000, 2000, "Standup", "uid-1").value_or(true), false);
    // Another title or end is not another meeting: the first stays.
    EXPECT_EQ(store_meeting(store(), 1000, 2500, "Renamed", "uid-1").value_or(true), false);
    // Letter case of the uid does not matter.
    EXPECT_EQ(store_meeting(store(), 1000, 2000, "Standup", "UID-1").value_or(true), false);
    // The next occurrence of a repeating meeting is another row.
    EXPECT_EQ(store_meeting(store(), 90'000, 91'000, "Standup", "uid-1").value_or(false), true);
    EXPECT_EQ(meeting_count(store()), 2);

    auto meetings = meetings_in_range(store(), 0, 100'000);
    ASSERT_EQ(meetings.size(), 2u);
    EXPECT_EQ(meetings[0].start, 1000);
    EXPECT_EQ(meetings[0].end, 2000);
    EXPECT_EQ(meetings[0].summary, "Standup");
    EXPECT_EQ(meetings[1].start, 90'000);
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
    EXPECT_EQ(titles, (std::vector<std::string> { "overlaps from", "overlaps to" }));
}

TEST_F(Meetings, DeletingAllCountsThem)
{
    for (const char* uid : { "a", "b", "c" })
        ASSERT_EQ(store_meeting(store(), 10, 20, "x", uid).value_or(false), true);
    EXPECT_EQ(erase_all_meetings(store()).value_or(-1), 3);
    EXPECT_EQ(meeting_count(store()), 0);
    EXPECT_EQ(erase_all_meetings(store()).value_or(-1), 0);
}
