#include "base/unicode.h"
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/privacy.h"
#include "db/records.h"
#include "db/search.h"
#include "db/store.h"
#include "screens/search_panel.h"
#include "support/store_fixture.h"

#include <atomic>
#include <random>
#include <thread>

namespace {
std::vector<std::string> titles(const std::vector<TimeChunk>& chunks)
{
    std::vector<std::string> out;
    for (const TimeChunk& chunk : chunks)
        out.push_back(chunk.title);
    return out;
}
}

using Search = StoreTest;

TEST_F(Search, MatchesTitleOrAppIgnoringCaseNewestFirst)
{
    add_chunk(100, 110, "activity", "Browser", "Quarterly Report draft");
    add_chunk(200, 210, "activity", "Report Builder", "untitled");
    add_chunk(300, 310, "activity", "Editor", "report.txt");
    add_chunk(400, 410, "idle", "", "", "");
    add_chunk(500, 510, "untracked", "", "", "");
    EXPECT_TRUE(add_manual_entry(store(), 600, 610, "Wrote the REPORT", std::nullopt, std::nullopt));
    add_chunk(700, 710, "activity", "Editor", "\xC3\x89T\xC3\x89 report");

    EXPECT_EQ(titles(search_chunks(store(), "REPORT", 200)),
        (std::vector<std::string> {
            "\xC3\x89T\xC3\x89 report", "Wrote the REPORT", "report.txt", "untitled", "Quarterly Report draft" }));
    // Unicode lower-casing on both sides.
    EXPECT_EQ(
        titles(search_chunks(store(), "\xC3\xA9t\xC3\xA9", 200)), (std::vector<std::string> { "\xC3\x89T\xC3\x89 report" }));
    // Hand-added time matches by its app name too.
    EXPECT_EQ(search_chunks(store(), "added by", 200).size(), 1u);
    // Blanks at the ends take part in the match (the app "Report Builder" has one after the word).
    EXPECT_EQ(
        titles(search_chunks(store(), "report ", 200)), (std::vector<std::string> { "untitled", "Quarterly Report draft" }));
    EXPECT_EQ(search_chunks(store(), "nothing like it", 200).size(), 0u);
}

TEST_F(Search, BlankQueryGivesNothing)
{
    add_chunk(100, 110, "activity", "Editor", "   ");
    // Titles with blanks of other scripts, which a search for those blanks would otherwise find.
    add_chunk(120, 130, "activity", "Editor", "a\u00a0b\u3000c");
    for (const char* blank : { "", "   \t", "\u00a0", " \u3000\u00a0\u2009" }) {
        EXPECT_TRUE(search_chunks(store(), blank, 200).empty()) << blank;
        EXPECT_FALSE(search_is_active(blank)) << blank;
    }
    EXPECT_TRUE(search_is_active("\u00a0b"));
}

TEST_F(Search, LimitKeepsTheNewest)
{
    for (int i = 0; i < 500; ++i)
        add_chunk(1000 + i * 10, 1005 + i * 10, "activity", "Editor", "match " + std::to_string(i));
    auto found = search_chunks(store(), "match", 200);
    ASSERT_EQ(found.size(), 200u);
    EXPECT_EQ(found.front().title, "match 499");
    EXPECT_EQ(found.back().title, "match 300");
    for (std::size_t i = 1; i < found.size(); ++i)
        EXPECT_GT(found[i - 1].start, found[i].start);
    EXPECT_EQ(search_chunks(store(), "match", 3).size(), 3u);
    EXPECT_EQ(search_chunks(store(), "match", 500).back().title, "match 0");
}

TEST_F(Search, RepeatedSearchSeesEveryChangeBetweenCalls)
{
    auto recorder = Store::open();
    ASSERT_TRUE(recorder);
    std::int64_t first = add_chunk(100, 110, "activity", "Editor", "alpha one");
    std::int64_t second = add_chunk(200, 210, "activity", "Editor", "alpha two");
    add_chunk(300, 310, "activity", "Editor", "beta");
    EXPECT_EQ(titles(search_chunks(store(), "alpha", 200)), (std::vector<std::string> { "alpha two", "alpha one" }));

    // New rows from the other connection, one of them older than those seen.
    ASSERT_TRUE(insert_captured_chunk(*recorder, 400, 410, "/usr/bin/editor", "Editor", "alpha three", "activity"));
    EXPECT_TRUE(add_manual_entry(*recorder, 150, 160, "alpha by hand", std::nullopt, std::nullopt));
    EXPECT_EQ(titles(search_chunks(store(), "alpha", 200)),
        (std::vector<std::string> { "alpha three", "alpha two", "alpha by hand", "alpha one" }));

    // The end, project and task come fresh from the file.
    extend_chunk(*recorder, second, 290);
    std::int64_t acme = project_id("Acme");
    ASSERT_TRUE(file_chunk(*recorder, first, acme, std::nullopt));
    auto found = search_chunks(store(), "alpha", 200);
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[1].end, 290);
    EXPECT_EQ(found[3].project_id, acme);

    // Deleted rows go, also when the highest row (the hand entry) is deleted and its id is used again.
    ASSERT_TRUE(delete_chunk(*recorder, second));
    EXPECT_EQ(
        titles(search_chunks(store(), "alpha", 200)), (std::vector<std::string> { "alpha three", "alpha by hand", "alpha one" }));
    std::int64_t highest = 0;
    for (const TimeChunk& chunk : chunks_in_range(store(), 0, 1000))
        highest = std::max(highest, chunk.id);
    ASSERT_TRUE(delete_chunk(*recorder, highest));
    auto reused = insert_captured_chunk(*recorder, 50, 60, "/usr/bin/editor", "Editor", "alpha zero", "activity");
    ASSERT_TRUE(reused);
    EXPECT_EQ(*reused, highest);
    EXPECT_EQ(
        titles(search_chunks(store(), "alpha", 200)), (std::vector<std::string> { "alpha three", "alpha one", "alpha zero" }));

    // A split part is a new row with the same texts.
    ASSERT_TRUE(split_chunk(*recorder, first, 105));
    EXPECT_EQ(titles(search_chunks(store(), "alpha", 200)),
        (std::vector<std::string> { "alpha three", "alpha one", "alpha one", "alpha zero" }));

    // Another query and back.
    EXPECT_EQ(titles(search_chunks(store(), "beta", 200)), (std::vector<std::string> { "beta" }));
    EXPECT_EQ(search_chunks(store(), "alpha", 200).size(), 4u);
    ASSERT_TRUE(erase_day(store(), 0, 86'400));
    EXPECT_TRUE(search_chunks(store(), "alpha", 200).empty());
}

TEST_F(Search, RepeatedSearchPicksUpNewMatchesAboveTheLimitBoundary)
{
    for (int i = 0; i < 10; ++i)
        add_chunk(1000 + i * 10, 1005 + i * 10, "activity", "Editor", "match " + std::to_string(i));
    EXPECT_EQ(search_chunks(store(), "match", 3).front().title, "match 9");
    add_chunk(2000, 2005, "activity", "Editor", "match new");
    add_chunk(1001, 1002, "activity", "Editor", "match old");
    EXPECT_EQ(titles(search_chunks(store(), "match", 3)), (std::vector<std::string> { "match new", "match 9", "match 8" }));
    auto all = search_chunks(store(), "match", 20);
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(all[10].title, "match old");
}

namespace {
// What the search must answer, read the plain way: every captured and hand-added chunk, newest first.
std::vector<std::int64_t> reference_search(Store& store, std::string_view query, std::size_t limit)
{
    std::string lowered = lower_text(query);
    std::vector<TimeChunk> all = query_chunks(store,
        "SELECT id,start_ts,end_ts,app,title,kind,project_id,task_id FROM chunk\n"
        "WHERE kind IN ('activity','manual') ORDER BY start_ts DESC, id DESC",
        {});
    std::vector<std::int64_t> ids;
    for (const TimeChunk& chunk : all) {
        if (ids.size() >= limit)
            break;
        if (lower_text(chunk.title).find(lowered) != std::string::npos
            || lower_text(chunk.app).find(lowered) != std::string::npos)
            ids.push_back(chunk.id);
    }
    return ids;
}
}

TEST_F(Search, KeepsAnsweringLikeAFullReadThroughRandomChanges)
{
    auto recorder = Store::open();
    ASSERT_TRUE(recorder);
    std::mt19937_64 random(20261217);
    auto below = [&](std::uint64_t n) { return static_cast<std::int64_t>(random() % n); };
    const char* words[] = { "alpha", "beta", "gamma", "delta", "Alpha Beta", "GAMMA" };
    const char* apps[] = { "Editor", "Browser", "Alphabet", "Mail" };
    auto title = [&] { return std::string(words[below(6)]) + " " + std::to_string(below(50)); };
    std::int64_t now = 100'000;
    ASSERT_TRUE(store().execute("BEGIN"));
    for (int i = 0; i < 3000; ++i) {
        // Runs of equal starts test the order among ties.
        now += below(3);
        add_chunk(now, now + 1, i % 7 == 0 ? "idle" : "activity", apps[below(4)], title());
    }
    ASSERT_TRUE(store().execute("COMMIT"));

    for (int step = 0; step < 120; ++step) {
        switch (below(6)) {
        case 0:
            now += 5;
            ASSERT_TRUE(insert_captured_chunk(*recorder, now, now + 1, "/usr/bin/editor", apps[below(4)], title(), "activity"));
            break;
        case 1:
            EXPECT_TRUE(add_manual_entry(
                *recorder, 100'000 + below(static_cast<std::uint64_t>(now - 100'000)), now, title(), std::nullopt, std::nullopt));
            break;
        case 2: {
            auto chunks = chunks_in_range(store(), 100'000 + below(static_cast<std::uint64_t>(now - 100'000)), now + 10);
            if (!chunks.empty()) {
                ASSERT_TRUE(delete_chunk(*recorder, chunks[below(chunks.size())].id));
            }
            break;
        }
        case 3: {
            auto chunks = chunks_in_range(store(), now - 100, now + 10);
            if (!chunks.empty())
                (void)split_chunk(*recorder, chunks.back().id, chunks.back().start + 1);
            break;
        }
        default:
            break;
        }
        std::string query = words[below(6)];
        std::size_t limit = static_cast<std::size_t>(1 + below(3) * below(300));
        std::vector<std::int64_t> ids;
        for (const TimeChunk& chunk : search_chunks(store(), query, limit))
            ids.push_back(chunk.id);
        ASSERT_EQ(ids, reference_search(store(), query, limit)) << "step " << step << " query " << query << " limit " << limit;
    }
}

TEST_F(Search, LongHistoryReadToItsStartAnswersLikeAFullRead)
{
    // Far more rows than the first batches read, so that the rest of history is read in one go, with
    // rows whose id order differs from their time order (hand-added and split time) and ties.
    auto recorder = Store::open();
    ASSERT_TRUE(recorder);
    std::mt19937_64 random(1712);
    auto below = [&](std::uint64_t n) { return static_cast<std::int64_t>(random() % n); };
    std::int64_t now = 1'000'000;
    ASSERT_TRUE(store().execute("BEGIN"));
    for (int i = 0; i < 70'000; ++i) {
        now += below(3);
        std::string title = i == 0 ? "the very first zebra"
            : i < 100              ? "old zebra " + std::to_string(i)
                                   : "work " + std::to_string(i % 500);
        add_chunk(now, now + 1, i % 5 == 0 ? "idle" : "activity", i % 3 ? "Editor" : "Zebra Mail", title);
    }
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE(add_manual_entry(store(), 1'000'000 + below(static_cast<std::uint64_t>(now - 1'000'000)), now,
            "call zebra " + std::to_string(i), std::nullopt, std::nullopt));
    ASSERT_TRUE(store().execute("COMMIT"));

    struct Case {
        const char* query;
        std::size_t limit;
    };
    auto check = [&](const Case& c, int round) {
        std::vector<std::int64_t> ids;
        for (const TimeChunk& chunk : search_chunks(store(), c.query, c.limit))
            ids.push_back(chunk.id);
        EXPECT_EQ(ids, reference_search(store(), c.query, c.limit)) << c.query << " " << c.limit << " round " << round;
    };
    const Case cases[] = { { "nothing like it", 200 }, { "old zebra", 200 }, { "very first", 200 }, { "call zebra", 200 },
        // The last two reach the limit among the oldest rows, read all at once.
        { "zebra", 200 }, { "zebra", 20'000 }, { "work 7", 200 }, { "old zebra", 50 }, { "zebra", 15'000 } };
    for (const Case& c : cases) {
        (void)search_chunks(store(), "", 200);
        check(c, 0);
    }
    // A raised limit for the same text goes on from where that read stopped.
    (void)search_chunks(store(), "", 200);
    check({ "zebra", 15'000 }, 0);
    check({ "zebra", 20'000 }, 0);
    // Changes after the whole history is kept: new rows, old hand-added time, deletions.
    for (int round = 1; round <= 3; ++round) {
        now += 5;
        ASSERT_TRUE(insert_captured_chunk(*recorder, now, now + 1, "/usr/bin/editor", "Editor", "late zebra", "activity"));
        EXPECT_TRUE(
            add_manual_entry(*recorder, 1'000'000 + below(1000), 1'000'000 + 2000, "early zebra", std::nullopt, std::nullopt));
        ASSERT_TRUE(delete_chunk(*recorder, 1 + below(70'000)));
        for (const Case& c : cases)
            check(c, round);
    }
}

TEST_F(Search, HistoryWhoseIdsRunAgainstTimeAnswersLikeAFullRead)
{
    // Ids that do not follow time, read all at once: runs of rows written newest first, time filed by hand far
    // back (new ids, old starts) and, in one history, a row far ahead of the time written before everything else.
    struct Case {
        bool ahead_first;
        const char* why;
    };
    for (const Case& c : { Case { false, "old times with new ids" }, Case { true, "and a first row far ahead" } }) {
        SCOPED_TRACE(c.why);
        ASSERT_TRUE(store().execute("DELETE FROM chunk"));
        (void)search_chunks(store(), "", 200);
        std::mt19937_64 random(c.ahead_first ? 31 : 13);
        auto below = [&](std::uint64_t n) { return static_cast<std::int64_t>(random() % n); };
        ASSERT_TRUE(store().execute("BEGIN"));
        if (c.ahead_first) {
            EXPECT_TRUE(add_manual_entry(store(), 9'000'000, 9'000'100, "ahead zebra", std::nullopt, std::nullopt));
        }
        std::int64_t now = 1'000'000;
        for (int run = 0; run < 40; ++run) {
            // Each run of 500 rows is written newest first.
            for (int i = 499; i >= 0; --i)
                add_chunk(now + 3 * i, now + 3 * i + 2, "activity", i % 7 ? "Editor" : "Zebra Mail",
                    "run " + std::to_string(run % 9) + " row " + std::to_string(i % 50));
            now += 1500;
            if (run % 4 == 0) {
                EXPECT_TRUE(add_manual_entry(store(), 1'000'000 + below(static_cast<std::uint64_t>(now - 1'000'000)), now,
                    "filed zebra " + std::to_string(run), std::nullopt, std::nullopt));
            }
        }
        ASSERT_TRUE(store().execute("COMMIT"));
        for (const auto& [query, limit] : { std::pair { "nothing like it", 200 }, std::pair { "zebra", 5'000 },
                 std::pair { "filed zebra", 200 }, std::pair { "row 7", 100 } }) {
            (void)search_chunks(store(), "", 200);
            std::vector<std::int64_t> ids;
            for (const TimeChunk& chunk : search_chunks(store(), query, static_cast<std::size_t>(limit)))
                ids.push_back(chunk.id);
            EXPECT_EQ(ids, reference_search(store(), query, static_cast<std::size_t>(limit))) << query;
        }
    }
}

TEST_F(Search, HistoryReadOnSeveralConnectionsWhileTheRecorderWritesAnswersLikeAFullRead)
{
    // Enough rows that the rest of history is read in pieces on several connections, with titles that repeat,
    // in several scripts.
    std::mt19937_64 random(2027);
    auto below = [&](std::uint64_t n) { return static_cast<std::int64_t>(random() % n); };
    std::int64_t now = 1'000'000;
    ASSERT_TRUE(store().execute("BEGIN"));
    for (int i = 0; i < 90'000; ++i) {
        now += 1 + below(2);
        const std::string title = i < 40 ? "Ölfass " + std::to_string(i)
            : i % 4 == 0                 ? "Überblick — week " + std::to_string(i / 3000)
                                         : "notes " + std::to_string(i % 700);
        add_chunk(now, now + 1, i % 6 == 0 ? "idle" : "activity", i % 5 ? "Editor" : "Écrivain", title);
    }
    ASSERT_TRUE(store().execute("COMMIT"));
    const std::int64_t history_end = now;

    // The recorder writes all the while: new rows, hand-added time far back (new ids, old starts), deletions.
    std::atomic<bool> stop { false };
    std::atomic<int> writes { 0 };
    std::jthread recorder([&] {
        auto own = Store::open();
        ASSERT_TRUE(own);
        std::mt19937_64 chance(7);
        std::int64_t next = history_end + 10;
        while (!stop) {
            next += 2;
            bool wrote = false;
            switch (chance() % 3) {
            case 0:
                wrote = insert_captured_chunk(*own, next, next + 1, "/usr/bin/editor", "Editor", "ölfass late", "activity")
                            .has_value();
                break;
            case 1: {
                const auto start = 1'000'000 + static_cast<std::int64_t>(chance() % 100'000);
                wrote = add_manual_entry(*own, start, start + 30, "Ölfass by hand", std::nullopt, std::nullopt).has_value();
                break;
            }
            default:
                wrote = delete_chunk(*own, 1 + static_cast<std::int64_t>(chance() % 90'000)).has_value();
                break;
            }
            if (wrote)
                ++writes;
        }
    });
    const char* queries[] = { "ölfass", "ÜBERBLICK — WEEK 2", "nothing like it", "écrivain" };
    for (int round = 0; round < 4; ++round) {
        // A blank text forgets what was kept, so each round reads all of history again while the rows change.
        (void)search_chunks(store(), "", 200);
        for (const char* query : queries)
            (void)search_chunks(store(), query, 200);
    }
    stop = true;
    recorder.join();
    EXPECT_GT(writes.load(), 0) << "the recorder wrote while history was read";

    auto expect_full_read_answers = [&](const char* when) {
        for (const char* query : queries) {
            std::vector<std::int64_t> ids;
            for (const TimeChunk& chunk : search_chunks(store(), query, 20'000))
                ids.push_back(chunk.id);
            EXPECT_EQ(ids, reference_search(store(), query, 20'000)) << query << " " << when;
        }
    };
    expect_full_read_answers("after the writes");

    // Erased on the recorder's connection: this one must find out by itself.
    auto other = Store::open();
    ASSERT_TRUE(other);
    ASSERT_TRUE(erase_day(*other, 1'000'000, 1'050'000));
    expect_full_read_answers("after an erase");
    ASSERT_TRUE(erase_everything(*other));
    expect_full_read_answers("after erasing everything");
}
