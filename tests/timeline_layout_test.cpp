/*
 * Tests the timeline screen's layout helpers: choosing the ruler step and span, fitting the zoom
 * to the window, placing chunk and meeting rectangles, deciding which texts fit, cutting titles,
 * skipping what lies off screen, hit testing, local ruler labels and block colours. Most tests are
 * tables of inputs and expected results, with extreme int64 times to show the arithmetic stays in
 * range. Tests that depend on the local zone or the theme set it for their own scope.
 */
#include "db/records.h"
#include "screens/timeline_layout.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <limits>
#include <time.h>

namespace {

// The extremes of a stored time, used to check that spans and durations do not overflow.
constexpr std::int64_t max_time = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min_time = std::numeric_limits<std::int64_t>::min();

// Sets TZ for the test and re-reads it; the old zone comes back afterwards.
struct ScopedZone {
    explicit ScopedZone(const char* zone) : env("TZ", zone) { tzset(); }
    ~ScopedZone() { tzset(); }
    ScopedEnv env;
};

// Builds a chunk with only the fields these tests vary: kind, app and title.
TimeChunk chunk_of(ChunkKind kind, std::string app = "", std::string title = "")
{
    TimeChunk chunk;
    chunk.kind = kind;
    chunk.app = std::move(app);
    chunk.title = std::move(title);
    return chunk;
}

}

TEST(TimelineSpan, PicksTheRulerStepByTheLengthOfTheDay)
{
    struct Case {
        std::int64_t duration;
        std::int64_t step;
    };
    // The cases mark the thresholds: up to 1200 seconds gives 5-minute steps, up to 5400
    // 10-minute, up to 14400 30-minute, and anything longer hourly.
    const Case cases[] = { { 0, 300 }, { 1200, 300 }, { 1201, 600 }, { 5400, 600 }, { 5401, 1800 }, { 14400, 1800 },
        { 14401, 3600 }, { 86400, 3600 }, { 60'000'000, 3600 } };
    for (const Case& c : cases)
        EXPECT_EQ(ruler_step(c.duration), c.step) << c.duration;
}

TEST(TimelineSpan, FloorsTheStartAndCeilsTheEndOntoTheStepGrid)
{
    struct Case {
        std::int64_t earliest, latest;
        TimelineSpan span;
        const char* why;
    };
    // Worked: 1000 to 1900 lasts 900 seconds, step 300, so 1000 floors to 900 and 1900 ceils to
    // 2100. −7201 to −3599 lasts 3602, step 600, giving −7800 and −3000. 60,000,000 / 3600 is
    // about 16,666.7, ceiled to 16,667 × 3600 = 60,001,200.
    const Case cases[] = {
        { 1000, 1900, { 900, 2100, 300 }, "20 minutes use 5-minute steps" },
        { 3600, 3600, { 3600, 3600, 300 }, "an instant on the grid gives an empty span" },
        { 3601, 3601, { 3600, 3900, 300 }, "an instant off the grid widens to one step" },
        { 36'000, 36'000 + 7200, { 36'000, 43'200, 1800 }, "two hours use 30-minute steps" },
        { -1, 100, { -300, 300, 300 }, "times before 1970 floor downwards, not toward zero" },
        { -7201, -3599, { -7800, -3000, 600 }, "negative end rounds up toward zero" },
        { 0, 60'000'000, { 0, 60'001'200, 3600 }, "a million minutes use hourly steps" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(timeline_span(c.earliest, c.latest), c.span);
    }
}

TEST(TimelineSpan, StaysInsideSixtyFourBitsOnExtremeStoredTimes)
{
    TimelineSpan wide = timeline_span(min_time, max_time);
    EXPECT_EQ(wide.step, 3600);
    EXPECT_LE(wide.start, min_time + 3600);
    EXPECT_GE(wide.end, max_time - 3600);
    // The true difference exceeds the int64 maximum, so it saturates there; an end before the
    // start gives 0.
    EXPECT_EQ(clamped_duration(min_time, max_time), max_time);
    EXPECT_EQ(clamped_duration(500, 100), 0);
    EXPECT_GE(span_height(wide, 2.0f), 200.0f);
}

TEST(TimelineSpan, FloorModIsNeverNegativeForAPositiveStep)
{
    EXPECT_EQ(floor_mod(-1, 300), 299);
    EXPECT_EQ(floor_mod(-300, 300), 0);
    EXPECT_EQ(floor_mod(301, 300), 1);
    // At the minimum time the remainder must agree with one step later, so floor_mod stays correct
    // where negating would overflow.
    EXPECT_EQ(floor_mod(min_time, 3600), floor_mod(min_time + 3600, 3600));
}

TEST(TimelineScale, FitsTheSpanBetweenTwoAndThirtyPixelsPerMinute)
{
    struct Case {
        float available;
        TimelineSpan span;
        float pixels_per_minute;
        const char* why;
    };
    // Each value is available minus 30, at least 120, over the span's minutes, kept within 2 to
    // 30: (830 − 30) / 240; 130 − 30 = 100 rises to 120, over 30 minutes gives 4; an empty span
    // gives 770 / 0.5 = 1540, capped at 30.
    const Case cases[] = {
        { 830, { 0, 3600 * 4, 3600 }, 800.0f / 240, "four hours in a normal window" },
        { 5000, { 0, 600, 300 }, 30.0f, "a tall window never gives more than 30" },
        { 300, { 0, 86'400, 3600 }, 2.0f, "a short window never gives fewer than 2" },
        { 130, { 0, 1800, 300 }, 4.0f, "at least 120 pixels of room are assumed" },
        { 800, { 3600, 3600, 300 }, 30.0f, "an empty span divides by half a minute" },
        { 630, { 0, 3600 * 5, 3600 }, 2.0f, "600 pixels for 300 minutes" },
        { 930, { 0, 3600, 300 }, 15.0f, "900 pixels for 60 minutes" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_FLOAT_EQ(fit_scale(c.available, c.span), c.pixels_per_minute);
    }
}

TEST(TimelineScale, PaintsAtLeastTwoHundredPixels)
{
    // 10 minutes at 2 pixels is 20, raised to the 200 floor; 600 minutes at 2 pixels is 1200.
    EXPECT_FLOAT_EQ(span_height({ 0, 600, 300 }, 2.0f), 200.0f);
    EXPECT_FLOAT_EQ(span_height({ 0, 36'000, 3600 }, 2.0f), 1200.0f);
    EXPECT_FLOAT_EQ(span_height({ 0, 0, 300 }, 30.0f), 200.0f);
}

TEST(TimelineBlocks, PlacesChunksAndMeetingsInTheirColumns)
{
    TimelineFrame frame {
        .left = 100, .top = 50, .right = 900, .span_start = 36'000, .pixels_per_minute = 2.0f, .meeting_column = 0
    };
    // Ten minutes at 2 pixels per minute make the 20-pixel height from 80 to 100.
    EXPECT_EQ(chunk_rect(frame, 36'000 + 600, 36'000 + 1200), (BlockRect { 158, 80, 894, 100 }));
    frame.meeting_column = 168;
    // A 168-pixel meeting column moves chunks right by its width: x0 goes from 158 to 326.
    EXPECT_EQ(chunk_rect(frame, 36'000, 36'000 + 60).x0, 100 + 226);
    // Meetings sit in the column left of the chunks; ten minutes again give 20 pixels.
    EXPECT_EQ(meeting_rect(frame, 36'000 + 60, 36'000 + 660), (BlockRect { 162, 62, 318, 82 }));

    // Blocks whose end is not after their start still show as thin strips.
    EXPECT_DOUBLE_EQ(chunk_rect(frame, 36'600, 36'600).height(), 4.0);
    EXPECT_DOUBLE_EQ(chunk_rect(frame, 36'600, 36'000).height(), 4.0);
    EXPECT_DOUBLE_EQ(meeting_rect(frame, 36'600, 36'600).height(), 3.0);
}

TEST(TimelineBlocks, ShowsTextsOnlyWhereTheyFit)
{
    struct Case {
        double height;
        bool has_title;
        bool has_project;
        ChunkTextRules rules;
    };
    // Below 30 pixels no text shows; from 30 the label, duration and project; from 46 the title
    // too. Title and project show only when the chunk has them.
    const Case cases[] = {
        { 4, true, true, {} },
        { 29.9, true, true, {} },
        { 30, true, true, { .label = true, .duration = true, .title = false, .project = true } },
        { 45.9, true, false, { .label = true, .duration = true, .title = false, .project = false } },
        { 46, true, true, { .label = true, .duration = true, .title = true, .project = true } },
        { 46, false, false, { .label = true, .duration = true, .title = false, .project = false } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(chunk_text_rules(c.height, c.has_title, c.has_project), c.rules) << c.height;

    // Meetings show their first text from 26 pixels and their second from 42.
    EXPECT_EQ(meeting_text_rules(25.9), (MeetingTextRules { false, false }));
    EXPECT_EQ(meeting_text_rules(26), (MeetingTextRules { true, false }));
    EXPECT_EQ(meeting_text_rules(42), (MeetingTextRules { true, true }));
}

TEST(TimelineBlocks, LabelsEachKind)
{
    struct Case {
        TimeChunk chunk;
        const char* label;
        bool strong;
    };
    // Idle and untracked chunks get fixed, weak labels; activity and hand entries show their app
    // strongly, even when it is empty.
    const Case cases[] = {
        { chunk_of(ChunkKind::Activity, "Editor"), "Editor", true },
        { chunk_of(ChunkKind::Manual, "Added by hand"), "Added by hand", true },
        { chunk_of(ChunkKind::Idle), "Away", false },
        { chunk_of(ChunkKind::Untracked), "Not recorded", false },
        { chunk_of(ChunkKind::Activity, ""), "", true },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chunk_label(c.chunk), c.label);
        EXPECT_EQ(chunk_label_is_strong(c.chunk), c.strong) << c.label;
    }
}

TEST(TimelineBlocks, CutsTitlesByCharactersNotBytes)
{
    EXPECT_EQ(first_characters("abc", 80), "abc");
    EXPECT_EQ(first_characters(std::string(100, 'x'), 80), std::string(80, 'x'));
    // "é" is two bytes in UTF-8, so a byte cut would split a character.
    EXPECT_EQ(first_characters("ééé", 2), "éé");
    EXPECT_EQ(first_characters("日本語のタイトル", 3), "日本語");
    EXPECT_EQ(first_characters("", 80), "");
}

TEST(TimelineBlocks, FitsMeetingTitlesWithThreeDots)
{
    // Every byte measures 7 pixels.
    auto measure = [](std::string_view text) { return 7.0f * static_cast<float>(text.size()); };
    struct Case {
        const char* summary;
        float width;
        const char* shown;
    };
    // "Quarterly planni..." is 19 bytes, 133 pixels, within 136. The spaces after "Weekly sync"
    // are dropped before the dots. At 20 pixels even "..." (21) overflows yet is shown.
    // "Réunio..." is 10 bytes, 70 pixels, since é costs 14.
    const Case cases[] = {
        { "Standup", 136, "Standup" },
        { "Quarterly planning with the whole team", 136, "Quarterly planni..." },
        { "Weekly sync   and more text here", 112, "Weekly sync..." },
        { "Anything", 20, "..." },
        { "", 136, "" },
        { "Réunion très importante du comité", 70, "Réunio..." },
    };
    for (const Case& c : cases)
        EXPECT_EQ(fit_title(c.summary, c.width, measure), c.shown) << c.summary;
}

TEST(TimelineVisibility, PaintsOnlyTheRulerLinesOnScreen)
{
    // A hand entry of a million minutes at the smallest zoom is two million pixels tall.
    TimelineSpan span = timeline_span(0, 60'000'000);
    TimelineFrame frame { .left = 0, .top = 0, .right = 800, .span_start = span.start, .pixels_per_minute = 2.0f };
    // 800 rows at 2 pixels per minute cover 400 minutes, room for about seven hourly lines.
    std::vector<std::int64_t> times = visible_ruler_times(span, frame, 1'000'000, 1'000'800);
    ASSERT_FALSE(times.empty());
    EXPECT_LE(times.size(), 10u);
    for (std::int64_t t : times) {
        EXPECT_GE(frame.y(t), 1'000'000 - 20);
        EXPECT_LE(frame.y(t), 1'000'800 + 20);
    }
    // The whole span on screen gives every line from a to b.
    TimelineSpan short_span { 0, 3600, 600 };
    // From 0 to 3600 in steps of 600 gives 0, 600, … 3600: seven lines.
    EXPECT_EQ(visible_ruler_times(short_span, frame, -100, 5000).size(), 7u);
}

TEST(TimelineVisibility, ClipsHugeBlocksToTheScreen)
{
    BlockRect huge { 0, -5'000'000, 100, 5'000'000 };
    EXPECT_TRUE(rect_visible(huge, 0, 800));
    // The huge block is cut to 16 pixels beyond each edge of the visible rows.
    EXPECT_EQ(clip_rect_rows(huge, 0, 800), (BlockRect { 0, -16, 100, 816 }));
    BlockRect small { 0, 100, 100, 140 };
    EXPECT_EQ(clip_rect_rows(small, 0, 800), small);
    // Blocks wholly below or wholly above the rows are not visible.
    EXPECT_FALSE(rect_visible({ 0, 900, 100, 950 }, 0, 800));
    EXPECT_FALSE(rect_visible({ 0, -60, 100, -10 }, 0, 800));
}

TEST(TimelineHits, TheTopMostPaintedBlockGetsTheClick)
{
    // Later rectangles are painted over earlier ones, so the later of two overlapping hits wins.
    std::vector<BlockRect> painted { { 0, 0, 100, 100 }, { 0, 50, 100, 60 }, { 0, 200, 100, 204 } };
    EXPECT_EQ(top_most_hit(painted, 10, 55), 1u);
    EXPECT_EQ(top_most_hit(painted, 10, 20), 0u);
    EXPECT_EQ(top_most_hit(painted, 10, 202), 2u);
    EXPECT_EQ(top_most_hit(painted, 10, 150), std::nullopt);
    // x = 100 equals the right edge and misses, so the right edge is outside.
    EXPECT_EQ(top_most_hit(painted, 100, 20), std::nullopt);
}

TEST(TimelineRuler, LabelsFollowTheLocalZoneOnAUnixGrid)
{
    // In a zone half or a quarter of an hour from UTC, whole Unix hours read as half or a quarter past.
    struct Case {
        const char* zone;
        const char* first;
        const char* second;
    };
    // The first line is 03:00 UTC: +5:30 reads 08:30, +5:45 reads 08:45, and St John's in June
    // reads 00:30.
    const Case cases[] = {
        { "<+0530>-5:30", "08:30", "09:30" },
        { "Asia/Kolkata", "08:30", "09:30" },
        { "Asia/Kathmandu", "08:45", "09:45" },
        { "America/St_Johns", "00:30", "01:30" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        ScopedZone zone(c.zone);
        // Five hours from 2026-06-09 03:00 UTC.
        const std::int64_t from = 1'780'974'000;
        TimelineSpan span = timeline_span(from, from + 5 * 3600);
        // from lies on the hourly grid, so the span starts exactly there.
        EXPECT_EQ(span.start, from);
        TimelineFrame frame { .span_start = span.start, .pixels_per_minute = 2.0f };
        std::vector<std::int64_t> times = visible_ruler_times(span, frame, -100, 10'000);
        ASSERT_GE(times.size(), 2u);
        EXPECT_EQ(local_hour_minute(times[0]), c.first);
        EXPECT_EQ(local_hour_minute(times[1]), c.second);
    }
}

TEST(TimelineColors, PaintEachKindInItsColours)
{
    // The theme is global, so it is saved here and restored after both palettes are tried.
    Palette saved = current_theme();
    for (bool dark : { true, false }) {
        Palette palette = dark ? derive_palette(rgb(0x0C0E12), rgb(0xE9EDF3), rgb(0xA370FF))
                               : derive_palette(rgb(0xFFFFFF), rgb(0x14171D), rgb(0xA370FF));
        apply_theme(nullptr, palette);
        SCOPED_TRACE(dark ? "dark" : "light");
        EXPECT_EQ(chunk_colors(chunk_of(ChunkKind::Manual, "Added by hand")),
            (BlockColors { palette.accent, with_alpha(palette.accent, dark ? 40 : 52) }));
        EXPECT_EQ(chunk_colors(chunk_of(ChunkKind::Idle)), (BlockColors { palette.line, palette.surface_low }));
        EXPECT_EQ(chunk_colors(chunk_of(ChunkKind::Untracked)), (BlockColors { palette.line, palette.surface_low }));
        BlockColors captured = chunk_colors(chunk_of(ChunkKind::Activity, "abc"));
        // A captured chunk's colours come from its app name, so the edge and fill alpha differ
        // between the dark and light palettes.
        EXPECT_EQ(captured.edge, dark ? rgb(0x9670C8) : rgb(0x75579C));
        EXPECT_EQ(captured.fill.a, dark ? 46 : 58);
        // An empty app name still gets the colour name_color gives for "".
        EXPECT_EQ(chunk_colors(chunk_of(ChunkKind::Activity, "")).edge, name_color(""));
        EXPECT_EQ(
            meeting_colors(), (BlockColors { with_alpha(palette.accent, 110), with_alpha(palette.accent, dark ? 26 : 34) }));
    }
    apply_theme(nullptr, saved);
}
