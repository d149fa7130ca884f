/*
 * Tests the JobSlot helpers. start_job runs a function on another thread and fills the slot, and
 * refuses while the slot is filled. poll_job passes the handler the outcome, or nullopt when the
 * channel closed empty, and then empties the slot. The jobs spin on an atomic go flag, so each
 * test decides when its job finishes.
 */
#include "state/job_slot.h"
#include "support/support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>

using namespace std::chrono_literals;

namespace {

// Polls until the handler ran; the slot must not be emptied before that.
bool poll_until_handled(JobSlot<std::string>& slot, std::optional<std::optional<std::string>>& handled)
{
    // The nested optional keeps two cases apart. An empty outer value means the handler has not
    // run yet, while an empty inner value means the channel closed without an outcome.
    return poll_until(5s, [&] {
        poll_job(slot, [&](std::optional<std::string> outcome) { handled = std::move(outcome); });
        return handled.has_value();
    });
}

}

TEST(JobSlot, AnOutcomeEmptiesTheSlotAndIsHandledOnce)
{
    JobSlot<std::string> slot;
    std::atomic<bool> go { false };
    ASSERT_TRUE(start_job(slot, [&] {
        while (!go)
            std::this_thread::yield();
        return std::string("done");
    }));
    std::optional<std::optional<std::string>> handled;
    // The job is still spinning here, so this poll neither calls the handler nor empties the slot.
    poll_job(slot, [&](std::optional<std::string> outcome) { handled = outcome; });
    EXPECT_FALSE(handled) << "nothing yet: the slot stays";
    EXPECT_TRUE(slot.has_value());
    go = true;
    ASSERT_TRUE(poll_until_handled(slot, handled));
    EXPECT_EQ(*handled, std::optional<std::string>("done"));
    EXPECT_FALSE(slot.has_value());
}

TEST(JobSlot, AChannelClosedWithoutAnOutcomeEmptiesTheSlot)
{
    JobSlot<std::string> slot;
    auto [sender, receiver] = make_one_shot<std::string>();
    slot.emplace(std::move(receiver));
    {
        // The moved-to sender dies at the end of this scope, closing the channel before anything
        // is sent.
        auto gone = std::move(sender);
    }
    std::optional<std::optional<std::string>> handled;
    ASSERT_TRUE(poll_until_handled(slot, handled));
    EXPECT_EQ(*handled, std::nullopt);
    EXPECT_FALSE(slot.has_value());
}

TEST(JobSlot, ASecondStartWhileOneRunsStartsNothing)
{
    JobSlot<std::string> slot;
    std::atomic<bool> go { false };
    std::atomic<int> started { 0 };
    auto job = [&] {
        ++started;
        while (!go)
            std::this_thread::yield();
        return std::string("first");
    };
    ASSERT_TRUE(start_job(slot, job));
    // The refused start never runs the job, which is why started stays at 1.
    EXPECT_FALSE(start_job(slot, job));
    go = true;
    std::optional<std::optional<std::string>> handled;
    ASSERT_TRUE(poll_until_handled(slot, handled));
    EXPECT_EQ(started, 1);
    // Once the outcome is taken the slot is free again.
    EXPECT_TRUE(start_job(slot, [] { return std::string("second"); }));
    handled.reset();
    ASSERT_TRUE(poll_until_handled(slot, handled));
    EXPECT_EQ(*handled, std::optional<std::string>("second"));
}
