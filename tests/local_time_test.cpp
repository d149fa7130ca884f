/*
 * Checks the local-time helpers. local_day_bounds_at turns an instant and a day offset into the
 * local day's start and end and its midnight as a tm, under a zone set only for a ScopedTimeZone's
 * life. wall_time_instants asks an offset callback which instants show a given wall time.
 * days_from_civil and civil_from_days convert dates to day counts and back. The cases are chosen
 * around zone changes, skipped and repeated midnights, leap days and far dates.
 */
#include "base/local_time.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

namespace {

// Seconds since the epoch of a UTC date and time. For example, utc(1970, 1, 2, 1) is 1 * 86,400 +
// 3,600 = 90,000.
std::int64_t utc(int y, unsigned m, unsigned d, int hour, int minute = 0, int second = 0)
{
    using namespace std::chrono;
    return sys_days(year_month_day(year(y), month(m), day(d))).time_since_epoch().count() * 86400 + hour * 3600 + minute * 60
        + second;
}

}

TEST(LocalDayBounds, StartsAtLocalMidnightAndLastsExactly86400Seconds)
{
    // offset counts days from the local day holding now. For Kiritimati at UTC+14, now is 1 June
    // at 14:00 local; three days on, 4 June's midnight is 3 June at 10:00 UTC.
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
        // The end is start + 86,400 even for the 23- and 25-hour days, not the next local
        // midnight.
        EXPECT_EQ(bounds.end, c.start + 86400);
    }
}

TEST(LocalDayBounds, GivesTheLocalDateOfTheShownMidnight)
{
    ScopedTimeZone zone("Europe/Berlin");
    // Noon UTC on 1 March 2024 is 13:00 in Berlin; one day back is the leap day 29 February.
    // tm_year counts from 1900 and tm_mon from 0, hence 124 and 1.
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
    // The extra hour allows for a 25-hour day, whose range ends an hour before the day itself
    // does.
    EXPECT_LT(now, today.end + 3600);
}

TEST(WallTimeInstants, FindsTheInstantsAZoneShowsAWallTimeAtAroundItsChanges)
{
    // A zone one hour east of UTC that moves to two hours at t = 100,000 (forward) or back at t = 100,000 (fall).
    const OffsetAt forward = [](std::int64_t t) { return std::optional<std::int64_t>(t < 100'000 ? 3600 : 7200); };
    // With back, wall 105,000 fits both offsets: 105,000 - 7,200 = 97,800 is before the change and
    // uses 7,200, and 105,000 - 3,600 = 101,400 is after it and uses 3,600. So there are two
    // instants, the earliest 97,800.
    const OffsetAt back = [](std::int64_t t) { return std::optional<std::int64_t>(t < 100'000 ? 7200 : 3600); };
    // An offset callback that gives no value, so the result must be marked unknown.
    const OffsetAt unknown = [](std::int64_t) { return std::optional<std::int64_t>(); };
    const struct {
        const char* why;
        std::int64_t wall;
        // A reference to the lambdas above, which outlive the cases array.
        const OffsetAt& zone;
        bool known;
        int count;
        std::int64_t earliest;
    } cases[] = {
        { "well before the change", 50'000, forward, true, 1, 46'400 },
        { "well after the change", 150'000, forward, true, 1, 142'800 },
        { "inside the skipped hour", 104'000, forward, true, 0, 0 },
        { "the first wall time after the gap", 107'200, forward, true, 1, 100'000 },
        { "inside the repeated hour: its first showing", 105'000, back, true, 2, 97'800 },
        { "a zone that cannot say its offset", 50'000, unknown, false, 0, 0 },
    };
    // In the skipped hour, 104,000 fits neither offset. Minus 3,600 gives 100,400, which is after
    // the change and so uses 7,200. Minus 7,200 gives 96,800, which is before it and so uses
    // 3,600.
    for (const auto& c : cases) {
        const WallTimeInstants found = wall_time_instants(c.wall, c.zone);
        EXPECT_EQ(found.known, c.known) << c.why;
        EXPECT_EQ(found.count, c.count) << c.why;
        // earliest is compared only when an instant exists, since the expected value is 0 for no
        // match.
        if (c.count > 0)
            EXPECT_EQ(found.earliest, c.earliest) << c.why;
    }
}

// Each case is checked both ways, date to day count and day count back to date.
TEST(CivilDays, CountsDaysBothWaysAcrossCenturiesAndLeapDays)
{
    const struct {
        int year;
        int month;
        int day;
        std::int64_t days;
    } cases[] = {
        { 1970, 1, 1, 0 },
        { 1969, 12, 31, -1 },
        { 2000, 2, 29, 11'016 },
        { 2100, 3, 1, 47'541 },
        { 0, 1, 1, -719'528 },
        { 9999, 12, 31, 2'932'896 },
    };
    // Year 0 and year 9999 test the conversions at the far ends; 1969-12-31 tests the first
    // negative count.
    for (const auto& c : cases) {
        EXPECT_EQ(days_from_civil(c.year, c.month, c.day), c.days) << c.year << "-" << c.month << "-" << c.day;
        const std::chrono::year_month_day date = civil_from_days(c.days);
        EXPECT_EQ(static_cast<int>(date.year()), c.year);
        EXPECT_EQ(static_cast<unsigned>(date.month()), static_cast<unsigned>(c.month));
        EXPECT_EQ(static_cast<unsigned>(date.day()), static_cast<unsigned>(c.day));
    }
}
