/*
 * Checks SearchJob, which runs chunk searches on a thread of its own, against search_chunks run
 * directly on the test's store. SetUp writes a generated six-day history of 800 chunks a day. A
 * second store, recorder, writes rows while searches run, and erases follow. settled() waits until
 * the job is idle, asks hits_for once so that a search for the text begins, waits again, and then
 * returns the hits. hits_for gives null for a text other than the one searched, and after
 * forget().
 */
#include "db/chunk_writes.h"
#include "db/privacy.h"
#include "db/search.h"
#include "state/search_job.h"
#include "support/store_support.h"
#include "support/support.h"
#include "testdata/generator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>

namespace {

using namespace std::chrono_literals;

using Row = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string, std::string, ChunkKind, std::optional<std::int64_t>,
    std::optional<std::int64_t>>;

// Flattens chunks into tuples so that gtest compares every field and prints any row that differs.
std::vector<Row> rows_of(const std::vector<TimeChunk>& chunks)
{
    std::vector<Row> rows;
    for (const TimeChunk& c : chunks)
        rows.emplace_back(c.id, c.start, c.end, c.app, c.title, c.kind, c.project_id, c.task_id);
    return rows;
}

constexpr std::int64_t last_day = 1'796'083'200; // 2026-12-01 00:00 UTC

class SearchJobTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fields are initialized in declaration order, so home exists before either store
        // opens on its data folder.
        ASSERT_TRUE(store);
        ASSERT_TRUE(recorder);
        // A fixed seed and a fixed last day make the generated history the same on every run.
        auto history = generate_year(
            *store, GeneratorOptions { .days = 6, .chunks_per_day = 800, .seed = 11, .last_day_start = last_day });
        ASSERT_TRUE(history) << history.error();
        days = history->days;
    }

    // Waits for the search that runs, then for one started after it, so its hits see everything written before.
    const SearchHits* settled(const std::string& text)
    {
        // The first wait drains any search for an earlier text, so the search started next sees
        // every write made before it.
        EXPECT_TRUE(poll_until(30s, [&] { return !job.busy(); }));
        (void)job.hits_for(text);
        EXPECT_TRUE(poll_until(30s, [&] { return !job.busy(); }));
        return job.hits_for(text);
    }

    void expect_same_as_on_this_thread(const std::string& text)
    {
        SCOPED_TRACE(text);
        const SearchHits* found = settled(text);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->text, text);
        // Uses the same 200-hit limit as the job, on the test thread's own connection.
        EXPECT_EQ(rows_of(found->hits), rows_of(search_chunks(*store, text, 200)));
    }

    ScopedHome home;
    std::optional<Store> store = open_store_or_fail();
    std::optional<Store> recorder = open_store_or_fail();
    std::vector<DayRange> days;
    SearchJob job { home.data_folder() };
};

}

TEST_F(SearchJobTest, FindsWhatTheSearchOnTheWindowsConnectionFinds)
{
    // These cover case, a trailing space, a text with no match and a non-ASCII letter.
    const std::string texts[] = { "firefox", "Firefox ", "qqzzxq", "inbox", "é" };
    for (const std::string& text : texts)
        expect_same_as_on_this_thread(text);
    // Guards against a comparison that passes only because both sides are empty.
    EXPECT_FALSE(search_chunks(*store, "firefox", 200).empty()) << "the fixture has hits";
}

TEST_F(SearchJobTest, StaysTheSameWhileTheRecorderWritesAndAfterAnErase)
{
    // The recorder writes as fast as it can while searches run on the other thread.
    std::atomic<bool> stop { false };
    // The recorder's rows start 10 s after the generated history, so they never overlap it.
    std::int64_t next = days.back().end + 10;
    std::jthread writer([&] {
        while (!stop) {
            (void)insert_captured_chunk(
                *recorder, next, next + 1, "/usr/bin/firefox", "Firefox", "firefox new tab", chunk_kind::activity);
            next += 2;
        }
    });
    // Twenty searches run while the writer keeps inserting.
    for (int round = 0; round < 20; ++round)
        (void)settled("firefox");
    stop = true;
    writer.join();
    expect_same_as_on_this_thread("firefox");
    expect_same_as_on_this_thread("new tab");

    // Erases from the end of the generated history to past the last written row, which covers
    // every row the recorder wrote.
    ASSERT_TRUE(erase_day(*store, days.back().end, next + 10)) << "the recorder's rows";
    expect_same_as_on_this_thread("firefox");
    expect_same_as_on_this_thread("new tab");
    ASSERT_TRUE(erase_everything(*store));
    expect_same_as_on_this_thread("firefox");
}

TEST_F(SearchJobTest, GivesNothingForAnotherTextAndForgetsWhenCleared)
{
    const SearchHits* found = settled("firefox");
    ASSERT_NE(found, nullptr);
    // A prefix of the searched text is a different text, so it has no hits yet.
    EXPECT_EQ(job.hits_for("firefo"), nullptr) << "a new text waits for its own search";
    job.forget();
    EXPECT_EQ(job.hits_for("firefox"), nullptr) << "cleared";
    // After forget(), a new search for the same text gives hits again.
    EXPECT_NE(settled("firefox"), nullptr);
}
