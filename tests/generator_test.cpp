#include "db/chunk_ranges.h"
#include "db/records.h"
#include "support/store_support.h"
#include "support/support.h"
#include "testdata/generator.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <tuple>
#include <vector>

namespace {

constexpr std::int64_t day = 86'400;
// A fixed local midnight keeps the data the same whatever the date.
const std::int64_t last_day = 1'796'083'200; // 2026-12-01 00:00 UTC

GeneratorOptions small_year()
{
    return GeneratorOptions { .days = 5, .chunks_per_day = 400, .seed = 7, .last_day_start = last_day };
}

}

TEST(Generator, WritesDaysOfRealChunksWithTheAskedMix)
{
    ScopedHome home;
    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    auto history = generate_year(*store, small_year());
    ASSERT_TRUE(history) << history.error();

    ASSERT_EQ(history->days.size(), 5u);
    EXPECT_EQ(history->days.back().start, last_day);
    EXPECT_EQ(history->days.back().end, last_day + day);
    EXPECT_EQ(history->days.front().start, last_day - 4 * day);
    ASSERT_EQ(history->projects.size(), 20u);
    for (const GeneratedProject& project : history->projects)
        EXPECT_EQ(project.task_ids.size(), 5u);
    EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM project"), 20);
    EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM task"), 100);
    EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM chunk"), history->chunk_count);

    std::map<std::string, int> kinds;
    std::set<std::string> apps;
    int filed = 0;
    int past_midnight = 0;
    auto chunks = chunks_in_range(*store, history->days.front().start - day, history->days.back().end + day);
    const int backwards = static_cast<int>(query_int(*store, "SELECT COUNT(*) FROM chunk WHERE end_ts < start_ts"));
    for (const TimeChunk& chunk : chunks) {
        ++kinds[std::string(chunk_kind_text(chunk.kind))];
        if (chunk.project_id)
            ++filed;
        if (chunk.kind == ChunkKind::Activity) {
            apps.insert(chunk.app);
            EXPECT_GE(chunk.title.size(), 20u) << chunk.title;
            EXPECT_LE(chunk.title.size(), 120u) << chunk.title;
        }
        if (chunk.kind == ChunkKind::Idle || chunk.kind == ChunkKind::Untracked) {
            EXPECT_EQ(chunk.app + chunk.title, "");
        }
        if (chunk.kind == ChunkKind::Manual) {
            EXPECT_EQ(chunk.app, "Added by hand");
        }
        for (const DayRange& range : history->days)
            if (chunk.start < range.end && chunk.end > range.end) {
                ++past_midnight;
                EXPECT_LE(chunk.end, range.end + 600) << "runs into the next day's first chunk";
            }
    }
    const double total = static_cast<double>(history->chunk_count);
    EXPECT_GT(history->chunk_count, 5 * 380);
    EXPECT_LE(history->chunk_count, 5 * 400);
    EXPECT_GT(kinds["activity"] / total, 0.75);
    EXPECT_GT(kinds["idle"], 0);
    EXPECT_GT(kinds["untracked"], 0);
    EXPECT_GT(kinds["manual"], 0);
    EXPECT_GT(apps.size(), 30u);
    EXPECT_NEAR(filed / total, 0.30, 0.05);
    EXPECT_EQ(backwards, 1);
    // One day in five runs past midnight.
    EXPECT_EQ(past_midnight, 1);
}

TEST(Generator, TheSameDayComesOutTheSameInAnyDatabase)
{
    auto day_of = [](int days) {
        ScopedHome home;
        auto store = open_store_or_fail();
        GeneratorOptions options = small_year();
        options.days = days;
        auto history = generate_year(*store, options);
        EXPECT_TRUE(history);
        std::vector<std::tuple<std::int64_t, std::int64_t, std::string, std::string, std::string>> rows;
        for (const TimeChunk& chunk : chunks_in_range(*store, last_day, last_day + day))
            rows.emplace_back(chunk.start, chunk.end, std::string(chunk_kind_text(chunk.kind)), chunk.app, chunk.title);
        return rows;
    };
    auto alone = day_of(1);
    auto in_history = day_of(5);
    EXPECT_GT(alone.size(), 300u);
    EXPECT_EQ(alone, in_history);
}

// A history that stops short of a time (now, for a window whose recorder writes after it): the days before come out
// as they do uncut, and the cut one is the uncut one up to that time.
TEST(Generator, AHistoryCutShortEndsByTheTimeAndKeepsWhatCameBefore)
{
    using Rows = std::vector<std::tuple<std::int64_t, std::int64_t, std::string, std::string>>;
    auto rows_of = [](std::int64_t ends_by) {
        ScopedHome home;
        auto store = open_store_or_fail();
        GeneratorOptions options = small_year();
        options.days = 2;
        options.ends_by = ends_by;
        EXPECT_TRUE(generate_year(*store, options));
        Rows rows;
        for (const TimeChunk& chunk : chunks_in_range(*store, last_day - day, last_day + 2 * day))
            rows.emplace_back(chunk.start, chunk.end, chunk.app, chunk.title);
        return rows;
    };
    const std::int64_t cut = last_day + 13 * 3600 + 17;
    const Rows whole = rows_of(0);
    const Rows cut_short = rows_of(cut);
    Rows expected;
    for (auto [start, end, app, title] : whole)
        if (start < cut)
            expected.emplace_back(start, std::min(end, cut), app, title);
    ASSERT_GT(cut_short.size(), 500u);
    EXPECT_LT(cut_short.size(), whole.size());
    EXPECT_EQ(cut_short, expected);
    EXPECT_EQ(std::get<1>(cut_short.back()), cut) << "the chunk running at that time ends there";
}

TEST(Generator, TheWorstCaseDayHasOneChunkPerSecond)
{
    ScopedHome home;
    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    auto history = generate_worst_case_day(*store, last_day);
    ASSERT_TRUE(history) << history.error();
    ASSERT_EQ(history->days.size(), 1u);
    EXPECT_EQ(history->days[0].start, last_day);
    EXPECT_EQ(history->chunk_count, day);
    EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM chunk WHERE end_ts = start_ts + 1"), day);
    EXPECT_EQ(query_int(*store, "SELECT MIN(start_ts) FROM chunk"), last_day);
    EXPECT_EQ(query_int(*store, "SELECT MAX(end_ts) FROM chunk"), last_day + day);
    // Generating again reuses the projects.
    ASSERT_TRUE(generate_year(*store, small_year()));
    EXPECT_EQ(query_int(*store, "SELECT COUNT(*) FROM project"), 20);
}

// Real titles come back: a program's recurring ones all year, and each week's own ones during that week.
TEST(Generator, TitlesRepeatWithinAWeekAndSomeAcrossWeeks)
{
    ScopedHome home;
    auto store = open_store_or_fail();
    ASSERT_TRUE(store);
    GeneratorOptions options = small_year();
    options.days = 15;
    options.chunks_per_day = 3000;
    auto history = generate_year(*store, options);
    ASSERT_TRUE(history) << history.error();
    std::map<std::int64_t, std::set<std::string>> titles_by_week;
    std::set<std::string> all_titles;
    int activity = 0;
    for (const TimeChunk& chunk : chunks_in_range(*store, history->days.front().start, history->days.back().end)) {
        if (chunk.kind != ChunkKind::Activity)
            continue;
        ++activity;
        titles_by_week[chunk.start / (7 * day)].insert(chunk.title);
        all_titles.insert(chunk.title);
    }
    ASSERT_GE(titles_by_week.size(), 3u);
    EXPECT_LT(static_cast<double>(all_titles.size()), 0.2 * activity) << "titles repeat";
    const std::set<std::string>& first = titles_by_week.begin()->second;
    const std::set<std::string>& last = titles_by_week.rbegin()->second;
    std::size_t shared = 0;
    for (const std::string& title : first)
        shared += last.count(title);
    EXPECT_GT(shared, 300u) << "recurring titles come back weeks later";
    EXPECT_LT(shared, first.size() / 2) << "each week has titles of its own";
}
