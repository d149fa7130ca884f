#include "base/one_shot.h"
#include "base/parallel.h"
#include "base/process.h"
#include "base/text.h"
#include "base/unicode.h"
#include "support/support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

TEST(FormatText, FillsHolesInOrderAndNeverReadsArgumentsAsPatterns)
{
    EXPECT_EQ(format_text("{} logged to {} ({} slices)", "1h 20m", "Acme", 3), "1h 20m logged to Acme (3 slices)");
    EXPECT_EQ(format_text("Saved {}", "{}%s"), "Saved {}%s");
    EXPECT_EQ(format_text("{} and {}", "one"), "one and {}");
    EXPECT_EQ(format_text("no holes", "x"), "no holes");
}

TEST(OneShot, DeliversOneOutcomeThenCloses)
{
    auto [sender, receiver] = make_one_shot<int>();
    EXPECT_EQ(receiver.try_take().state, TakeState::Pending);
    std::thread([s = std::move(sender)]() mutable { s.send(7); }).join();
    auto taken = receiver.try_take();
    ASSERT_EQ(taken.state, TakeState::Ready);
    EXPECT_EQ(*taken.value, 7);
    EXPECT_EQ(receiver.try_take().state, TakeState::Closed);
}

TEST(OneShot, SenderDroppedWithoutSendingReadsAsClosed)
{
    auto [sender, receiver] = make_one_shot<std::string>();
    {
        auto gone = std::move(sender);
    }
    EXPECT_EQ(receiver.try_take().state, TakeState::Closed);
}

TEST(RunCommand, ReportsStatusOutputAndMissingPrograms)
{
    auto ok = run_command({ "sh", "-c", "echo hi; exit 3" }, std::chrono::seconds(10));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->exit_status, 3);
    EXPECT_EQ(ok->output, "hi\n");
    auto missing = run_command({ "quillmark-no-such-program" }, std::chrono::seconds(10));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    auto slow = run_command({ "sleep", "30" }, std::chrono::milliseconds(200));
    ASSERT_TRUE(slow);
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
    for (std::size_t count : { 0u, 1u, 7u, 1000u, 1001u, 100'003u }) {
        std::vector<std::atomic<int>> seen(count);
        parallel_for(count, 100, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
                ++seen[i];
        });
        for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(seen[i].load(), 1) << count << " at " << i;
    }
}
