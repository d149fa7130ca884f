#include "base/durations.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

namespace {

std::int64_t utc(int y, unsigned m, unsigned d, int hour, int minute = 0, int second = 0)
{
    using namespace std::chrono;
    return sys_days(year_month_day(year(y), month(m), day(d))).time_since_epoch().count() * 86400 + hour * 3600 + minute * 60
        + second;
}

}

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

TEST(LocalDayBounds, StartsAtLocalMidnightAndLastsExactly86400Seconds)
{
    const struct {
        const char* zone;
        std::int64_t now;
        std::int64_t offset;
        std::int64_t start;
        const char* why;
    } cases[] = {
        { "UTC", utc(2024, 1, 10, 15), 0, utc(2024, 1, 10, 0), "a plain day" },
        { "Europe/Berlin", utc(2024, 1, 9, 23, 0, 30), -1, utc(2024, 1, 8, 23),
            "just after local midnight, yesterday is the calendar day before, not the last 24 hours" },
        { "Europe/Berlin", utc(2023, 3, 27, 10), -1, utc(2023, 3, 25, 23),
            "a 23-hour day starts at its midnight; its range runs an hour into the next day" },
        { "Europe/Berlin", utc(2023, 10, 29, 10), 0, utc(2023, 10, 28, 22),
            "a 25-hour day: the range covers its first 24 hours" },
        { "America/Sao_Paulo", utc(2018, 11, 4, 12), 0, utc(2018, 11, 4, 3),
            "midnight skipped by the clocks: the day starts at 01:00, its first local time" },
        { "America/Havana", utc(2023, 3, 12, 12), 0, utc(2023, 3, 12, 5), "another skipped midnight" },
        { "America/Havana", utc(2023, 11, 5, 12), 0, utc(2023, 11, 5, 4), "midnight that happens twice: the earlier one" },
        { "Pacific/Kiritimati", utc(2024, 6, 1, 0), 3, utc(2024, 6, 3, 10), "fourteen hours ahead of UTC" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScopedTimeZone zone(c.zone);
        DayBounds bounds = local_day_bounds_at(c.now, c.offset);
        EXPECT_EQ(bounds.start, c.start) << c.zone;
        EXPECT_EQ(bounds.end, c.start + 86400);
    }
}

TEST(LocalDayBounds, GivesTheLocalDateOfTheShownMidnight)
{
    ScopedTimeZone zone("Europe/Berlin");
    DayBounds bounds = local_day_bounds_at(utc(2024, 3, 1, 12), -1);
    EXPECT_EQ(bounds.midnight.tm_year, 124);
    EXPECT_EQ(bounds.midnight.tm_mon, 1);
    EXPECT_EQ(bounds.midnight.tm_mday, 29);
    EXPECT_EQ(bounds.midnight.tm_hour, 0);
    EXPECT_EQ(local_date(bounds.start), std::chrono::year_month_day(std::chrono::year(2024) / 2 / 29));
}

TEST(LocalDayBounds, TodayContainsNow)
{
    DayBounds today = local_day_bounds(0);
    std::int64_t now = std::time(nullptr);
    EXPECT_LE(today.start, now);
    EXPECT_LT(now, today.end + 3600);
}
