#pragma once

#include "base/local_time.h"
#include "db/records.h"
#include "theme/theme.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The painted day as plain numbers: where the span starts and ends, where each block lies, which texts
// fit, which blocks can be seen and which one a point hits. Nothing here touches ImGui, so the rules are
// tested as tables and the drawing code only paints what these functions give.

inline constexpr float timeline_top_margin = 10.0f;
inline constexpr float timeline_bottom_margin = 20.0f;
inline constexpr float ruler_width = 58.0f;
inline constexpr float meeting_column_width = 168.0f;
inline constexpr float min_zoom = 0.6f;
inline constexpr float max_zoom = 40.0f;

// Remainder with the sign of the divisor, so times before 1970 still floor onto the step grid.
std::int64_t floor_mod(std::int64_t value, std::int64_t divisor);

// max(end - start, 0) without overflowing on extreme stored values.
std::int64_t clamped_duration(std::int64_t start, std::int64_t end);

struct TimelineSpan {
    std::int64_t start { 0 }; // a: floored to a multiple of step
    std::int64_t end { 0 }; // b: the smallest multiple of step at or after the last end
    std::int64_t step { 3600 }; // seconds between ruler lines
    bool operator==(const TimelineSpan&) const = default;
};

// Ruler step for a span of d seconds: 300, 600, 1800 or 3600.
std::int64_t ruler_step(std::int64_t duration);

// Span from the earliest start and the latest end over the day's chunks and meetings.
TimelineSpan timeline_span(std::int64_t earliest, std::int64_t latest);

// Adds one stretch to the running earliest start and latest end; the first call sets both.
struct SpanBounds {
    std::optional<std::int64_t> earliest;
    std::optional<std::int64_t> latest;
    void add(std::int64_t start, std::int64_t end);
};

// Pixels per minute that fit the span into the available height, clamped to 2..30.
float fit_scale(float available_height, const TimelineSpan& span);

// Painted height of the span at the scale, at least 200 pixels.
float span_height(const TimelineSpan& span, float pixels_per_minute);

// Vertical offset of a time from the span start, in pixels; computed in double so that any stored time
// maps without overflow.
double time_offset(std::int64_t t, std::int64_t span_start, float pixels_per_minute);

// Where the timeline sits on screen for one painting.
struct TimelineFrame {
    float left { 0 };
    float top { 0 };
    float right { 0 };
    std::int64_t span_start { 0 };
    float pixels_per_minute { 2.0f };
    float meeting_column { 0 }; // 168 with meetings, else 0
    // y of a time: top + 10 + (t - a) / 60 * pixels_per_minute.
    double y(std::int64_t t) const { return top + timeline_top_margin + time_offset(t, span_start, pixels_per_minute); }
};

struct BlockRect {
    double x0 { 0 };
    double y0 { 0 };
    double x1 { 0 };
    double y1 { 0 };
    double height() const { return y1 - y0; }
    bool contains(double x, double y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    bool operator==(const BlockRect&) const = default;
};

BlockRect chunk_rect(const TimelineFrame& frame, std::int64_t start, std::int64_t end);
BlockRect meeting_rect(const TimelineFrame& frame, std::int64_t start, std::int64_t end);

// Which texts a chunk block carries at its height.
struct ChunkTextRules {
    bool label { false };
    bool duration { false };
    bool title { false };
    bool project { false };
    bool operator==(const ChunkTextRules&) const = default;
};
ChunkTextRules chunk_text_rules(double height, bool has_title, bool has_project_text);

// Which texts a meeting block carries at its height.
struct MeetingTextRules {
    bool title { false };
    bool duration { false };
    bool operator==(const MeetingTextRules&) const = default;
};
MeetingTextRules meeting_text_rules(double height);

// "Away", "Not recorded" or the app.
std::string chunk_label(const TimeChunk& chunk);
// Whether the label is drawn in the main text colour (activity and manual) or the muted one.
bool chunk_label_is_strong(const TimeChunk& chunk);
// The first count characters (code points) of UTF-8 text.
std::string first_characters(std::string_view text, std::size_t count);

// The summary cut with "..." to fit the width under the given measure.
std::string fit_title(std::string_view summary, float width, const std::function<float(std::string_view)>& measure);

// Times of the ruler lines that fall within [clip_top, clip_bottom] (with a little room for the labels),
// in order; only those are painted, so a span of many days costs no more than one screen.
std::vector<std::int64_t> visible_ruler_times(
    const TimelineSpan& span, const TimelineFrame& frame, double clip_top, double clip_bottom);

// Whether a block reaches into the visible rows.
bool rect_visible(const BlockRect& rect, double clip_top, double clip_bottom);

// The rectangle clipped to the visible rows with a margin, so that a block of millions of pixels is
// painted as a screenful while its rounded ends stay where they are when they are on screen.
BlockRect clip_rect_rows(const BlockRect& rect, double clip_top, double clip_bottom, double margin = 16.0);

// Index of the top-most rectangle containing the point: the last painted one, as later blocks paint over
// earlier ones.
std::optional<std::size_t> top_most_hit(const std::vector<BlockRect>& painted, double x, double y);

// Blocks shorter than a pixel. Each is painted the least height, four whole pixel rows, on the page's ground, so a
// row of the day shows the block on top there and nothing of those under it. A run of them is then painted as the
// rows where each one is on top, which gives the same pixels as painting every block of the run in turn, at a cost
// that follows the rows on screen rather than the blocks.
inline constexpr std::int64_t block_rows = 4;

// Which of a block's four rows: the top and bottom ones carry the outline across, the two between only its right
// edge (its left edge lies under the bar).
enum class RowPart : std::uint8_t { Top, Middle, Bottom };

// Whether a block from start to end is painted on whole rows at this scale: it is shorter than a pixel, and y, its
// top edge in the painting's rows, lies where rows can still be counted exactly.
bool painted_on_rows(std::int64_t start, std::int64_t end, float pixels_per_minute, double y);
// The first of such a block's rows: its top edge rounded to the nearest row boundary.
std::int64_t first_block_row(double y);

// One step of painting the day, in paint order.
struct PaintStep {
    enum class Kind : std::uint8_t {
        Block, // a whole block, painted as it always is
        Rows, // rows [first_row, end_row) of a block on rows, where it is on top; its own rows start at block_row
        Selection, // the selection outline of a block on rows, over its four rows
    };
    Kind kind { Kind::Block };
    std::size_t chunk { 0 }; // index in the day's chunks
    std::int64_t block_row { 0 };
    std::int64_t first_row { 0 };
    std::int64_t end_row { 0 };
    RowPart part { RowPart::Top };
    // The rows the step can touch, for leaving out what is off screen.
    double top { 0 };
    double bottom { 0 };
    bool operator==(const PaintStep&) const = default;
};

// What a painting of the day is planned for. Rows count from the whole pixel at or above the painting's top, so
// scrolling by whole pixels keeps the plan; top_fraction is how far below that pixel the top lies.
struct PaintKey {
    std::uint64_t listing { 0 };
    std::int64_t span_start { 0 };
    float pixels_per_minute { 0 };
    float top_fraction { 0 };
    std::vector<std::int64_t> selected;
    bool operator==(const PaintKey&) const = default;
};

// The day's painting planned once and used while nothing it depends on changes.
struct DayPaint {
    PaintKey key;
    std::vector<PaintStep> steps;
    // reach[i]: the lowest bottom of steps[0..i]; from[i]: the highest top of steps[i..]. Both only grow, so the
    // steps that can reach a band of rows are found by two searches.
    std::vector<double> reach;
    std::vector<double> from;
};

// What the Timeline keeps between frames: the bounds of the listed chunks for the span, and the last plan.
struct KeptDay {
    std::uint64_t listing { 0 }; // of the bounds; 0: none yet
    SpanBounds bounds;
    std::optional<DayPaint> paint;
};

// Where a time lies in the plan's rows: the painting's y of it, less the whole pixel at or above its top.
double plan_y(std::int64_t t, std::int64_t span_start, float pixels_per_minute, float top_fraction);

// The painting of the chunks (by start, as listed) for the key: blocks on rows that are painted over entirely by
// later ones leave no step, and a selected one ends its run so that its outline is painted before the blocks after
// it.
DayPaint plan_day_paint(const std::vector<TimeChunk>& chunks, PaintKey key);

// The steps [first, last) that can touch rows between top and bottom (in the plan's rows).
std::pair<std::size_t, std::size_t> steps_within(const DayPaint& plan, double top, double bottom);

// Edge and fill of a chunk block by its kind, from the current palette: hand-added time in the accent,
// idle and untracked time in the quiet lines, captured time in its app's name colour.
struct BlockColors {
    Color edge;
    Color fill;
    bool operator==(const BlockColors&) const = default;
};
BlockColors chunk_colors(const TimeChunk& chunk);
// Fill and outline of a meeting block.
BlockColors meeting_colors();
