/*
 * Turns a day's chunk and meeting times into screen geometry and paint plans. timeline_span picks
 * the span and ruler step, a TimelineFrame maps times to y, and chunk_rect and meeting_rect give
 * the block rectangles whose heights decide which texts are shown. Stored times can be extreme, so
 * differences are taken in __int128 or double and clamped back into 64 bits. plan_day_paint turns
 * the listed chunks into paint steps once per PaintKey, and steps_within then finds the steps for
 * the visible band by two binary searches over the plan's reach and from arrays.
 */
#include "screens/timeline_layout.h"

#include "db/records.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

std::int64_t floor_mod(std::int64_t value, std::int64_t divisor)
{
    std::int64_t rest = value % divisor;
    // C++ % truncates toward zero, so a negative value leaves a negative rest; adding the divisor
    // moves it to the divisor's sign. For example, floor_mod(-7, 300) gives -7 + 300 = 293.
    if (rest != 0 && ((rest < 0) != (divisor < 0)))
        rest += divisor;
    return rest;
}

std::int64_t clamped_duration(std::int64_t start, std::int64_t end)
{
    if (end <= start)
        return 0;
    // The subtraction is widened so that an end near the int64 maximum and a start near the
    // minimum cannot overflow; a difference beyond int64 saturates.
    __int128 difference = static_cast<__int128>(end) - start;
    if (difference > std::numeric_limits<std::int64_t>::max())
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(difference);
}

std::int64_t ruler_step(std::int64_t duration)
{
    // Each threshold is one second past 20 minutes, 90 minutes or 4 hours. A span of exactly 1200
    // seconds still gets 5-minute lines, and one of 1201 seconds gets 10-minute lines.
    if (duration < 1201)
        return 300;
    if (duration < 5401)
        return 600;
    if (duration < 14401)
        return 1800;
    return 3600;
}

TimelineSpan timeline_span(std::int64_t earliest, std::int64_t latest)
{
    TimelineSpan span;
    // The difference of two stored times can exceed 64 bits; such a span is long, so hourly.
    __int128 duration = static_cast<__int128>(latest) - earliest;
    span.step = duration > std::numeric_limits<std::int64_t>::max() ? 3600 : ruler_step(static_cast<std::int64_t>(duration));
    // Floors earliest onto the step grid: 3725 with step 600 gives 3725 - 125 = 3600. If that
    // would fall below the int64 minimum, the unfloored earliest is kept.
    __int128 start = static_cast<__int128>(earliest) - floor_mod(earliest, span.step);
    span.start = start < std::numeric_limits<std::int64_t>::min() ? earliest : static_cast<std::int64_t>(start);
    // Rounds latest up to a multiple of step. With step 600, 7201 gives up 7800 and remainder 0,
    // so end is 7800, while 7200 gives up 7799 and remainder 599, so end is 7200. The double
    // modulo keeps the remainder non-negative for times before 1970.
    __int128 up = static_cast<__int128>(latest) + span.step - 1;
    __int128 end = up - (((up % span.step) + span.step) % span.step);
    span.end = end > std::numeric_limits<std::int64_t>::max() ? latest : static_cast<std::int64_t>(end);
    return span;
}

void SpanBounds::add(std::int64_t start, std::int64_t end)
{
    // Start and end are tracked separately, so the latest end can belong to a different stretch
    // than the earliest start.
    earliest = earliest ? std::min(*earliest, start) : start;
    latest = latest ? std::max(*latest, end) : end;
}

static double span_minutes(const TimelineSpan& span)
{
    return (static_cast<double>(span.end) - static_cast<double>(span.start)) / 60.0;
}

float fit_scale(float available_height, const TimelineSpan& span)
{
    // 30 pixels are held back for the 10 and 20 pixel margins, and the room is at least 120. The
    // 0.5 minute floor avoids dividing by zero on an empty span. For example, a height of 630 over
    // a 60-minute span gives 600 / 60 = 10 pixels per minute.
    double room = std::max(static_cast<double>(available_height) - 30.0, 120.0);
    double minutes = std::max(span_minutes(span), 0.5);
    return static_cast<float>(std::clamp(room / minutes, 2.0, 30.0));
}

float span_height(const TimelineSpan& span, float pixels_per_minute)
{
    return static_cast<float>(std::max(span_minutes(span) * pixels_per_minute, 200.0));
}

double time_offset(std::int64_t t, std::int64_t span_start, float pixels_per_minute)
{
    return (static_cast<double>(t) - static_cast<double>(span_start)) / 60.0 * pixels_per_minute;
}

BlockRect chunk_rect(const TimelineFrame& frame, std::int64_t start, std::int64_t end)
{
    BlockRect rect;
    // Chunk blocks sit right of the ruler and of the meeting column (0 when there are no
    // meetings), and keep 6 pixels free at the right edge.
    rect.x0 = frame.left + ruler_width + frame.meeting_column;
    rect.x1 = frame.right - 6.0;
    rect.y0 = frame.y(start);
    // The 4-pixel floor keeps a zero-length or very short chunk visible and clickable.
    rect.y1 = rect.y0 + std::max(static_cast<double>(clamped_duration(start, end)) / 60.0 * frame.pixels_per_minute, 4.0);
    return rect;
}

BlockRect meeting_rect(const TimelineFrame& frame, std::int64_t start, std::int64_t end)
{
    BlockRect rect;
    // Meetings take a 156-pixel strip starting 62 pixels from the left, just past the 58-pixel
    // ruler and inside the 168-pixel meeting column.
    rect.x0 = frame.left + 62.0;
    rect.x1 = rect.x0 + 156.0;
    rect.y0 = frame.y(start);
    rect.y1 = rect.y0 + std::max(static_cast<double>(clamped_duration(start, end)) / 60.0 * frame.pixels_per_minute, 3.0);
    return rect;
}

ChunkTextRules chunk_text_rules(double height, bool has_title, bool has_project_text)
{
    ChunkTextRules rules;
    // Label and duration appear together from 30 pixels, while the title needs 46. A 40-pixel
    // block therefore shows its label, duration and project text but no title.
    rules.label = height >= 30.0;
    rules.duration = rules.label;
    rules.project = rules.label && has_project_text;
    rules.title = height >= 46.0 && has_title;
    return rules;
}

MeetingTextRules meeting_text_rules(double height)
{
    return { .title = height >= 26.0, .duration = height >= 42.0 };
}

std::string chunk_label(const TimeChunk& chunk)
{
    if (chunk.kind == ChunkKind::Idle)
        return "Away";
    if (chunk.kind == ChunkKind::Untracked)
        return "Not recorded";
    return chunk.app;
}

bool chunk_label_is_strong(const TimeChunk& chunk)
{
    return is_work(chunk.kind);
}

// Length in bytes of the UTF-8 sequence that starts with this byte; stray continuation bytes count as one.
static std::size_t sequence_length(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

std::string first_characters(std::string_view text, std::size_t count)
{
    std::size_t position = 0;
    for (std::size_t taken = 0; taken < count && position < text.size(); ++taken)
        position = std::min(text.size(), position + sequence_length(static_cast<unsigned char>(text[position])));
    return std::string(text.substr(0, position));
}

// Byte offset where the last character of the text starts.
static std::size_t last_character_start(std::string_view text)
{
    // Called only on nonempty text. It steps back over at most three continuation bytes, so a long
    // run of stray ones is not removed as one character.
    std::size_t position = text.size() - 1;
    while (position > 0 && (static_cast<unsigned char>(text[position]) & 0xC0) == 0x80 && text.size() - position < 4)
        --position;
    return position;
}

std::string fit_title(std::string_view summary, float width, const std::function<float(std::string_view)>& measure)
{
    if (measure(summary) <= width)
        return std::string(summary);
    std::string text(summary);
    // Removes one whole character at a time until the text plus "..." fits, measuring again at
    // each step. If nothing fits, only "..." remains.
    while (!text.empty() && measure(text + "...") > width)
        text.erase(last_character_start(text));
    // Trailing white space is trimmed so that the ellipsis does not follow a space.
    while (!text.empty()
        && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r' || text.back() == '\v'
            || text.back() == '\f'))
        text.pop_back();
    return text + "...";
}

std::vector<std::int64_t> visible_ruler_times(
    const TimelineSpan& span, const TimelineFrame& frame, double clip_top, double clip_bottom)
{
    std::vector<std::int64_t> times;
    if (span.step <= 0 || frame.pixels_per_minute <= 0)
        return times;
    const double pixels_per_step = static_cast<double>(span.step) / 60.0 * frame.pixels_per_minute;
    const double origin = frame.y(span.start);
    // Labels stand half their height above and below their line.
    double first = std::ceil((clip_top - 12.0 - origin) / pixels_per_step);
    double last = std::floor((clip_bottom + 12.0 - origin) / pixels_per_step);
    const double steps_in_span = (static_cast<double>(span.end) - static_cast<double>(span.start)) / span.step;
    first = std::max(first, 0.0);
    last = std::min(last, steps_in_span);
    for (double k = first; k <= last; k += 1.0) {
        // Computed in __int128 because k * step can pass 64 bits. The break guards against
        // steps_in_span, a double, rounding past span.end.
        __int128 t = static_cast<__int128>(span.start) + static_cast<__int128>(k) * span.step;
        if (t > span.end)
            break;
        times.push_back(static_cast<std::int64_t>(t));
    }
    return times;
}

bool rect_visible(const BlockRect& rect, double clip_top, double clip_bottom)
{
    return rect.y1 >= clip_top && rect.y0 <= clip_bottom;
}

BlockRect clip_rect_rows(const BlockRect& rect, double clip_top, double clip_bottom, double margin)
{
    BlockRect clipped = rect;
    clipped.y0 = std::max(rect.y0, clip_top - margin);
    clipped.y1 = std::min(rect.y1, clip_bottom + margin);
    return clipped;
}

std::optional<std::size_t> top_most_hit(const std::vector<BlockRect>& painted, double x, double y)
{
    for (std::size_t index = painted.size(); index-- > 0;) {
        if (painted[index].contains(x, y))
            return index;
    }
    return std::nullopt;
}

bool painted_on_rows(std::int64_t start, std::int64_t end, float pixels_per_minute, double y)
{
    // Past this the rows of a float painting are no longer whole numbers.
    constexpr double countable = 1 << 30;
    // A block shorter than one pixel qualifies: 20 seconds at 2 pixels per minute is about 0.67
    // pixels.
    return static_cast<double>(clamped_duration(start, end)) / 60.0 * pixels_per_minute < 1.0 && std::abs(y) < countable;
}

std::int64_t first_block_row(double y)
{
    // Rounds half up, so y 10.5 gives row 11 and y 10.4 gives row 10.
    return static_cast<std::int64_t>(std::floor(y + 0.5));
}

double plan_y(std::int64_t t, std::int64_t span_start, float pixels_per_minute, float top_fraction)
{
    return top_fraction + timeline_top_margin + time_offset(t, span_start, pixels_per_minute);
}

DayPaint plan_day_paint(const std::vector<TimeChunk>& chunks, PaintKey key)
{
    DayPaint plan;
    // A sorted copy is made for binary_search before key is moved into the plan.
    std::vector<std::int64_t> selected = key.selected;
    std::sort(selected.begin(), selected.end());
    plan.key = std::move(key);
    const PaintKey& k = plan.key;

    // Rows [row, end) of the block whose four rows start at row.
    auto add_rows = [&](std::size_t chunk, std::int64_t row, std::int64_t end) {
        auto add = [&](std::int64_t first, std::int64_t last, RowPart part) {
            if (last > first)
                plan.steps.push_back({ PaintStep::Kind::Rows, chunk, row, first, last, part, static_cast<double>(first),
                    static_cast<double>(last) });
        };
        // A block's first row is Top, the next two are Middle and the fourth is Bottom, each cut
        // at end. A block at row 10 with end 12 gets Top [10,11) and Middle [11,12) and no Bottom.
        add(row, std::min(end, row + 1), RowPart::Top);
        add(row + 1, std::min(end, row + block_rows - 1), RowPart::Middle);
        add(row + block_rows - 1, std::min(end, row + block_rows), RowPart::Bottom);
    };
    // The last block on rows, whose rows are added once it is known how many of them the next one leaves.
    struct Pending {
        std::size_t chunk;
        std::int64_t row;
    };
    std::optional<Pending> pending;
    auto settle = [&](std::optional<std::int64_t> next_row) {
        if (!pending)
            return;
        // The next block on rows covers its own four; one that starts higher (an unsorted listing) covers less
        // than the rest of these, which are then all painted.
        std::int64_t end = pending->row + block_rows;
        // If the next block starts at row 12 over a pending block at row 10, only rows 10 and 11
        // stay. A next block starting above row 10 leaves all four rows.
        if (next_row && *next_row >= pending->row)
            end = std::min(end, *next_row);
        add_rows(pending->chunk, pending->row, end);
        pending.reset();
    };
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        const TimeChunk& chunk = chunks[index];
        const double y = plan_y(chunk.start, k.span_start, k.pixels_per_minute, k.top_fraction);
        // A block taller than a pixel, or one too far out for exact rows, closes the pending run
        // and is painted whole, at least 4 pixels tall.
        if (!painted_on_rows(chunk.start, chunk.end, k.pixels_per_minute, y)) {
            settle(std::nullopt);
            const double height
                = std::max(static_cast<double>(clamped_duration(chunk.start, chunk.end)) / 60.0 * k.pixels_per_minute, 4.0);
            plan.steps.push_back({ PaintStep::Kind::Block, index, 0, 0, 0, RowPart::Top, y, y + height });
            continue;
        }
        const std::int64_t row = first_block_row(y);
        settle(row);
        pending = Pending { index, row };
        if (std::binary_search(selected.begin(), selected.end(), chunk.id)) {
            // The selected block is settled at once with all four rows, so its outline step comes
            // right after it and before any block that follows.
            settle(std::nullopt);
            plan.steps.push_back({ PaintStep::Kind::Selection, index, row, row, row + block_rows, RowPart::Top,
                static_cast<double>(row), static_cast<double>(row + block_rows) });
        }
    }
    settle(std::nullopt);

    plan.reach.resize(plan.steps.size());
    plan.from.resize(plan.steps.size());
    double lowest = -std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < plan.steps.size(); ++i)
        plan.reach[i] = lowest = std::max(lowest, plan.steps[i].bottom);
    double highest = std::numeric_limits<double>::infinity();
    for (std::size_t i = plan.steps.size(); i-- > 0;)
        plan.from[i] = highest = std::min(highest, plan.steps[i].top);
    return plan;
}

std::pair<std::size_t, std::size_t> steps_within(const DayPaint& plan, double top, double bottom)
{
    const std::size_t first
        = static_cast<std::size_t>(std::lower_bound(plan.reach.begin(), plan.reach.end(), top) - plan.reach.begin());
    const std::size_t last
        = static_cast<std::size_t>(std::upper_bound(plan.from.begin(), plan.from.end(), bottom) - plan.from.begin());
    // When no step touches the band, last can fall below first; max turns this into an empty range
    // rather than an inverted one.
    return { first, std::max(first, last) };
}

BlockColors chunk_colors(const TimeChunk& chunk)
{
    const Palette palette = current_theme();
    if (chunk.kind == ChunkKind::Manual)
        return { palette.accent, with_alpha(palette.accent, palette.is_dark ? 40 : 52) };
    if (chunk.kind == ChunkKind::Idle || chunk.kind == ChunkKind::Untracked)
        return { palette.line, palette.surface_low };
    Color edge = name_color(chunk.app);
    return { edge, accent_tint(edge) };
}

BlockColors meeting_colors()
{
    const Palette palette = current_theme();
    return { with_alpha(palette.accent, 110), with_alpha(palette.accent, palette.is_dark ? 26 : 34) };
}
