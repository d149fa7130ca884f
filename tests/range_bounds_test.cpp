/*
 * Checks the pure functions behind the report and insights screens against tables of fixed inputs
 * and expected outputs. range_bounds turns a preset or a pair of typed dates into a start and an
 * exclusive end in UTC seconds, measured from local midnights. The summary, rounding and share
 * helpers turn numbers into display text, and two helpers shape a window title and a program path
 * for display. insights_spacing shrinks the insights layout to fit a height. Each table row
 * carries its reason through SCOPED_TRACE so a failure names its row, and zone-dependent rows set
 * the process zone with ScopedTimeZone before calling.
 */
#include "db/records.h"
#include "screens/insights_layout.h"
#include "screens/privacy_actions.h"
#include "screens/range_bounds.h"
#include "screens/report_actions.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>

namespace {

// Counts whole days since the epoch through chrono's sys_days, then adds the hour and minute, so
// utc(1970, 1, 2, 1) is 86400 + 3600 = 90000; a Berlin midnight is written as 22:00 UTC (summer,
// UTC+2) or 23:00 UTC (winter, UTC+1) of the day before.
std::int64_t utc(int y, unsigned m, unsigned d, int hour, int minute = 0)
{
    using namespace std::chrono;
    return sys_days(year_month_day(year(y), month(m), day(d))).time_since_epoch().count() * 86400 + hour * 3600 + minute * 60;
}

// A fixed 24 hours, so adding it to a local midnight gives the next midnight only when no clock
// change lies between; rows that cross a change spell their bounds with utc instead.
constexpr std::int64_t day = 86400;

}

TEST(RangeBounds, PresetsAndCustomTextsAcrossMonthsAndClockChanges)
{
    const char* berlin = "Europe/Berlin";
    // Local midnights (Berlin) of the days used below.
    const std::int64_t jul15 = utc(2026, 7, 14, 22);
    const std::int64_t aug1 = utc(2026, 7, 31, 22);
    // 22:00 UTC on Mar 29 is the first midnight after Berlin's spring change, so midnights before
    // it sit at 23:00 UTC.
    const std::int64_t mar30 = utc(2026, 3, 29, 22);
    const std::int64_t oct25 = utc(2026, 10, 24, 22);
    // After the autumn change Berlin is back on UTC+1, so this midnight is at 23:00 UTC while
    // oct25's is at 22:00.
    const std::int64_t oct26 = utc(2026, 10, 25, 23);
    // 02:00 UTC is local midnight in São Paulo while that zone is on summer time (UTC-2); on
    // standard time it is 03:00 UTC, as in the Nov 3 row.
    const std::int64_t sp_nov10 = utc(2018, 11, 10, 2);
    // Preset rows pass empty From and To texts. The rows encode that Yesterday and LastNDays step
    // back from today's local midnight in fixed 86400-second days, so across a clock change their
    // start lands an hour off a midnight. ThisMonth instead starts at the true local midnight of
    // the 1st. Custom texts that are blank, impossible, malformed or name a skipped or repeated
    // midnight all fall back to today.
    const struct {
        const char* zone;
        std::int64_t now;
        RangePreset preset;
        const char* from;
        const char* to;
        std::int64_t start;
        std::int64_t end;
        const char* why;
    } cases[] = {
        { berlin, jul15 + 12 * 3600, RangePreset::Today, "", "", jul15, jul15 + day, "today" },
        { berlin, jul15 + 12 * 3600, RangePreset::Yesterday, "", "", jul15 - day, jul15, "yesterday" },
        { berlin, jul15 + 12 * 3600, RangePreset::Last7Days, "", "", jul15 - 6 * day, jul15 + day, "six days before today" },
        { berlin, jul15 + 12 * 3600, RangePreset::Last30Days, "", "", jul15 - 29 * day, jul15 + day, "29 days before" },
        { berlin, jul15 + 12 * 3600, RangePreset::ThisMonth, "", "", utc(2026, 6, 30, 22), jul15 + day, "from the 1st" },
        { berlin, aug1 + 60, RangePreset::ThisMonth, "", "", aug1, aug1 + day, "on the 1st the month is one day" },
        { berlin, aug1 + 60, RangePreset::Yesterday, "", "", aug1 - day, aug1, "yesterday in the month before" },
        { berlin, aug1 + 60, RangePreset::Last7Days, "", "", aug1 - 6 * day, aug1 + day, "across the month's start" },
        { berlin, mar30 + 10 * 3600, RangePreset::Last7Days, "", "", utc(2026, 3, 23, 22), mar30 + day,
            "after the spring change fixed days start an hour off midnight" },
        { berlin, mar30 + 10 * 3600, RangePreset::ThisMonth, "", "", utc(2026, 2, 28, 23), mar30 + day,
            "the month began before the change" },
        { berlin, oct25 + 12 * 3600, RangePreset::Today, "", "", oct25, oct25 + day, "the 25-hour day: its first 24 hours" },
        { berlin, oct26 + 12 * 3600, RangePreset::Last7Days, "", "", utc(2026, 10, 19, 23), oct26 + day,
            "after the autumn change" },
        { berlin, oct26 + 12 * 3600, RangePreset::Yesterday, "", "", oct26 - day, oct26, "yesterday ends at midnight" },
        { berlin, jul15 + 3600, RangePreset::Custom, "2026-07-01", "2026-07-14", utc(2026, 6, 30, 22), jul15,
            "July 1 to 14 is 14 days" },
        { berlin, jul15 + 3600, RangePreset::Custom, " 2026-07-01\t", "2026-07-01 ", utc(2026, 6, 30, 22), utc(2026, 7, 1, 22),
            "blanks around a date are trimmed" },
        { berlin, jul15 + 3600, RangePreset::Custom, "2026-07-14", "2026-07-01", utc(2026, 7, 13, 22), utc(2026, 7, 14, 22),
            "a reversed pair gives the From day alone" },
        { berlin, jul15 + 3600, RangePreset::Custom, "", "   ", jul15, jul15 + day, "blanks count as today" },
        { berlin, jul15 + 3600, RangePreset::Custom, "2026-02-30", "2026-07-15", jul15, jul15 + day,
            "an impossible date counts as today" },
        { berlin, jul15 + 3600, RangePreset::Custom, "2026-7-1", "July 14", jul15, jul15 + day, "unreadable texts" },
        { berlin, jul15 + 3600, RangePreset::Custom, "2026-07-01x", "%s%n", jul15, jul15 + day, "trailing text" },
        { "America/Sao_Paulo", sp_nov10 + 3600, RangePreset::Custom, "2018-11-04", "2018-11-04", sp_nov10, sp_nov10 + day,
            "a midnight the clocks skip counts as today" },
        { "America/Sao_Paulo", sp_nov10 + 3600, RangePreset::Custom, "2018-11-03", "2018-11-05", utc(2018, 11, 3, 3),
            utc(2018, 11, 6, 2), "the days around it read" },
        { "America/Havana", utc(2023, 11, 10, 12), RangePreset::Custom, "2023-11-05", "", utc(2023, 11, 10, 5),
            utc(2023, 11, 11, 5), "a midnight that happens twice counts as today" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScopedTimeZone zone(c.zone);
        // The returned end is exclusive: a Custom To of Jul 14 ends at the midnight that opens Jul
        // 15.
        auto [start, end] = range_bounds(c.preset, c.from, c.to, c.now);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
}

TEST(ReportTexts, SummaryRoundingAndShares)
{
    // Fixing the zone makes the day and year shown in a custom summary follow Berlin's calendar
    // rather than UTC's.
    ScopedTimeZone zone("Europe/Berlin");
    const std::int64_t now = utc(2026, 12, 17, 12);
    // Preset summaries name only the preset; the start and end passed here do not appear in the
    // text.
    EXPECT_EQ(range_summary_text(RangePreset::Last7Days, 0, day, now), "across last 7 days");
    EXPECT_EQ(range_summary_text(RangePreset::ThisMonth, 0, day, now), "across this month");

    // Berlin midnights: the last day of a range is its end less a second.
    const struct {
        std::int64_t start, end, now;
        const char* summary;
        const char* why;
    } custom[] = {
        { utc(2026, 6, 30, 22), utc(2026, 7, 14, 22), now, "across Jul 1 to Jul 14", "both ends in this year" },
        { utc(2025, 12, 16, 23), utc(2026, 12, 17, 23), now, "across Dec 17, 2025 to Dec 17, 2026", "a year back" },
        { utc(2026, 12, 30, 23), utc(2027, 1, 2, 23), now, "across Dec 31, 2026 to Jan 2, 2027", "into next year" },
        { utc(2025, 3, 1, 23), utc(2025, 3, 3, 23), now, "across Mar 2, 2025 to Mar 3, 2025", "both in an earlier year" },
        { utc(2026, 12, 31, 23), utc(2027, 1, 1, 23), utc(2026, 12, 31, 23), "across Jan 1 to Jan 1",
            "the local year: Berlin is already in 2027 while UTC is still in 2026" },
    };
    // The shown last day is the local day of end minus one second, so utc(2026, 7, 14, 22) - 1 is
    // 23:59:59 on Jul 14 in Berlin and reads "Jul 14". Years appear on both ends whenever either
    // end's local year differs from now's local year.
    for (const auto& c : custom) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(range_summary_text(RangePreset::Custom, c.start, c.end, c.now), c.summary);
    }

    // Increments are in minutes. An increment of 1 gets no note and reads "Exact time". item is
    // its index in the rounding choices; nullopt means the increment is not one of them, as with 2
    // and 20.
    const struct {
        std::int64_t increment;
        std::optional<std::string> note;
        const char* combo;
        std::optional<std::size_t> item;
    } roundings[] = {
        { 1, std::nullopt, "Exact time", 0 },
        { 2, "rounded up to 2 minutes", "2 min", std::nullopt },
        { 15, "rounded up to 15 minutes", "15 min", 4 },
        { 20, "rounded up to 20 minutes", "20 min", std::nullopt },
    };
    for (const auto& r : roundings) {
        EXPECT_EQ(rounding_note(r.increment), r.note) << r.increment;
        EXPECT_EQ(rounding_text(r.increment), r.combo);
        EXPECT_EQ(rounding_item_of(r.increment), r.item);
    }

    // Shares round to whole percents with halves going to the even neighbour: 1/8 is 12.5% and
    // reads "12%", while 3/8 is 37.5% and reads "38%". A zero total gives "0%" rather than
    // dividing by zero.
    const struct {
        std::int64_t seconds;
        std::int64_t total;
        const char* share;
    } shares[] = {
        { 3600, 5400, "67%" },
        { 1800, 5400, "33%" },
        { 1, 8, "12%" },
        { 3, 8, "38%" },
        { 5, 0, "0%" },
        { 1, 3, "33%" },
        { 10, 10, "100%" },
    };
    for (const auto& s : shares)
        EXPECT_EQ(share_text(s.seconds, s.total), s.share) << s.seconds << " of " << s.total;

    // Bars scale with seconds over the longest: at a width of 800 a full bar is 410 and a half bar
    // 205.
    EXPECT_FLOAT_EQ(report_bar_length(3600, 3600, 800), 410);
    EXPECT_FLOAT_EQ(report_bar_length(1800, 3600, 800), 205);
    EXPECT_FLOAT_EQ(report_bar_length(3600, 3600, 300), 40) << "a narrow table keeps 40 pixels";
    // A half bar at 610 is 200, so a full one there is 400; at 240 the bar stops at its floor of
    // 40.
    EXPECT_FLOAT_EQ(insight_bar_length(1800, 3600, 610), 200);
    EXPECT_FLOAT_EQ(insight_bar_length(3600, 3600, 240), 40);
}

// The title is cut to 60 characters counted as code points. Each é is two bytes in UTF-8, so 100
// of them must come back as 60 é (120 bytes); a byte cut would return 30 or split a character. An
// empty title drops the separator, and percent and brace sequences pass through untouched.
TEST(InsightTexts, DeepestStretchCutsTheTitleOnCharacters)
{
    std::string accents;
    for (int i = 0; i < 100; ++i)
        accents += "\u00e9";
    std::string sixty;
    for (int i = 0; i < 60; ++i)
        sixty += "\u00e9";
    const struct {
        const char* app;
        std::string title;
        std::string text;
    } cases[] = {
        { "Terminal", "", "Deepest stretch: Terminal" },
        { "Editor", "notes.txt", "Deepest stretch: Editor  \u00b7  notes.txt" },
        { "Editor", accents, "Deepest stretch: Editor  \u00b7  " + sixty },
        { "Browser", "%s {} %n", "Deepest stretch: Browser  \u00b7  %s {} %n" },
    };
    for (const auto& c : cases) {
        TimeChunk chunk;
        chunk.app = c.app;
        chunk.title = c.title;
        EXPECT_EQ(deepest_stretch_text(chunk), c.text);
    }
}

// The app name is the part after the last slash or backslash, with trailing lowercase ".exe"
// suffixes removed. "x.exe.exe" loses both suffixes, ".EXE" is kept because the match is
// case-sensitive, and a trailing separator leaves nothing.
TEST(PrivacyTexts, AppNameOfAProgramPath)
{
    const struct {
        const char* path;
        const char* app;
    } cases[] = {
        { "/usr/bin/firefox", "firefox" },
        { "C:\\Program Files\\App\\app.exe", "app" },
        { "x.exe.exe", "x" },
        { "/opt/tools/", "" },
        { "plain", "plain" },
        { "/usr/bin/App.EXE", "App.EXE" },
        { "a/b\\c.exe", "c" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(rule_app_name(c.path), c.app) << c.path;
}

// Full layout is a 22 px gap, rows on a 38 px pitch (30 px bars plus 8 between) and a 24 px gap.
// When space runs short, the space between rows goes first, then the gap above the bars shrinks to
// 8, then the gap below it, and finally the rows shrink down to 18. For example, 266 px and 8 rows
// gives 8 * 30 = 240 for rows, leaving 26 for the gaps: 8 above and 18 below.
TEST(InsightsSpacing, ClosesUpTheBarsThenTheGapsThenTheBarsAgain)
{
    struct Case {
        float space;
        int rows;
        float gap_before_apps, pitch, gap_before_projects;
        const char* why;
    };
    // The last row shows that with no bars the pitch stays at 38 and only the gaps shrink to their
    // floor of 8.
    const Case cases[] = {
        { 1000, 8, 22, 38, 24, "room to spare: 30 px rows 38 apart" },
        { 22 + 24 + 8 * 38, 8, 22, 38, 24, "exactly enough" },
        { 22 + 24 + 8 * 34, 8, 22, 34, 24, "the space between rows goes first" },
        { 22 + 24 + 8 * 30 - 20, 8, 8, 30, 18, "then the gap above the bars, then the one below" },
        { 8 + 8 + 8 * 24, 8, 8, 24, 8, "then the rows themselves" },
        { 0, 8, 8, 18, 8, "never below 18 px rows and gaps of 8" },
        { 10, 0, 8, 38, 8, "no bars: only the gaps give way" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const InsightsSpacing spacing = insights_spacing(c.space, c.rows);
        EXPECT_FLOAT_EQ(spacing.gap_before_apps, c.gap_before_apps);
        EXPECT_FLOAT_EQ(spacing.app_row_pitch, c.pitch);
        EXPECT_FLOAT_EQ(spacing.gap_before_projects, c.gap_before_projects);
    }
    // Bar height is the pitch less the 8 px between rows until the pitch reaches 18, where the two
    // are equal.
    EXPECT_FLOAT_EQ(insights_spacing(1000, 8).app_row_height(), 30);
    EXPECT_FLOAT_EQ(insights_spacing(0, 8).app_row_height(), 18);
}
