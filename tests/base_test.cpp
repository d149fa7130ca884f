/*
 * Tests the base helpers: text formatting, the one-shot channel between threads, running a child
 * process with a time limit, Unicode trimming, parallel_for and its fallback when no thread can
 * start, TextPool numbering, sort_nearly_in_order, and page-backed memory returning to the system.
 * Several tests build a plain reference alongside, such as std::sort or an unordered_map, and
 * compare the helper's result with it. The memory test reads the process's anonymous resident size
 * from /proc before and after.
 */
#include "base/one_shot.h"
#include "base/page_memory.h"
#include "base/parallel.h"
#include "base/process.h"
#include "base/sort_nearly_in_order.h"
#include "base/text.h"
#include "base/text_pool.h"
#include "base/unicode.h"
#include "support/support.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

TEST(FormatText, FillsHolesInOrderAndNeverReadsArgumentsAsPatterns)
{
    EXPECT_EQ(format_text("{} logged to {} ({} slices)", "1h 20m", "Acme", 3), "1h 20m logged to Acme (3 slices)");
    // Arguments are inserted as they are. Braces or printf signs inside an argument are never
    // expanded.
    EXPECT_EQ(format_text("Saved {}", "{}%s"), "Saved {}%s");
    // With too few arguments, the remaining holes stay as literal {}. A pattern without holes
    // ignores its arguments.
    EXPECT_EQ(format_text("{} and {}", "one"), "one and {}");
    EXPECT_EQ(format_text("no holes", "x"), "no holes");
}

TEST(OneShot, DeliversOneOutcomeThenCloses)
{
    auto [sender, receiver] = make_one_shot<int>();
    EXPECT_EQ(receiver.try_take().state, TakeState::Pending);
    // The sender moves into another thread, and join makes sure the send has happened before the
    // next take.
    std::thread([s = std::move(sender)]() mutable { s.send(7); }).join();
    auto taken = receiver.try_take();
    ASSERT_EQ(taken.state, TakeState::Ready);
    EXPECT_EQ(*taken.value, 7);
    // After one Ready take, the receiver reads Closed, so each channel carries one outcome.
    EXPECT_EQ(receiver.try_take().state, TakeState::Closed);
}

TEST(OneShot, SenderDroppedWithoutSendingReadsAsClosed)
{
    auto [sender, receiver] = make_one_shot<std::string>();
    {
        // Moving the sender into this block and destroying it there drops it without sending.
        auto gone = std::move(sender);
    }
    EXPECT_EQ(receiver.try_take().state, TakeState::Closed);
}

TEST(RunCommand, ReportsStatusOutputAndMissingPrograms)
{
    // A non-zero exit is still a result, carrying both the status and the captured output.
    auto ok = run_command({ "sh", "-c", "echo hi; exit 3" }, std::chrono::seconds(10));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->exit_status, 3);
    EXPECT_EQ(ok->output, "hi\n");
    auto missing = run_command({ "quillmark-no-such-program" }, std::chrono::seconds(10));
    ASSERT_FALSE(missing);
    // A program that cannot start is an error with the system's text, not an exit status.
    EXPECT_EQ(missing.error(), "No such file or directory");
    auto slow = run_command({ "sleep", "30" }, std::chrono::milliseconds(200));
    ASSERT_TRUE(slow);
    // Running past the limit is a result flagged timed_out, not an error.
    EXPECT_TRUE(slow->timed_out);
}

TEST(TrimWhiteSpace, RemovesUnicodeBlanksAtBothEndsOnly)
{
    struct Case {
        const char* text;
        const char* trimmed;
    };
    const Case cases[] = {
        { "", "" },
        { " \t\r\n\v\f", "" },
        { "  a b  ", "a b" },
        { "\u00a0\u3000x\u2028\u205f", "x" },
        { "\u200bx", "\u200bx" }, // a zero-width space is not white space
        { "\xff \xfe", "\xff \xfe" }, // bytes that are not UTF-8 are text
        { " \xe2\x80", "\xe2\x80" }, // a cut-off sequence is text too
        { "\U0001F600 ", "\U0001F600" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(trim_white_space(c.text), c.trimmed) << '"' << c.text << '"';
}

TEST(ParallelFor, VisitsEveryIndexOnceWhateverTheCount)
{
    // Covers zero, fewer than one piece of 100, an exact multiple of 100, one over a multiple, and
    // a large count.
    for (std::size_t count : { 0u, 1u, 7u, 1000u, 1001u, 100'003u }) {
        std::vector<std::atomic<int>> seen(count);
        // 100 is the second argument, and the body gets half-open ranges [begin, end). The
        // counters are atomic because ranges may run at once.
        parallel_for(count, 100, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                ++seen[i];
        });
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(seen[i].load(), 1) << count << " at " << i;
    }
}

TEST(ThreadStart, WorkOfAThreadThatCannotStartIsDoneOnTheCallingThread)
{
    // EXPECT_EXIT runs the block in a child process, so refuse_new_threads affects no other test.
    // The exit code carries the combined verdict.
    EXPECT_EXIT(
        {
            refuse_new_threads();
            const std::thread::id caller = std::this_thread::get_id();
            std::vector<int> seen(64);
            bool elsewhere = false;
            parallel_for(seen.size(), 1, [&](std::size_t begin, std::size_t end) {
                // Records whether any range ran on a thread other than the caller.
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
                for (std::size_t i = begin; i < end; ++i)
                    ++seen[i];
            });
            bool ran = false;
            const std::jthread thread = start_or_run_here([&] { ran = std::this_thread::get_id() == caller; });
            const bool every_index_once = std::all_of(seen.begin(), seen.end(), [](int times) { return times == 1; });
            std::exit(every_index_once && !elsewhere && ran && !thread.joinable() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(TextPool, NumbersEachDifferentTextOnceInTheOrderItFirstCame)
{
    // Enough texts for the index to grow many times and the texts to fill many blocks, with repeats, an empty text,
    // texts that differ in their last byte or hold a NUL, and one longer than a block.
    std::vector<std::string> texts { "", "Inbox - Mail", "Inbox - Maim", std::string("a\0b", 3), std::string("a\0c", 3),
        std::string((1 << 20) + 7, 'x'), "after the long one" };
    // 120,000 texts drawn from 90,000 distinct numbers give 30,000 repeats. The padding of 0 to 96
    // dots varies lengths within the same number.
    for (int i = 0; i < 120'000; ++i)
        texts.push_back("title " + std::to_string(i % 90'000) + std::string(static_cast<std::size_t>(i % 97), '.'));
    // Repeats of early texts at the very end, including the empty one and the long one.
    texts.insert(texts.end(), { "Inbox - Mail", "", std::string((1 << 20) + 7, 'x') });

    TextPool pool;
    std::unordered_map<std::string, std::uint32_t> expected;
    std::vector<std::string_view> first_views;
    for (const std::string& text : texts) {
        // fresh is the next unused number. try_emplace keeps an existing text's number, so number
        // equals fresh only for new text: the first "" gets 0, and its repeat at the end gets 0
        // again.
        const auto fresh = static_cast<std::uint32_t>(expected.size());
        const std::uint32_t number = expected.try_emplace(text, fresh).first->second;
        ASSERT_EQ(pool.add(text), number) << text.substr(0, 40);
        if (number == fresh)
            first_views.push_back(pool.at(number));
    }
    ASSERT_EQ(pool.size(), expected.size());
    // Every text reads back as it came, through the view taken when it was added as well.
    for (const auto& [text, number] : expected) {
        ASSERT_EQ(pool.at(number), text);
        ASSERT_EQ(first_views[number], text);
    }
}

namespace {

// A row to sort: its rank, and where it came from, to show that every row is still there once.
struct RankedRow {
    std::int64_t rank;
    // Original index, so a row lost or duplicated by the sort is caught.
    std::size_t came_at;
};

// Rows mostly in rising order with every tenth replaced by a lower rank, as hand-filed time is, from a fixed seed.
std::vector<std::int64_t> mostly_rising(std::size_t count, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::int64_t> ranks(count);
    for (std::size_t at = 0; at < count; ++at)
        ranks[at] = at % 10 == 9 ? static_cast<std::int64_t>(random() % (at + 1)) : static_cast<std::int64_t>(at);
    return ranks;
}

}

TEST(SortNearlyInOrder, GivesWhatAFullSortGivesHoweverFewRowsStandInPlace)
{
    struct Case {
        const char* what;
        std::vector<std::int64_t> ranks;
    };
    const Case cases[] = {
        { "no rows", {} },
        { "one row", { 5 } },
        { "already in order", { 1, 2, 3, 4, 5 } },
        { "one late row for an early time", { 10, 20, 30, 40, 5 } },
        { "the later part of a split that came after newer rows", { 10, 20, 50, 30, 40, 25 } },
        { "one row too far ahead, the rest in order", { 50, 10, 20, 30, 40 } },
        { "a block moved ahead", { 6, 7, 8, 1, 2, 3, 4, 5, 9 } },
        { "equal ranks around a late one", { 1, 2, 2, 2, 1, 3, 3, 2 } },
        { "all equal", { 4, 4, 4, 4 } },
        { "reversed: no row in place", { 6, 5, 4, 3, 2, 1 } },
        { "every tenth row late, thousands of rows", mostly_rising(20'000, 7) },
        { "a run of rows from elsewhere in the middle", [] {
             std::vector<std::int64_t> ranks = mostly_rising(5'000, 11);
             // 300 rows with one equal, high rank in the middle of an otherwise mostly rising run.
             std::fill(ranks.begin() + 2'000, ranks.begin() + 2'300, 9'999);
             return ranks;
         }() },
    };
    // Each row once, with its own rank; ranks as a full sort orders them.
    auto expect_sorted_as = [](const auto& sorted, const std::vector<RankedRow>& rows, const std::vector<RankedRow>& expected) {
        ASSERT_EQ(sorted.size(), expected.size());
        std::vector<bool> seen(rows.size(), false);
        for (std::size_t at = 0; at < sorted.size(); ++at) {
            const RankedRow& row = sorted[at];
            ASSERT_EQ(row.rank, expected[at].rank) << "at " << at;
            ASSERT_LT(row.came_at, rows.size());
            ASSERT_FALSE(seen[row.came_at]) << "row " << row.came_at << " twice";
            seen[row.came_at] = true;
            ASSERT_EQ(row.rank, rows[row.came_at].rank) << "row " << row.came_at << " took another's rank";
        }
    };
    for (const Case& c : cases) {
        for (bool rising : { true, false }) {
            SCOPED_TRACE(std::string(c.what) + (rising ? ", rising" : ", falling"));
            // The falling pass negates each rank and compares with >, so the same pattern is
            // sorted under a descending comparison.
            auto before = [rising](const RankedRow& a, const RankedRow& b) { return rising ? a.rank < b.rank : a.rank > b.rank; };
            std::vector<RankedRow> rows;
            for (std::size_t at = 0; at < c.ranks.size(); ++at)
                rows.push_back({ rising ? c.ranks[at] : -c.ranks[at], at });
            std::vector<RankedRow> expected = rows;
            // std::sort is not stable, so positions are compared by rank only, and the identity of
            // each row is checked through came_at.
            std::sort(expected.begin(), expected.end(), before);

            std::vector<RankedRow> sorted = rows;
            sort_nearly_in_order(sorted, before);
            expect_sorted_as(sorted, rows, expected);
            // The same sort is run on a PageVector built from the same rows.
            PageVector<RankedRow> paged(rows.begin(), rows.end());
            sort_nearly_in_order(paged, before);
            expect_sorted_as(paged, rows, expected);
        }
    }
}

namespace {

double anonymous_mb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("RssAnon:", 0) == 0)
            return std::stod(line.substr(8)) / 1024;
    return -1;
}

}

TEST(PageMemory, GoesBackToTheSystemWhenFreedWhateverTheThreadsKeptAfterIt)
{
    // What the search's readers do: a thread fills large buffers, then takes small blocks it keeps. Freed from
    // malloc, the buffers would stay with that thread's arena under the kept blocks.
    constexpr std::size_t megabytes = 64;
    // Small blocks stay alive until the test ends, after the large buffers have been freed.
    std::vector<std::unique_ptr<std::string>> kept_small;
    std::mutex kept_lock;
    auto keep_small_blocks = [&] {
        std::lock_guard hold(kept_lock);
        for (int i = 0; i < 5'000; ++i)
            kept_small.push_back(std::make_unique<std::string>(100, 's'));
    };
    struct Case {
        const char* what;
        std::function<std::shared_ptr<void>()> fill;
    };
    const Case cases[] = {
        { "pieces of rows written on another thread",
            [&] {
                // 64 × 16 = 1,024 pieces of 8,192 eight-byte values, 64 KiB each, for 64 MB in
                // all.
                auto pieces = std::make_shared<std::vector<PageVector<std::uint64_t>>>(megabytes * 16);
                std::thread([&] {
                    for (PageVector<std::uint64_t>& piece : *pieces)
                        piece.assign(8'192, 7);
                    keep_small_blocks();
                }).join();
                return pieces;
            } },
        { "one text pool filled by four threads",
            [&] {
                auto pool = std::make_shared<TextPool>();
                std::mutex pool_lock;
                std::vector<std::thread> threads;
                for (int t = 0; t < 4; ++t)
                    threads.emplace_back([&, t] {
                        // Each thread adds (64 << 20) / 4 / 100 = 167,772 texts of 100 bytes, so
                        // the four threads write about 64 MB.
                        for (std::size_t i = 0; i < (megabytes << 20) / 4 / 100; ++i) {
                            std::string text = std::to_string(t) + " " + std::to_string(i);
                            text.resize(100, '-');
                            std::lock_guard hold(pool_lock);
                            (void)pool->add(text);
                        }
                        keep_small_blocks();
                    });
                for (std::thread& thread : threads)
                    thread.join();
                return pool;
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double before = anonymous_mb();
        std::shared_ptr<void> held = c.fill();
        // At least 48 MB more resident memory once filled.
        EXPECT_GT(anonymous_mb(), before + 0.75 * megabytes) << "the memory was written";
        held.reset();
        // Once released, within 8 MB of the starting size, although the small blocks kept after it
        // are still held.
        EXPECT_LT(anonymous_mb(), before + 8) << "freed";
    }

    // Room made but never written costs nothing.
    const double before = anonymous_mb();
    PageVector<std::uint64_t> room;
    // 256 << 17 = 33,554,432 eight-byte elements, that is 256 MB reserved. Only 1,000 are written,
    // so resident memory grows by less than 4 MB.
    room.reserve(std::size_t { 256 } << 17);
    room.resize(1'000);
    EXPECT_LT(anonymous_mb(), before + 4);
}
