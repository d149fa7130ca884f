/*
 * Checks format_duration: below a minute it shows seconds, below an hour whole minutes with the
 * seconds dropped (3599 gives 59m), above that hours with two-digit minutes, and -5 stays in
 * seconds.
 */
#include "base/durations.h"

#include <gtest/gtest.h>

TEST(FormatDuration, WritesSecondsMinutesOrHoursWithTwoDigitMinutes)
{
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        { 0, "0s" },
        { 59, "59s" },
        { 60, "1m" },
        { 3540, "59m" },
        { 3599, "59m" },
        { 3600, "1h 00m" },
        { 3660, "1h 01m" },
        { 4800, "1h 20m" },
        { 86399, "23h 59m" },
        { 90000, "25h 00m" },
        { -5, "-5s" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
}

