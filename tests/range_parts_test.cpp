/*
 * Tests split_range, which cuts an integer range into consecutive parts whose widths differ by at
 * most one. It also tests read_in_parts, which has the caller's connection and any SnapshotHelpers
 * connections read those parts and hands back the results in part order. The fixture fills a fresh
 * store with generated chunks and reads their ids back in parts. That checks that every id comes
 * back once, that every part sees the caller's snapshot, and that the caller takes over parts when
 * helpers cannot open or start threads. It also checks that a failed part stops further parts.
 * Each test builds SnapshotHelpers, takes a ReadSnapshot on the caller, then pins the helpers, in
 * that order.
 */
#include "db/chunk_writes.h"
#include "db/range_parts.h"
#include "db/snapshot_helpers.h"
#include "db/sql.h"
#include "db/store.h"
#include "support/store_support.h"
#include "support/support.h"
#include "testdata/generator.h"

#include <atomic>
#include <climits>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace {

// The expected bounds sit floor(k * (high - low) / count) past low: 0..10 in 3 gives 0, 3, 6, 10.
// A count of 0 or an empty or reversed range yields just low and high, and a range narrower than
// the count yields repeated bounds, that is, empty parts.
TEST(SplitRange, PartsCoverTheRangeInOrderAndDifferByAtMostOne)
{
    struct Case {
        std::int64_t low;
        std::int64_t high;
        std::size_t count;
        std::vector<std::int64_t> bounds; // when given, exactly these
    };
    const Case cases[] = {
        { 0, 10, 3, { 0, 3, 6, 10 } },
        { -5, 5, 4, { -5, -3, 0, 2, 5 } },
        { 0, 100, 1, { 0, 100 } },
        { 0, 100, 0, { 0, 100 } },
        { 7, 7, 3, { 7, 7 } },
        { 10, 0, 3, { 10, 0 } },
        // Narrower than the count: some parts are empty.
        { 0, 2, 5, { 0, 0, 0, 1, 1, 2 } },
        { INT64_MIN, INT64_MAX, 4, {} },
        { 1, 1'000'003, 4'096, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << " in " << c.count);
        const std::vector<std::int64_t> bounds = split_range(c.low, c.high, c.count);
        if (!c.bounds.empty()) {
            EXPECT_EQ(bounds, c.bounds);
            continue;
        }
        // Rows with no listed bounds are checked by property only: count + 1 ascending bounds from
        // low to high.
        ASSERT_EQ(bounds.size(), c.count + 1);
        EXPECT_EQ(bounds.front(), c.low);
        EXPECT_EQ(bounds.back(), c.high);
        // Widths are taken in uint64 because parts of INT64_MIN..INT64_MAX are wider than int64
        // can hold; the unsigned difference of ascending bounds is still the true width.
        const auto width = [&](std::size_t k) {
            return static_cast<std::uint64_t>(bounds[k + 1]) - static_cast<std::uint64_t>(bounds[k]);
        };
        std::uint64_t narrowest = UINT64_MAX;
        std::uint64_t widest = 0;
        for (std::size_t k = 0; k < c.count; ++k) {
            ASSERT_LT(bounds[k], bounds[k + 1]) << k;
            narrowest = std::min(narrowest, width(k));
            widest = std::max(widest, width(k));
        }
        EXPECT_LE(widest - narrowest, 1u);
    }
}

// A few hundred generated chunks and the ids of all of them, ascending.
struct ReadInParts : testing::Test {
    ScopedHome home;
    std::optional<Store> store = open_store_or_fail();
    std::vector<std::int64_t> ids;

    void SetUp() override
    {
        ASSERT_TRUE(store);
        // Two generated days of 300 chunks each give the several hundred ids the parts are cut
        // from.
        auto made = generate_year(*store, GeneratorOptions { .days = 2, .chunks_per_day = 300 });
        ASSERT_TRUE(made) << made.error();
        ids = ids_between(*store, INT64_MIN, INT64_MAX);
        ASSERT_GT(ids.size(), 100u);
    }

    // Reads the half-open interval (above, up_to], so parts cut at split_range's bounds neither
    // overlap nor leave an id out; starting at ids.front() - 1 puts the smallest id into part 0.
    static std::vector<std::int64_t> ids_between(Store& connection, std::int64_t above, std::int64_t up_to)
    {
        Statement& query = connection.prepared("SELECT id FROM chunk WHERE id > ?1 AND id <= ?2 ORDER BY id");
        query.bind(1, above);
        query.bind(2, up_to);
        std::vector<std::int64_t> read;
        while (query.step())
            read.push_back(query.column_int(0));
        // Stepping also stops on an error, so succeeded() is what tells a finished scan from a
        // failed one.
        EXPECT_TRUE(query.succeeded());
        return read;
    }

    struct Outcome {
        bool read { false };
        std::vector<std::int64_t> rows; // the parts' rows, joined in part order
        std::vector<int> times_read; // per part
        // Used only to check that each part went to a valid reader, or to reader 0, the caller,
        // when no helper could open.
        std::vector<std::size_t> readers; // per part, the reader that read it
    };

    // The ids in (bounds[k], bounds[k + 1]] read as part k; fail_at, when given, is a part whose read fails.
    static Outcome read_ids(Store& store, SnapshotHelpers* helpers, const std::vector<std::int64_t>& bounds, std::size_t count,
        std::optional<std::size_t> fail_at = std::nullopt)
    {
        Outcome outcome;
        // Atomic because helper threads may bump their parts' counters while other threads bump
        // theirs.
        std::vector<std::atomic<int>> times(count);
        outcome.readers.resize(count);
        auto parts = read_in_parts<std::vector<std::int64_t>>(store, helpers, count,
            [&](Store& connection, std::size_t reader, std::size_t part, std::vector<std::int64_t>& rows) {
                ++times[part];
                outcome.readers[part] = reader;
                rows = ids_between(connection, bounds[part], bounds[part + 1]);
                // Comparing with an empty fail_at is never equal, so without it every part reports
                // success.
                return part != fail_at;
            });
        outcome.read = parts.read;
        for (const std::vector<std::int64_t>& rows : parts.parts)
            outcome.rows.insert(outcome.rows.end(), rows.begin(), rows.end());
        for (const std::atomic<int>& read : times)
            outcome.times_read.push_back(read);
        return outcome;
    }
};

TEST_F(ReadInParts, HandsBackEveryRowOnceInPartOrderWhoeverReadsEachPart)
{
    struct Case {
        const char* name;
        std::size_t helpers;
        std::size_t parts;
    };
    const Case cases[] = {
        { "three helpers, parts of uneven width", 3, 7 },
        { "more connections than parts", 3, 2 },
        { "the caller alone", 0, 5 },
        { "no parts", 2, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SnapshotHelpers> helpers;
        if (c.helpers > 0)
            helpers.emplace(*store, c.helpers);
        ReadSnapshot snapshot(*store);
        if (helpers) {
            // Pinning after the caller's ReadSnapshot is what lets shared() report whether the
            // helpers joined that snapshot.
            helpers->pin(*store);
            ASSERT_TRUE(helpers->shared());
        }
        SnapshotHelpers* sharing = helpers ? &*helpers : nullptr;
        // Each helper connection plus the caller counts as one reader.
        EXPECT_EQ(part_readers(sharing), c.helpers + 1);
        const std::vector<std::int64_t> bounds = split_range(ids.front() - 1, ids.back(), c.parts);
        const Outcome outcome = read_ids(*store, sharing, bounds, c.parts);
        EXPECT_TRUE(outcome.read);
        // With no parts nothing is read, so no ids come back.
        EXPECT_EQ(outcome.rows, c.parts == 0 ? std::vector<std::int64_t> {} : ids);
        EXPECT_EQ(outcome.times_read, std::vector<int>(c.parts, 1));
        for (std::size_t reader : outcome.readers)
            EXPECT_LT(reader, part_readers(sharing));
    }
}

TEST_F(ReadInParts, EveryPartIsReadAtTheCallersMomentOfTheFile)
{
    std::optional<Store> recorder = open_store_or_fail();
    ASSERT_TRUE(recorder);
    SnapshotHelpers helpers(*store, 3);
    ReadSnapshot snapshot(*store);
    helpers.pin(*store);
    ASSERT_TRUE(helpers.shared());
    // Written after every connection took its snapshot: no part sees it.
    ASSERT_TRUE(insert_captured_chunk(*recorder, 100, 200, "/usr/bin/late", "Late", "t", "activity"));
    // The range runs up to INT64_MAX so the late chunk's id would fall inside it; the rows still
    // equal the earlier ids, so no part saw the write.
    const Outcome outcome = read_ids(*store, &helpers, split_range(ids.front() - 1, INT64_MAX, 8), 8);
    EXPECT_TRUE(outcome.read);
    EXPECT_EQ(outcome.rows, ids);
}

TEST_F(ReadInParts, HelpersThatCannotOpenLeaveEveryPartToTheCaller)
{
    // The caller's connection holds the key; a new connection cannot open without its file.
    const std::filesystem::path key = home.data_folder() / "quillmark.key";
    const std::filesystem::path aside = home.path() / "quillmark.key";
    // With the key file moved aside, the helper connections cannot open.
    std::filesystem::rename(key, aside);
    {
        SnapshotHelpers helpers(*store, 3);
        ReadSnapshot snapshot(*store);
        helpers.pin(*store);
        EXPECT_FALSE(helpers.shared());
        EXPECT_EQ(part_readers(&helpers), 1u);
        const Outcome outcome = read_ids(*store, &helpers, split_range(ids.front() - 1, ids.back(), 6), 6);
        EXPECT_TRUE(outcome.read);
        EXPECT_EQ(outcome.rows, ids);
        // All six parts were read by reader 0, the caller.
        EXPECT_EQ(outcome.readers, std::vector<std::size_t>(6, 0));
    }
    // The key goes back only after the helpers' scope has ended.
    std::filesystem::rename(aside, key);
}

TEST_F(ReadInParts, AFailedReadStopsTheOthersTakingParts)
{
    // With no helpers the caller takes parts one after another. Part 2 fails, so parts 0 to 2 are
    // each read once and parts 3 to 5 never.
    const Outcome outcome = read_ids(*store, nullptr, split_range(ids.front() - 1, ids.back(), 6), 6, 2);
    EXPECT_FALSE(outcome.read);
    EXPECT_EQ(outcome.times_read, (std::vector<int> { 1, 1, 1, 0, 0, 0 }));
}

TEST_F(ReadInParts, HelpersWhoseThreadsCannotStartLeaveTheirPartsToTheCaller)
{
    // Runs in a forked child so refusing new threads touches no other test. Exit code 0 means
    // every check held; 2 means the store did not open. count() of 0 shows the helpers whose
    // threads failed were dropped and the caller read every part.
    EXPECT_EXIT(
        {
            std::optional<Store> own = open_store_or_fail();
            if (!own)
                std::exit(2);
            refuse_new_threads();
            SnapshotHelpers helpers(*own, 3);
            ReadSnapshot snapshot(*own);
            helpers.pin(*own);
            const Outcome outcome = read_ids(*own, &helpers, split_range(ids.front() - 1, ids.back(), 6), 6);
            std::exit(helpers.count() == 0 && part_readers(&helpers) == 1 && outcome.read && outcome.rows == ids ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}
