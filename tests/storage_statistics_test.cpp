/*
 * Tests the figures the day view shows for a time range: tracked and unfiled seconds, the longest
 * chunk, and the count of program switches. Each test writes chunks through the fixture's
 * add_chunk and the chunk-write functions, then compares the figures with totals worked out by
 * hand. The later tests also write through a second Store connection, as the recorder does, and
 * read on the fixture's connection. That way a figure kept from an earlier reading, or from a day
 * listing, would show up as a wrong number.
 */
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/day_figures.h"
#include "db/store.h"
#include "support/store_fixture.h"

using Statistics = StoreTest;

TEST_F(Statistics, EmptyRangeGivesZeros)
{
    // A range with no chunks gives zero for every count and no longest chunk at all.
    EXPECT_EQ(tracked_seconds(store(), 0, 86'400), 0);
    EXPECT_EQ(unfiled_seconds(store(), 0, 86'400), 0);
    EXPECT_FALSE(longest_chunk(store(), 0, 86'400));
    EXPECT_EQ(app_switches(store(), 0, 86'400), 0);
}

TEST_F(Statistics, CountCapturedAndHandAddedTimeWithWholeDurations)
{
    constexpr std::int64_t day = 86'400;
    std::int64_t acme = project_id("Acme");
    add_chunk(day - 1800, day + 1800, "activity", "Editor", "across midnight"); // 3600 s, all of them
    add_chunk(day + 3600, day + 4200, "activity", "Editor", "second title"); // 600 s
    add_chunk(day + 4200, day + 4500, "idle", "", "", "");
    add_chunk(day + 4500, day + 9000, "untracked", "", "", "");
    add_chunk(day + 9000, day + 8000, "activity", "Editor", "ends before start"); // 0 s
    EXPECT_TRUE(add_manual_entry(store(), day + 10'000, day + 10'600, "meeting", acme, std::nullopt)); // 600 s, filed
    add_chunk(2 * day, 2 * day + 100); // next day

    // Idle, untracked and the next day's chunk add nothing. The reversed chunk adds 0 s. The chunk
    // across midnight counts its whole 3600 s, not only the 1800 s inside this day.
    EXPECT_EQ(tracked_seconds(store(), day, 2 * day), 3600 + 600 + 600);
    // The manual entry is filed to Acme, so only the two captured activity chunks with time in
    // them remain unfiled.
    EXPECT_EQ(unfiled_seconds(store(), day, 2 * day), 3600 + 600);
    // Three switches for four work chunks (three activity, one manual): as the five-chunk test
    // below shows, each chunk after the first counts, even with the same program.
    EXPECT_EQ(app_switches(store(), day, 2 * day), 3);
    // The chunk across midnight counts on the day before too.
    EXPECT_EQ(tracked_seconds(store(), 0, day), 3600);

    // The midnight chunk wins at its whole length of 3600 s, not at the part that falls inside the
    // range.
    auto longest = longest_chunk(store(), day, 2 * day);
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->first.title, "across midnight");
    EXPECT_EQ(longest->second, 3600);
}

TEST_F(Statistics, LongestPrefersTheLaterOfEqualChunks)
{
    add_chunk(0, 300, "activity", "Editor", "first");
    add_chunk(300, 600, "activity", "Editor", "second");
    add_chunk(600, 1200, "idle", "", "", "");
    // The idle chunk is the longest at 600 s but is passed over. Of the two 300 s activity chunks,
    // the later one wins the tie.
    auto longest = longest_chunk(store(), 0, 1000);
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->first.title, "second");
    EXPECT_EQ(longest->first.app, "Editor");
    EXPECT_EQ(longest->second, 300);
}

TEST_F(Statistics, EverySameProgramChunkCountsAsASwitch)
{
    for (int i = 0; i < 5; ++i)
        add_chunk(i * 10, i * 10 + 10, "activity", "Editor", "title " + std::to_string(i));
    // Five chunks of the same program give four switches, so a new chunk counts even when the
    // program stays the same.
    EXPECT_EQ(app_switches(store(), 0, 100), 4);
    EXPECT_EQ(tracked_seconds(store(), 0, 100), 50);
}

TEST_F(Statistics, FiguresFollowEveryWriteBetweenCalls)
{
    auto recorder = Store::open();
    ASSERT_TRUE(recorder);
    std::int64_t first = add_chunk(0, 100);
    EXPECT_EQ(tracked_seconds(store(), 0, 1000), 100);
    EXPECT_EQ(unfiled_seconds(store(), 0, 1000), 100);
    // Written by the other connection.
    ASSERT_TRUE(insert_captured_chunk(*recorder, 100, 150, "/usr/bin/editor", "Editor", "x", "activity"));
    // The recorder's 50 s chunk, committed on its own connection, is counted at once: 100 + 50.
    EXPECT_EQ(tracked_seconds(store(), 0, 1000), 150);
    extend_chunk(*recorder, first, 120);
    // The first chunk now ends at 120 and is counted whole next to the recorder's chunk, which
    // overlaps it: 120 + 50 = 170.
    EXPECT_EQ(tracked_seconds(store(), 0, 1000), 170);
    // Two chunks give one switch.
    EXPECT_EQ(app_switches(store(), 0, 1000), 1);
    // Written by this one.
    std::int64_t acme = project_id("Acme");
    ASSERT_TRUE(file_chunk(store(), first, acme, std::nullopt));
    // Once the first chunk is filed, only the recorder's 50 s remain unfiled.
    EXPECT_EQ(unfiled_seconds(store(), 0, 1000), 50);
    // The recorder's chunk starts at 100, inside 0..110, and counts all 50 s, not just the 10 that
    // fall in the range.
    EXPECT_EQ(unfiled_seconds(store(), 0, 110), 50);
    ASSERT_TRUE(delete_chunk(store(), first));
    // After the delete, only the recorder's 50 s chunk is left.
    EXPECT_EQ(tracked_seconds(store(), 0, 1000), 50);
}

TEST_F(Statistics, FiguresAfterADayListingFollowEveryWrite)
{
    // The day view lists the range first; the figures must not stay with that listing's rows.
    auto recorder = Store::open();
    ASSERT_TRUE(recorder);
    std::int64_t first = add_chunk(0, 100);
    EXPECT_EQ(chunks_in_range(store(), 0, 1000).size(), 1u);
    EXPECT_EQ(tracked_seconds(store(), 0, 1000), 100);
    ASSERT_TRUE(insert_captured_chunk(*recorder, 100, 150, "/usr/bin/editor", "Editor", "x", "activity"));
    EXPECT_EQ(chunks_in_range(store(), 0, 1000).size(), 2u);
    extend_chunk(*recorder, first, 120);
    EXPECT_EQ(tracked_seconds(store(), 0, 1000), 170);
    EXPECT_EQ(chunks_in_range(store(), 0, 1000).size(), 2u);
    ASSERT_TRUE(file_chunk(store(), first, project_id("Acme"), std::nullopt));
    EXPECT_EQ(unfiled_seconds(store(), 0, 1000), 50);
    // Another range listed in between leaves the figures of this one right.
    EXPECT_EQ(chunks_in_range(store(), 0, 100).size(), 1u);
    // The narrow range holds only the first chunk, since the recorder's starts at 100. That chunk
    // is counted whole at 120 s.
    EXPECT_EQ(tracked_seconds(store(), 0, 100), 120);
    EXPECT_EQ(tracked_seconds(store(), 0, 1000), 170);
}
