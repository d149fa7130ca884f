/*
 * Draws the day page of a time tracker with Dear ImGui: a header with day arrows and zoom
 * controls, a summary of tracked and unfiled time, an optional card for adding time by hand, a
 * scrollable timeline of recorded chunks and calendar meetings, and, while chunks are selected, a
 * strip of actions over the bottom of that timeline. timeline_page loads the day's rows from the
 * store and hands them to day_timeline inside a child window, and drag_to_scroll then acts on that
 * same child. Chunks are painted either each one whole or from a cached plan of paint steps, and
 * that plan's order also decides which block takes a click. The plan and the chunks' bounds are
 * both kept in app.kept_day across frames and rebuilt only when their keys change.
 */
#include "screens/timeline_page.h"

#include "base/durations.h"
#include "base/local_time.h"
#include "base/text.h"
#include "base/unicode.h"
#include "db/chunk_ranges.h"
#include "db/day_figures.h"
#include "db/kept_listing.h"
#include "db/meetings.h"
#include "db/projects.h"
#include "db/records.h"
#include "screens/pages.h"
#include "state/app_state.h"
#include "widgets/widgets.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <imgui.h>
#include <imgui_internal.h>
#include <memory>
#include <optional>
#include <unordered_set>

namespace {

ImFont* font_of(FontFace face, float size)
{
    // When no font matches the face and size, the current ImGui font is used, so callers always
    // get a font to draw or measure with.
    ImFont* found = font(face, size);
    return found ? found : ImGui::GetFont();
}

ImVec2 im_point(double x, double y)
{
    return ImVec2(static_cast<float>(x), static_cast<float>(y));
}

// ImGui narrows a corner's radius to fit the rectangle (inset by `inset` on each side), and divides by zero when
// that leaves it a hair above nothing (a block a few pixels tall, at some fractions of a pixel): such a corner is
// drawn square, which is what a radius under half a pixel shows anyway.
float fitting_radius(ImVec2 low, ImVec2 high, float radius, float inset = 0)
{
    const float extent = std::min(std::fabs(high.x - low.x), std::fabs(high.y - low.y)) - 2 * inset;
    const float fitted = std::min(radius, extent * 0.5f - 1.0f);
    // The full radius is returned whenever a usable one fits, and ImGui narrows it itself. For
    // example, radius 7 on a block 4 pixels tall gives 4 × 0.5 − 1 = 1, so 7 is passed on. A block
    // 2.8 pixels tall gives 0.4, so it is drawn square.
    return fitted < 0.5f ? 0.0f : radius;
}

void rounded_fill(ImDrawList* draw_list, ImVec2 low, ImVec2 high, ImU32 color, float radius)
{
    draw_list->AddRectFilled(low, high, color, fitting_radius(low, high, radius));
}

// ImGui strokes on the outline's centre; half a width in keeps the stroke inside the block.
void stroke_inside(ImDrawList* draw_list, const BlockRect& rect, Color color, float radius, float width)
{
    // A 1.6-pixel outline moves each edge in by 0.8. The radius check then insets a further half
    // pixel per side.
    const double half = width / 2.0;
    const ImVec2 low = im_point(rect.x0 + half, rect.y0 + half), high = im_point(rect.x1 - half, rect.y1 - half);
    draw_list->AddRect(low, high, im_color(color), fitting_radius(low, high, radius, 0.5f), 0, width);
}

void text_at(
    ImDrawList* draw_list, ImVec2 at, std::string_view text, float size, Color color, FontFace face = FontFace::Proportional)
{
    draw_text(draw_list, at, text, size, color, face);
}

// Ids of painted blocks from our own keys, never from their texts.
ImGuiID block_id(const char* kind, std::int64_t key)
{
    ImGuiID seed = ImGui::GetID(kind);
    // The 8-byte key is hashed with a seed taken from the kind and the current ID stack, so a
    // chunk and a meeting with the same number still get different ids.
    return ImHashData(&key, sizeof key, seed);
}

std::chrono::year_month_day date_of(const std::tm& midnight)
{
    // std::tm counts years from 1900 and months from 0, hence the added 1900 and 1.
    return std::chrono::year { midnight.tm_year + 1900 } / std::chrono::month { static_cast<unsigned>(midnight.tm_mon + 1) }
    / std::chrono::day { static_cast<unsigned>(midnight.tm_mday) };
}

// Where a row's items line up: each item is moved down so that items of different heights share a centre line.
void center_in_row(float row_top, float row_height, float item_height)
{
    // An item taller than the row is not lifted above the row's top: the offset stops at zero.
    ImGui::SetCursorPosY(row_top + std::max(0.0f, (row_height - item_height) / 2));
}

void same_line_label(
    std::string_view text, float size, Color color, float row_top, float row_height, FontFace face = FontFace::Proportional)
{
    ImGui::SameLine();
    center_in_row(row_top, row_height, measure_label(text, size, face).y);
    label(text, size, color, face);
}

void paint_meeting(
    ImDrawList* draw_list, const StoredMeeting& meeting, const BlockRect& whole, const BlockRect& shown, const Palette& palette)
{
    const BlockColors colors = meeting_colors();
    // The fill and outline use the clipped rect, while the text is placed and chosen from the
    // whole one. Text therefore keeps its place and is cut by the clip, rather than sliding as the
    // meeting scrolls partly out of view.
    rounded_fill(draw_list, im_point(shown.x0, shown.y0), im_point(shown.x1, shown.y1), im_color(colors.fill), 7);
    stroke_inside(draw_list, shown, colors.edge, 7, 1);
    const MeetingTextRules rules = meeting_text_rules(whole.height());
    if (rules.title) {
        ImFont* title_font = font_of(FontFace::Proportional, 12);
        // The title is fitted into the whole width less 10 pixels on each side, measured in the
        // same 12-pixel font it is drawn in.
        std::string title = fit_title(meeting.summary, static_cast<float>(whole.x1 - whole.x0 - 20),
            [&](std::string_view text) { return measure_text(title_font, text); });
        text_at(draw_list, im_point(whole.x0 + 10, whole.y0 + 6), title, 12, palette.text);
    }
    if (rules.duration) {
        text_at(draw_list, im_point(whole.x0 + 10, whole.y0 + 24), format_duration(clamped_duration(meeting.start, meeting.end)),
            11, palette.text_muted);
    }
}

void paint_chunk(ImDrawList* draw_list, const TimeChunk& chunk, const BlockRect& whole, const BlockRect& shown, bool selected,
    const std::vector<Project>& projects, const Palette& palette)
{
    const BlockColors colors = chunk_colors(chunk);
    rounded_fill(draw_list, im_point(shown.x0, shown.y0), im_point(shown.x1, shown.y1), im_color(colors.fill), 7);
    // The edge goes on faint all round, then at full strength as a 3-pixel bar down the left side.
    stroke_inside(draw_list, shown, with_alpha(colors.edge, 90), 7, 1);
    rounded_fill(draw_list, im_point(shown.x0, shown.y0), im_point(shown.x0 + 3, shown.y1), im_color(colors.edge), 2);
    // The selection outline is wider than the edge and is drawn over it.
    if (selected)
        stroke_inside(draw_list, shown, palette.accent, 7, 1.6f);

    // Blocks under 30 pixels tall get no text at all; for taller ones, chunk_text_rules decides
    // which of the four texts fit, judged on the whole block's height.
    if (whole.height() < 30)
        return;
    const std::optional<std::string> project_text = chunk_project_text(chunk, projects);
    const ChunkTextRules rules = chunk_text_rules(whole.height(), !chunk.title.empty(), project_text.has_value());
    if (rules.label) {
        text_at(draw_list, im_point(whole.x0 + 14, whole.y0 + 7), chunk_label(chunk), 13.5f,
            chunk_label_is_strong(chunk) ? palette.text : palette.text_muted);
    }
    if (rules.duration) {
        std::string duration = format_duration(clamped_duration(chunk.start, chunk.end));
        float width = measure_label(duration, 12).x;
        // The duration is right-aligned 12 pixels in from the right edge; the project text below
        // sits in the bottom-right corner, 12 pixels in and 7 up.
        text_at(draw_list, im_point(whole.x1 - 12 - width, whole.y0 + 7), duration, 12, palette.text_muted);
    }
    if (rules.title)
        text_at(draw_list, im_point(whole.x0 + 14, whole.y0 + 26), first_characters(chunk.title, 80), 12, palette.text_muted);
    if (rules.project) {
        ImVec2 size = measure_label(*project_text, 11.5f);
        text_at(draw_list, im_point(whole.x1 - 12 - size.x, whole.y1 - 7 - size.y), *project_text, 11.5f, palette.accent);
    }
}

// Rows [y0, y1) of a block on rows, all of one part, from column x0 to x1: the ground first, so that nothing
// painted before shows through, then the block as a block of four rows has it there.
void paint_rows(
    ImDrawList* draw_list, const BlockColors& colors, Color ground, float x0, float x1, float y0, float y1, RowPart part)
{
    const ImVec2 low(x0, y0), high(x1, y1);
    draw_list->AddRectFilled(low, high, im_color(ground));
    draw_list->AddRectFilled(low, high, im_color(colors.fill));
    const ImU32 outline = im_color(with_alpha(colors.edge, 90));
    // A middle part gets only the one-pixel right edge. A top or bottom part is one pixel row
    // covered wholly in the edge colour, which makes that block's top or bottom border. Every part
    // then gets the same 3-pixel left bar, so the parts join into one block.
    if (part == RowPart::Middle)
        draw_list->AddRectFilled(ImVec2(x1 - 1, y0), high, outline);
    else
        draw_list->AddRectFilled(low, high, outline);
    draw_list->AddRectFilled(low, ImVec2(x0 + 3, y1), im_color(colors.edge));
}

// Where the painting's rows and columns lie on screen.
struct RowFrame {
    float base { 0 }; // the whole pixel the plan's rows count from
    float x0 { 0 };
    float x1 { 0 };
    // Row n lies n whole pixels below base. The sum is taken in double so that large row numbers
    // keep their precision until the result is narrowed to float.
    float y(std::int64_t row) const { return static_cast<float>(static_cast<double>(base) + static_cast<double>(row)); }
};

// A block on rows painted whole: its four rows, part by part.
void paint_block_rows(ImDrawList* draw_list, const BlockColors& colors, Color ground, const RowFrame& rows, std::int64_t row)
{
    paint_rows(draw_list, colors, ground, rows.x0, rows.x1, rows.y(row), rows.y(row + 1), RowPart::Top);
    // The top is the first row, the middle runs from the second row to the last, and the bottom is
    // the last row, so the block covers exactly block_rows rows starting at row.
    paint_rows(draw_list, colors, ground, rows.x0, rows.x1, rows.y(row + 1), rows.y(row + block_rows - 1), RowPart::Middle);
    paint_rows(
        draw_list, colors, ground, rows.x0, rows.x1, rows.y(row + block_rows - 1), rows.y(row + block_rows), RowPart::Bottom);
}

BlockRect rows_rect(const RowFrame& rows, std::int64_t row)
{
    // This is the full rect of a block on rows, used both as its click item and for its selection
    // outline.
    return { rows.x0, rows.y(row), rows.x1, rows.y(row + block_rows) };
}

// A click that ends a drag scrolls, it does not select.
bool pointer_dragged()
{
    const ImGuiIO& io = ImGui::GetIO();
    // This compares the furthest the pointer got from the press point, squared, against the
    // squared threshold. A press that wandered past the threshold and came back still counts as a
    // drag.
    return io.MouseDragMaxDistanceSqr[ImGuiMouseButton_Left] >= io.MouseDragThreshold * io.MouseDragThreshold;
}

// An item for a painted block, sensing clicks and keyboard activation; true when it was activated.
bool block_item(ImGuiID id, const BlockRect& shown, std::string_view note, bool* hovered_out = nullptr)
{
    ImRect bb(im_point(shown.x0, shown.y0), im_point(shown.x1, shown.y1));
    // ItemAdd returns false for an item clipped out of view; such a block gets no behaviour and
    // leaves hovered_out unchanged.
    if (!ImGui::ItemAdd(bb, id))
        return false;
    bool hovered = false;
    bool held = false;
    bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    note_widget(note, bb.Min, bb.Max);
    if (hovered_out)
        *hovered_out = hovered;
    // A press that ended a drag is dropped, so dragging the day across blocks to scroll selects
    // nothing.
    return pressed && !pointer_dragged();
}

void picker_combo(const std::string& id, float width, const std::string& preview, const std::vector<PickerItem>& items,
    const std::function<void(const PickerItem&)>& choose)
{
    std::vector<std::string> texts;
    std::optional<std::size_t> chosen;
    for (std::size_t index = 0; index < items.size(); ++index) {
        texts.push_back(items[index].text);
        // Only the first item marked chosen becomes the combo's current one; any later marked
        // items are ignored.
        if (items[index].chosen && !chosen)
            chosen = index;
    }
    // choice_combo gives the index of a clicked row, if any, and that same item is handed to
    // choose.
    if (auto clicked = choice_combo(id, width, preview, texts, chosen))
        choose(items[*clicked]);
}

// A drag that began on the day scrolls it, also once the pointer has left the area; a drag that began
// elsewhere (the strip below, a field) does not. Where it began is kept in ImGui's state of this window.
void drag_to_scroll()
{
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID began_here = ImGui::GetID("drag-began-here");
    // On the frame of the press, this stores whether this window was under the pointer.
    // AllowWhenBlockedByActiveItem keeps that true when the press lands on a block item that then
    // becomes active.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        storage->SetBool(began_here, ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem));
    else if (!ImGui::IsMouseDown(ImGuiMouseButton_Left))
        storage->SetBool(began_here, false);
    if (storage->GetBool(began_here) && ImGui::IsMouseDragging(ImGuiMouseButton_Left))
        ImGui::SetScrollY(ImGui::GetScrollY() - ImGui::GetIO().MouseDelta.y);
}

}

ChunkClick click_with_held_keys()
{
    const ImGuiIO& io = ImGui::GetIO();
    // Either Ctrl or Shift asks for MultiSelect; with neither, the click is Plain.
    return io.KeyCtrl || io.KeyShift ? ChunkClick::MultiSelect : ChunkClick::Plain;
}

float measure_text(ImFont* font, std::string_view text)
{
    // The text is measured at the font's own size with a wrap width of 1e9, so it counts as one
    // unbroken line.
    return font->CalcTextSizeA(font->FontSize, 1e9f, 0, text.data(), text.data() + text.size()).x;
}

void day_timeline(AppState& app, const TimelineInputs& in)
{
    const Palette palette = current_theme();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // The Dummy reserves the full height plus margins, so the child's scroll range covers the
    // whole span; everything below is drawn straight to the draw list over that space.
    ImGui::Dummy(ImVec2(width, in.height + timeline_top_margin + timeline_bottom_margin));

    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    // The draw list's clip rect bounds the visible slice; the code below uses it to skip blocks,
    // steps and ruler marks that are out of view.
    const double clip_top = draw_list->GetClipRectMin().y;
    const double clip_bottom = draw_list->GetClipRectMax().y;
    const TimelineFrame frame { .left = origin.x,
        .top = origin.y,
        .right = origin.x + width,
        .span_start = in.span.start,
        .pixels_per_minute = in.pixels_per_minute,
        .meeting_column = in.meetings.empty() ? 0.0f : meeting_column_width };
    const RowFrame rows { .base = std::floor(origin.y),
        .x0 = std::round(frame.left + ruler_width + frame.meeting_column),
        .x1 = std::round(frame.right - 6.0f) };
    // Rows count from the whole pixel at or above the top, and the row edges are rounded, so rows
    // land on pixel boundaries. The fraction of a pixel that the top lies below base goes into the
    // plan key, so a sub-pixel scroll plans again.
    const float top_fraction = origin.y - rows.base;

    // The plan for the selection before this frame's clicks; a click that changes it plans again below.
    if (!app.kept_day)
        app.kept_day = std::make_shared<KeptDay>();
    auto plan_for = [&](const std::vector<std::int64_t>& selected) -> const DayPaint& {
        std::optional<DayPaint>& paint = app.kept_day->paint;
        PaintKey key { in.listing, in.span.start, in.pixels_per_minute, top_fraction, selected };
        // The plan is rebuilt when none is kept, when the listing is 0, or when any part of the
        // key differs: listing, span start, zoom, top fraction or selection. The returned
        // reference points into app.kept_day and stays valid until the next call replaces the
        // plan.
        if (!paint || in.listing == 0 || !(paint->key == key))
            paint = plan_day_paint(in.chunks, std::move(key));
        return *paint;
    };
    const auto shown_steps
        = [&](const DayPaint& plan) { return steps_within(plan, clip_top - rows.base, clip_bottom - rows.base); };
    auto shown_block = [&](const TimeChunk& chunk) {
        const BlockRect whole = chunk_rect(frame, chunk.start, chunk.end);
        return std::pair { whole, clip_rect_rows(whole, clip_top, clip_bottom) };
    };
    auto step_visible
        = [&](const PaintStep& step) { return step.bottom + rows.base >= clip_top && step.top + rows.base <= clip_bottom; };

    std::vector<std::pair<std::size_t, BlockRect>> meetings;
    for (std::size_t index = 0; index < in.meetings.size(); ++index) {
        BlockRect rect = meeting_rect(frame, in.meetings[index].start, in.meetings[index].end);
        // Meetings entirely out of view are dropped here; the kept index points back into
        // in.meetings.
        if (rect_visible(rect, clip_top, clip_bottom))
            meetings.push_back({ index, rect });
    }

    // Clicks come first, so the outline shows this frame's selection. Items go in from the top-most painted
    // block down, because ImGui gives the pointer to the first item under it; a block on rows is an item while
    // it is on top somewhere on screen.
    {
        const DayPaint& plan = plan_for(app.timeline_form.selected_chunks);
        const auto [first, last] = shown_steps(plan);
        ImGui::PushID("day");
        std::optional<std::size_t> last_item;
        // The condition "at-- > first" walks from last − 1 down to first, so the step painted
        // last, which is on top, gets its item first.
        for (std::size_t at = last; at-- > first;) {
            const PaintStep& step = plan.steps[at];
            // Selection steps only draw an outline and take no clicks. A step for the same chunk
            // as the item just added is skipped, so consecutive steps of one block make a single
            // item.
            if (step.kind == PaintStep::Kind::Selection || !step_visible(step) || last_item == step.chunk)
                continue;
            last_item = step.chunk;
            const TimeChunk& chunk = in.chunks[step.chunk];
            const BlockRect shown
                = step.kind == PaintStep::Kind::Block ? shown_block(chunk).second : rows_rect(rows, step.block_row);
            if (block_item(block_id("chunk", chunk.id), shown, format_text("chunk {}", chunk.id)))
                click_chunk(chunk, in.click, app.timeline_form);
        }
        // Meetings are painted before chunks, so their items come after the chunk items. They go
        // in reverse so that the later-painted of two overlapping meetings takes the click.
        for (auto shown = meetings.rbegin(); shown != meetings.rend(); ++shown) {
            const StoredMeeting& meeting = in.meetings[shown->first];
            bool hovered = false;
            if (block_item(block_id("cal", meeting.id), clip_rect_rows(shown->second, clip_top, clip_bottom),
                    format_text("meeting {}", meeting.id), &hovered)) {
                click_meeting(meeting, app.timeline_form, app.status);
            }
            if (hovered)
                ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
        ImGui::PopID();
    }

    for (std::int64_t t : visible_ruler_times(in.span, frame, clip_top, clip_bottom)) {
        const float y = static_cast<float>(frame.y(t));
        draw_list->AddLine(ImVec2(frame.left + ruler_width, y), ImVec2(frame.right, y), im_color(palette.surface_mid), 1);
        const std::string clock = local_hour_minute(t);
        ImVec2 size = measure_label(clock, 11.5f, FontFace::Monospace);
        // Each ruler time gets a line from the ruler to the right edge. Its clock text is
        // right-aligned 46 pixels from the left and centred on the line.
        text_at(
            draw_list, ImVec2(frame.left + 46 - size.x, y - size.y / 2), clock, 11.5f, palette.text_faint, FontFace::Monospace);
    }
    for (const auto& [index, rect] : meetings)
        paint_meeting(draw_list, in.meetings[index], rect, clip_rect_rows(rect, clip_top, clip_bottom), palette);

    // The set is built after the clicks above, so outlines show the selection as it now stands.
    std::unordered_set<std::int64_t> selected(app.timeline_form.selected_chunks.begin(), app.timeline_form.selected_chunks.end());
    auto paint_whole = [&](const TimeChunk& chunk, bool is_selected) {
        const auto [whole, shown] = shown_block(chunk);
        paint_chunk(draw_list, chunk, whole, shown, is_selected, in.projects, palette);
    };
    // With EveryBlock no plan is used. Each chunk, in list order, is painted whole or on rows as
    // painted_on_rows decides at its plan position, with its outline straight after it, so a later
    // chunk can cover an earlier one's outline.
    if (in.painting == BlockPainting::EveryBlock) {
        for (const TimeChunk& chunk : in.chunks) {
            const double y = plan_y(chunk.start, in.span.start, in.pixels_per_minute, top_fraction);
            if (!painted_on_rows(chunk.start, chunk.end, in.pixels_per_minute, y)) {
                const BlockRect whole = chunk_rect(frame, chunk.start, chunk.end);
                // Painted unclipped: the whole rect serves as both the whole and the shown one.
                paint_chunk(draw_list, chunk, whole, whole, selected.contains(chunk.id), in.projects, palette);
                continue;
            }
            const std::int64_t row = first_block_row(y);
            paint_block_rows(draw_list, chunk_colors(chunk), palette.bg, rows, row);
            if (selected.contains(chunk.id))
                stroke_inside(draw_list, rows_rect(rows, row), palette.accent, 7, 1.6f);
        }
        return;
    }
    // Called with the selection after this frame's clicks, so a click that changed the selection
    // replans here.
    const DayPaint& plan = plan_for(app.timeline_form.selected_chunks);
    const auto [first, last] = shown_steps(plan);
    // Steps are painted from first to last, so later steps cover earlier ones; this is the reverse
    // of the click order above.
    for (std::size_t at = first; at < last; ++at) {
        const PaintStep& step = plan.steps[at];
        if (!step_visible(step))
            continue;
        const TimeChunk& chunk = in.chunks[step.chunk];
        switch (step.kind) {
        case PaintStep::Kind::Block:
            paint_whole(chunk, selected.contains(chunk.id));
            break;
        case PaintStep::Kind::Rows:
            // A rows step paints only rows [first_row, end_row) of a single part.
            paint_rows(draw_list, chunk_colors(chunk), palette.bg, rows.x0, rows.x1, rows.y(step.first_row), rows.y(step.end_row),
                step.part);
            break;
        case PaintStep::Kind::Selection:
            // A selection step outlines the full rows rect of its block.
            stroke_inside(draw_list, rows_rect(rows, step.block_row), palette.accent, 7, 1.6f);
            break;
        }
    }
}

bool day_arrow_button(const char* id, ArrowDirection direction)
{
    ButtonResponse response;
    // A 31-pixel square invisible button; the circle and arrow are drawn over it.
    response.clicked = ImGui::InvisibleButton(id, ImVec2(31, 31));
    response.hovered = ImGui::IsItemHovered();
    response.pressed = ImGui::IsItemActive() && ImGui::IsMouseDown(ImGuiMouseButton_Left);
    response.min = ImGui::GetItemRectMin();
    response.max = ImGui::GetItemRectMax();
    note_widget(id, response.min, response.max);
    // A button out of view skips its drawing, but its click still counts.
    if (!ImGui::IsItemVisible())
        return response.clicked;

    const ButtonColors colors = button_colors(response);
    const bool dark = current_theme().is_dark;
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    const ImVec2 centre((response.min.x + response.max.x) / 2, (response.min.y + response.max.y) / 2);
    // Unless the button is pressed, three dark circles, each lower than the last, make a drop
    // shadow that is stronger in the dark theme. For example, in the dark theme the third circle
    // sits 5 pixels down with radius 15.5 + 0.3 × 5 = 17. Pressing removes the shadow and lowers
    // the arrow by 1 pixel.
    if (!colors.pressed) {
        const float dy = dark ? 5.0f : 5.5f;
        const int alphas[3] = { dark ? 60 : 26, dark ? 34 : 16, dark ? 18 : 9 };
        const float offsets[3] = { 1.5f, 3.0f, dy };
        const float radii[3] = { 15.95f, 16.4f, 15.5f + 0.3f * dy };
        for (int layer = 0; layer < 3; ++layer) {
            draw_list->AddCircleFilled(ImVec2(centre.x, centre.y + offsets[layer]), radii[layer],
                im_color(Color { 0, 0, 0, static_cast<std::uint8_t>(alphas[layer]) }));
        }
    }
    draw_list->AddCircleFilled(centre, 15.5f, im_color(colors.fill));
    draw_list->AddCircle(centre, 15.0f, im_color(colors.stroke), 0, colors.hovered && !colors.pressed ? 1.5f : 1.0f);

    const float sign = direction == ArrowDirection::Left ? -1.0f : 1.0f;
    const float lift = colors.pressed ? 1.0f : 0.0f;
    // The chevron's arms reach 4.4 pixels on each axis. Its tip sits 0.55 × 4.4 = 2.42 pixels from
    // the centre toward the arrow's direction, so for Left the tip is at centre − 2.42 and the arm
    // ends at centre + 1.98, roughly balancing the shape about the centre.
    const ImVec2 tip(centre.x + sign * 0.55f * 4.4f, centre.y + lift);
    const ImVec2 arm_up(tip.x - sign * 4.4f, tip.y - 4.4f);
    const ImVec2 arm_down(tip.x - sign * 4.4f, tip.y + 4.4f);
    const ImVec2 points[3] = { arm_up, tip, arm_down };
    draw_list->AddPolyline(points, 3, im_color(colors.text), 0, 2.1f);
    return response.clicked;
}

void zoom_controls(AppState& app, float row_top)
{
    const Palette palette = current_theme();
    const float slider_width = 140;
    const ImGuiStyle& style = ImGui::GetStyle();
    const float label_width = measure_label("zoom", 11).x;
    const float fit_width = std::max(measure_label("fit", 13.5f).x + 30, 30.0f);
    // total is the width of the controls set flush right: the slider, its label, and the fit
    // button only while zoom is not fitted.
    float total = slider_width + style.ItemInnerSpacing.x + label_width;
    if (!app.timeline_form.zoom_fit)
        total += fit_width + style.ItemSpacing.x;
    ImGui::SameLine();
    // The controls never start left of where the row has already reached, so in a narrow window
    // they push right instead of overlapping the header.
    const float start_x = std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - total);

    // The slider comes first in code so that a change shows "fit" in the same frame.
    const bool fit_before = app.timeline_form.zoom_fit;
    // With fit off, the fit button takes the first place and the slider follows it.
    float slider_x = start_x + (fit_before ? 0.0f : fit_width + style.ItemSpacing.x);
    ImGui::SetCursorPosX(slider_x);
    // The slider's frame is centred in the 31-pixel row of arrow buttons.
    const float slider_top = row_top + std::max(0.0f, (31 - ImGui::GetFrameHeight()) / 2);
    ImGui::SetCursorPosY(slider_top);
    ImGui::SetNextItemWidth(slider_width);
    float zoom = app.timeline_form.zoom;
    if (ImGui::SliderFloat("##zoom", &zoom, min_zoom, max_zoom, "%.1f")) {
        app.timeline_form.zoom = zoom;
        // Moving the slider turns fit off, which makes the fit button appear below in this same
        // frame.
        app.timeline_form.zoom_fit = false;
    }
    note_last_item("zoom");
    ImGui::SameLine(0, style.ItemInnerSpacing.x);
    label_beside_frame("zoom", 11, palette.text_faint, slider_top);

    if (!app.timeline_form.zoom_fit) {
        // If fit was on when the row began, the slider already sits at start_x, so the newly shown
        // fit button goes to its left, outside the measured width. From the next frame on, the
        // usual layout applies.
        ImGui::SetCursorPos(ImVec2(fit_before ? slider_x - fit_width - style.ItemSpacing.x : start_x, row_top));
        if (styled_button("fit").clicked)
            app.timeline_form.zoom_fit = true;
    }
    ImGui::SetCursorPosY(row_top + 31);
    // The cursor is moved past the 31-pixel row, and a zero-size Dummy makes ImGui take that
    // position as the end of the row.
    ImGui::Dummy(ImVec2(0, 0));
}

void day_header(AppState& app, std::chrono::year_month_day shown_date)
{
    const Palette palette = current_theme();
    const float row_top = ImGui::GetCursorPosY();
    // 31 matches the arrow buttons' height.
    const float row_height = 31;
    if (day_arrow_button("previous-day", ArrowDirection::Left))
        show_previous_day(app.timeline_form);
    same_line_label(day_heading(shown_date), 20, palette.text, row_top, row_height, FontFace::Strong);
    ImGui::SameLine();
    // The row top is set again because same_line_label moved the cursor down to centre the
    // heading.
    ImGui::SetCursorPosY(row_top);
    if (day_arrow_button("next-day", ArrowDirection::Right))
        show_next_day(app.timeline_form);
    // Today shows only while another day is shown.
    if (app.timeline_form.day_offset != 0) {
        ImGui::SameLine();
        ImGui::SetCursorPosY(row_top);
        if (styled_button("Today").clicked)
            show_today(app.timeline_form);
    }
    ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + 8);
    ImGui::SetCursorPosY(row_top);
    if (styled_button("Add time by hand").clicked)
        toggle_manual_form(app.timeline_form, std::time(nullptr));
    zoom_controls(app, row_top);
}

void day_summary(std::int64_t tracked, std::int64_t unfiled, const std::vector<std::int64_t>& selection)
{
    const Palette palette = current_theme();
    const float row_top = ImGui::GetCursorPosY();
    // The row is as tall as the large figures; the smaller labels are centred against them.
    const float row_height = measure_label("0", 15, FontFace::Strong).y;
    label(format_duration(tracked), 15, palette.text, FontFace::Strong);
    same_line_label("tracked", 13, palette.text_muted, row_top, row_height);
    if (unfiled > 0) {
        ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + 10);
        center_in_row(row_top, row_height, row_height);
        label(format_duration(unfiled), 15, palette.attention, FontFace::Strong);
        same_line_label("not filed to a project", 13, palette.text_muted, row_top, row_height);
    }
    if (!selection.empty()) {
        ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + 10);
        // This counts the selected ids, not the blocks they turned into.
        std::string picked = format_text("{} picked up", selection.size());
        center_in_row(row_top, row_height, measure_label(picked, 13).y);
        label(picked, 13, palette.accent);
    }
}

void empty_day_note()
{
    const Palette palette = current_theme();
    const float available = ImGui::GetContentRegionAvail().x;
    auto centred = [&](std::string_view text, float size, Color color) {
        // available is measured once, before any label, and each line is centred within it from
        // the current cursor x.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (available - measure_label(text, size).x) / 2));
        label(text, size, color);
    };
    centred("Nothing recorded for this day.", 15, palette.text_muted);
    add_space(4);
    centred("Quillmark records what is in front of you, once a second.", 12.5f, palette.text_faint);
}

void block_detail_summary(const PickedBlocks& picked)
{
    const Palette palette = current_theme();
    ImGui::BeginGroup();
    // One picked block shows its app; several show their count.
    label(picked.single ? picked.first.app : format_text("{} slices picked up", picked.blocks.size()), 14, palette.text,
        FontFace::Strong);
    std::string duration = format_duration(picked.total);
    std::string title = picked.single ? first_characters(picked.first.title, 60) : std::string();
    label(title.empty() ? duration : format_text("{}  ·  {}", title, duration), 11.5f, palette.text_muted);
    ImGui::EndGroup();
}

void project_task_pickers(AppState& app, const std::vector<Project>& projects, const char* suffix)
{
    // The suffix keeps this combo's ids apart from the other use's. Both uses read and write the
    // same picked_project and picked_task in timeline_form, so a choice in one shows in the other.
    picker_combo(format_text("proj-{}", suffix), 190, project_picker_text(projects, app.timeline_form.picked_project),
        project_picker_items(projects, app.timeline_form.picked_project),
        [&](const PickerItem& item) { choose_project(item.id, app.timeline_form); });
    // The task combo shows only when task_picker_project finds a project for the current pick.
    if (const Project* project = task_picker_project(projects, app.timeline_form.picked_project)) {
        ImGui::SameLine();
        picker_combo(format_text("task-{}", suffix), 170, task_picker_text(*project, app.timeline_form.picked_task),
            task_picker_items(*project, app.timeline_form.picked_task),
            [&](const PickerItem& item) { app.timeline_form.picked_task = item.id; });
    }
}

void block_actions(AppState& app, const std::vector<Project>& projects, const PickedBlocks& picked)
{
    const Palette palette = current_theme();
    const float row_top = ImGui::GetCursorPosY();
    const float row_height = 31;
    // The pickers are centred in a 31-pixel row; each button after them is put back at the row
    // top.
    center_in_row(row_top, row_height, ImGui::GetFrameHeight());
    project_task_pickers(app, projects, "bar");
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    if (styled_button("File it").clicked)
        file_blocks(app.store, projects, picked, app.timeline_form, app.status);
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    if (styled_button("Unfile").clicked)
        unfile_blocks(app.store, picked, app.timeline_form, app.status);
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    if (styled_button("Delete").clicked)
        delete_blocks(app.store, picked, app.timeline_form, app.status);
    // The split field and button show only when can_split allows.
    if (!can_split(picked))
        return;
    ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + 10);
    const float field_top = row_top + std::max(0.0f, (row_height - ImGui::GetFrameHeight()) / 2);
    label_beside_frame("Split after", 12, palette.text_muted, field_top);
    ImGui::SameLine();
    ImGui::SetCursorPosY(field_top);
    const bool entered = form_field("##split-minutes", app.timeline_form.split_minutes, 44, "min");
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    // Pressing Enter in the minutes field splits, just as the Split button does; the split acts on
    // picked.first.
    if (styled_button("Split").clicked || entered)
        split_block(app.store, picked.first, app.timeline_form, app.status);
}

void block_detail(AppState& app, const std::vector<Project>& projects, const PickedBlocks& picked)
{
    block_detail_summary(picked);
    ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + 14);
    // When none of the picked blocks holds real time, a note replaces the actions.
    if (!picked.any_real_time) {
        label("Nothing was recorded here.", 12, current_theme().text_muted);
        return;
    }
    // The actions sit in a child with a horizontal scrollbar, so a narrow window scrolls them
    // sideways.
    ImGui::BeginChild("actions", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    block_actions(app, projects, picked);
    ImGui::EndChild();
}

bool manual_entry_form(TimelineForm& form)
{
    const Palette palette = current_theme();
    const float row_top = ImGui::GetCursorPosY();
    auto beside = [&](std::string_view text) {
        ImGui::SameLine();
        label_beside_frame(text, 12, palette.text_muted, row_top);
    };
    bool entered = form_field("##manual-title", form.manual_title, 260, "What was it?", &form.focus_manual_title);
    beside("from");
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    // Using |= rather than || means every field is still drawn in a frame where an earlier one
    // reports entry.
    entered |= form_field("##manual-from", form.manual_from, 60, "09:30");
    beside("for");
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    entered |= form_field("##manual-minutes", form.manual_minutes, 48, "30");
    beside("minutes");
    return entered;
}

void manual_entry_submit(AppState& app, const std::vector<Project>& projects, std::chrono::year_month_day shown_date)
{
    const float row_top = ImGui::GetCursorPosY();
    center_in_row(row_top, 31, ImGui::GetFrameHeight());
    project_task_pickers(app, projects, "manual");
    ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + 8);
    ImGui::SetCursorPosY(row_top);
    if (styled_button("Add entry").clicked) {
        submit_manual_entry(app.store, projects, shown_date, app.timeline_form, app.status);
    }
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    if (styled_button("Cancel").clicked)
        app.timeline_form.manual_open = false;
}

void manual_entry_card(AppState& app, const std::vector<Project>& projects, std::chrono::year_month_day shown_date)
{
    const Palette palette = current_theme();
    card_heading("Add time by hand");
    add_space(2);
    label("A call, a meeting, a whiteboard. Work that never touched the screen still gets billed.", 12, palette.text_faint);
    add_space(10);
    if (manual_entry_form(app.timeline_form))
        submit_manual_entry(app.store, projects, shown_date, app.timeline_form, app.status);
    add_space(8);
    manual_entry_submit(app, projects, shown_date);
}

void search_hit_duration(std::int64_t start, std::int64_t end)
{
    label(format_duration(clamped_duration(start, end)), 12, current_theme().text_muted);
}

namespace {

// The listed chunks' smallest start and largest end, found again only for a new listing.
SpanBounds chunk_bounds(AppState& app, std::uint64_t listing, const std::vector<TimeChunk>& chunks)
{
    if (!app.kept_day)
        app.kept_day = std::make_shared<KeptDay>();
    KeptDay& kept = *app.kept_day;
    // A listing of 0 always recomputes, as in plan_for.
    if (kept.listing == 0 || kept.listing != listing) {
        kept.bounds = {};
        for (const TimeChunk& chunk : chunks)
            kept.bounds.add(chunk.start, chunk.end);
        kept.listing = listing;
    }
    // Returned by value, so the meetings the caller adds do not enter the kept bounds.
    return kept.bounds;
}

}

void timeline_page(AppState& app)
{
    // Every query below uses the same start and end of the shown local day.
    const DayBounds day = local_day_bounds(app.timeline_form.day_offset);
    const std::chrono::year_month_day shown_date = date_of(day.midnight);

    const KeptRange listed = kept_chunks_in_range(app.store, day.start, day.end);
    const std::vector<TimeChunk>& chunks = *listed.rows;
    const std::vector<Project> projects = ::projects(app.store);
    const std::int64_t tracked = tracked_seconds(app.store, day.start, day.end);
    const std::int64_t unfiled = unfiled_seconds(app.store, day.start, day.end);
    std::vector<StoredMeeting> meetings;
    // When the setting is unset it counts as "1", so meetings show unless the setting is turned
    // off.
    if (app.store.setting_or("show_calendar", "1") == "1")
        meetings = meetings_in_range(app.store, day.start, day.end);

    day_header(app, shown_date);
    add_space(4);
    day_summary(tracked, unfiled, app.timeline_form.selected_chunks);
    add_space(10);
    if (app.timeline_form.manual_open) {
        begin_framed_card();
        manual_entry_card(app, projects, shown_date);
        end_framed_card();
        add_space(10);
    }
    // An empty day gets only the note: no timeline and no strip.
    if (chunks.empty() && meetings.empty()) {
        add_space(60);
        empty_day_note();
        return;
    }

    SpanBounds bounds = chunk_bounds(app, listed.listing, chunks);
    for (const StoredMeeting& meeting : meetings)
        bounds.add(meeting.start, meeting.end);
    // At least one chunk or meeting reached bounds here, since the empty case returned above.
    const TimelineSpan span = timeline_span(*bounds.earliest, *bounds.latest);
    const ImVec2 available = ImGui::GetContentRegionAvail();
    if (app.timeline_form.zoom_fit)
        app.timeline_form.zoom = fit_scale(available.y, span);
    const float pixels_per_minute = app.timeline_form.zoom;
    // The modifier keys are read once, outside the child, and passed in.
    const ChunkClick click = click_with_held_keys();
    // The page corner is saved before the child, so the strip can be placed over the child's
    // bottom afterwards.
    const ImVec2 page_corner = ImGui::GetCursorScreenPos();

    ImGui::BeginChild("timeline", ImVec2(0, available.y), false);
    day_timeline(app,
        TimelineInputs { .chunks = chunks,
            .meetings = meetings,
            .projects = projects,
            .span = span,
            .pixels_per_minute = pixels_per_minute,
            .height = span_height(span, pixels_per_minute),
            .click = click,
            .listing = listed.listing });
    // Called inside the child, after its content, so the drag state and scroll belong to this
    // child.
    drag_to_scroll();
    ImGui::EndChild();

    if (app.timeline_form.selected_chunks.empty())
        return;
    const PickedBlocks picked = pick_blocks(chunks, app.timeline_form.selected_chunks);
    // Selected ids that yield no block are cleared, which also hides the strip from the next frame
    // on.
    if (picked.blocks.empty()) {
        app.timeline_form.selected_chunks.clear();
        return;
    }
    // The strip lies over the bottom of the day's scroll area.
    const float strip_height = 72;
    // The cursor moves back up into the child's area: the strip's top sits strip_height above the
    // child's bottom edge.
    ImGui::SetCursorScreenPos(ImVec2(page_corner.x, page_corner.y + available.y - strip_height));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, im_color(current_theme().widget));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 10));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0);
    ImGui::BeginChild("assign", ImVec2(available.x, strip_height), false,
        ImGuiWindowFlags_AlwaysUseWindowPadding | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    block_detail(app, projects, picked);
    ImGui::EndChild();
    // Pops the two style vars and the one colour pushed above.
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
}
