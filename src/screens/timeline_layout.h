#pragma once

#include "db/records.h"
#include "theme/theme.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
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

// Span from the smallest start (lo) and largest end (hi) over the day's chunks and meetings.
TimelineSpan timeline_span(std::int64_t lo, std::int64_t hi);

// Adds one stretch to a running lo/hi pair; the first call sets both.
struct SpanBounds {
    std::optional<std::int64_t> lo;
    std::optional<std::int64_t> hi;
    void add(std::int64_t start, std::int64_t end);
};

// Pixels per minute that fit the span into the available height, clamped to 2..30.
float fit_scale(float available_height, const TimelineSpan& span);

// Painted height of the span at the scale, at least 200 pixels.
float span_height(const TimelineSpan& span, float ppm);

// Vertical offset of a time from the span start, in pixels; computed in double so that any stored time
// maps without overflow.
double time_offset(std::int64_t t, std::int64_t span_start, float ppm);

// Where the timeline sits on screen for one painting.
struct TimelineFrame {
    float left { 0 };
    float top { 0 };
    float right { 0 };
    std::int64_t span_start { 0 };
    float ppm { 2.0f };
    float meeting_column { 0 }; // 168 with meetings, else 0
    // y of a time: top + 10 + (t - a) / 60 * ppm.
    double y(std::int64_t t) const { return top + timeline_top_margin + time_offset(t, span_start, ppm); }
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

// Local clock time of a Unix time as "%H:%M".
std::string local_hour_minute(std::int64_t unix_seconds);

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
