/*
 * Draws the Reports tab with ImGui, top to bottom: preset buttons, custom date fields when Custom
 * is chosen, the Group by and Round up to combos, a summary line, the report table and the export
 * buttons. reports_page reads the rounding increment from the store and the range from
 * range_bounds at std::time(nullptr). It then asks app.report_memory for the grouped rows and sums
 * their seconds into the total used by the summary and every row's share. The table child is as
 * tall as its content or the room left above the exports, whichever is smaller. It draws only
 * visible rows through ImGuiListClipper, painting labels, bars and durations straight onto the
 * window's draw list.
 */
#include "base/durations.h"
#include "db/records.h"
#include "db/reports.h"
#include "db/store.h"
#include "screens/pages.h"
#include "screens/range_bounds.h"
#include "screens/report_actions.h"
#include "widgets/widgets.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <imgui.h>

namespace {

// The page draws outside any card, so its rows may reach the right edge.
constexpr float page_margin = 0;

// Which end of a text the x of text_centred_at places.
enum class TextEnd : std::uint8_t {
    Left,
    Right,
};

// The text is centred vertically on cy; for TextEnd::Right its measured width is subtracted, so x
// marks the text's right end.
void text_centred_at(ImDrawList* draw_list, float x, float cy, std::string_view text, float size, Color color, TextEnd end)
{
    const ImVec2 measured = measure_label(text, size);
    draw_text(draw_list, ImVec2(end == TextEnd::Right ? x - measured.x : x, cy - measured.y / 2), text, size, color);
}

}

void report_range_buttons(RangePreset& range_preset)
{
    // A zero right margin lets the row use the full page width.
    WrapRow row { .right_margin = page_margin };
    for (RangePreset preset : range_presets)
        if (row.selectable(range_preset_label(preset), preset == range_preset))
            range_preset = preset;
}

// The labels of a row of fields sit on the fields' text line.
void report_custom_range(std::string& custom_from, std::string& custom_to)
{
    const Palette palette = current_theme();
    // Lowers the label to the text line of the fields that follow on the same row.
    ImGui::AlignTextToFramePadding();
    label("From", 12.5f, palette.text_muted);
    ImGui::SameLine();
    // The hint shows the expected form. Text that does not parse is counted as today by
    // range_bounds.
    text_field("##custom-from", custom_from, 110, "2026-07-01");
    ImGui::SameLine();
    label("to", 12.5f, palette.text_muted);
    ImGui::SameLine();
    text_field("##custom-to", custom_to, 110, "2026-07-14");
}

void report_grouping(Store& store, ReportGrouping& grouping, std::int64_t increment, std::string& status)
{
    const Palette palette = current_theme();
    ImGui::AlignTextToFramePadding();
    label("Group by", 12.5f, palette.text_muted);
    ImGui::SameLine();
    // The grouping's enum value doubles as the item index, which holds because group_by_items
    // lists groupings in ReportGrouping order.
    if (auto chosen
        = choice_combo("group", 120, report_grouping_name(grouping), group_by_items(), static_cast<std::size_t>(grouping)))
        grouping = static_cast<ReportGrouping>(*chosen);
    // Adds 12 pixels to the usual spacing to separate the two label-and-combo pairs.
    ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + 12);
    label("Round up to", 12.5f, palette.text_muted);
    ImGui::SameLine();
    // The selected item may be none for an increment outside the choices. A chosen index maps back
    // through rounding_increments, and choose_rounding compares it with the increment read before
    // the combo.
    if (auto chosen = choice_combo("inc", 120, rounding_text(increment), rounding_items(), rounding_item_of(increment)))
        choose_rounding(store, increment, rounding_increments[*chosen], status);
}

void report_range_summary(
    std::int64_t total, RangePreset preset, std::int64_t start, std::int64_t end, std::int64_t increment, std::int64_t now)
{
    const Palette palette = current_theme();
    const std::string duration = format_duration(total);
    const float row_top = ImGui::GetCursorPosY();
    // The row height is that of the large duration text, so the smaller summary and the rounding
    // note centre against it.
    const float row_height = measure_label(duration, 21).y;
    label(duration, 21, palette.text);
    ImGui::SameLine();
    centred_label(range_summary_text(preset, start, end, now), 13, palette.text_muted, row_top, row_height);
    if (auto note = rounding_note(increment)) {
        ImGui::SameLine();
        centred_label(*note, 12, palette.text_faint, row_top, row_height);
    }
}

// Shared by report_table_height and report_table, so the measured height and the drawn note are
// the same text.
constexpr const char* nothing_recorded = "Nothing recorded in this range.";

// The height the table takes: its rows, each with the spacing the list leaves below it, or the empty note.
float report_table_height(std::size_t rows)
{
    // The 20 matches the add_space(20) that report_table puts above the note.
    if (rows == 0)
        return 20 + measure_label(nothing_recorded, 13.5f).y;
    // A row's step is 32 pixels plus the vertical item spacing, the same step the clipper is
    // given.
    return static_cast<float>(rows) * (32 + ImGui::GetStyle().ItemSpacing.y);
}

void report_table(const std::vector<ReportRow>& rows, std::int64_t total)
{
    const Palette palette = current_theme();
    if (rows.empty()) {
        add_space(20);
        label(nothing_recorded, 13.5f, palette.text_muted);
        return;
    }
    // The first row's seconds set the bar scale, floored at 1.
    const std::int64_t largest = std::max<std::int64_t>(rows.front().seconds, 1);
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    ImGuiListClipper clipper;
    // The clipper's item height must match the Dummy's 32 pixels plus spacing, or rows would be
    // skipped or repeated while scrolling.
    clipper.Begin(static_cast<int>(rows.size()), 32 + ImGui::GetStyle().ItemSpacing.y);
    while (clipper.Step()) {
        for (int index = clipper.DisplayStart; index < clipper.DisplayEnd; ++index) {
            const ReportRow& row = rows[static_cast<std::size_t>(index)];
            // An invisible full-width, 32-pixel item reserves the row; everything in it is painted
            // from its rectangle.
            ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, 32));
            const ImVec2 min = ImGui::GetItemRectMin();
            const ImVec2 max = ImGui::GetItemRectMax();
            const float cy = (min.y + max.y) / 2;
            text_centred_at(draw_list, min.x, cy, row.label, 13, palette.text, TextEnd::Left);
            const float length = report_bar_length(row.seconds, largest, max.x - min.x);
            // The bar starts 230 pixels from the left, after the label. For a row 800 wide,
            // report_bar_length allows up to 410, ending at x + 640, which leaves the right side
            // for the duration (right end at max.x − 60) and the share (right end at max.x).
            draw_list->AddRectFilled(
                ImVec2(min.x + 230, cy - 7), ImVec2(min.x + 230 + length, cy + 7), im_color(name_color(row.label)), 4);
            text_centred_at(draw_list, max.x - 60, cy, format_duration(row.seconds), 12.5f, palette.text, TextEnd::Right);
            text_centred_at(draw_list, max.x, cy, share_text(row.seconds, total), 12, palette.text_faint, TextEnd::Right);
        }
    }
}

void report_exports(AppState& app, ReportGrouping grouping, std::int64_t start, std::int64_t end, std::int64_t increment)
{
    constexpr std::string_view report = "Export this report";
    constexpr std::string_view entries = "Export every entry";
    constexpr std::string_view everything = "Export everything I have ever recorded";
    WrapRow row { .right_margin = page_margin };
    if (row.button(report))
        start_export(app, { ExportKind::Report, grouping, start, end, increment });
    if (row.button(entries))
        start_export(app, { ExportKind::Entries, grouping, start, end, increment });
    if (row.button(everything))
        start_export(app, { ExportKind::Everything });
}

void reports_page(AppState& app)
{
    const Palette palette = current_theme();
    report_range_buttons(app.reports_form.range_preset);
    if (app.reports_form.range_preset == RangePreset::Custom) {
        add_space(8);
        report_custom_range(app.reports_form.custom_from, app.reports_form.custom_to);
    }
    add_space(10);
    report_grouping(app.store, app.reports_form.report_grouping, app.store.rounding_minutes(), app.status);

    const std::int64_t increment = app.store.rounding_minutes();
    // Read once, so the range and the summary's year test agree within the frame.
    const std::int64_t now = std::time(nullptr);
    const auto [start, end]
        = range_bounds(app.reports_form.range_preset, app.reports_form.custom_from, app.reports_form.custom_to, now);
    const std::vector<ReportRow> rows
        = app.report_memory.rows(app.store, start, end, app.reports_form.report_grouping, increment);
    // The total is the sum of the shown rows, so the shares are relative to what the table lists.
    std::int64_t total = 0;
    for (const ReportRow& row : rows)
        total += row.seconds;

    add_space(14);
    report_range_summary(total, app.reports_form.range_preset, start, end, increment, now);
    add_space(12);
    // As high as the table, at most what the page has left above the exports: a short table keeps the export
    // buttons right below it.
    const float room = std::max(1.0f, ImGui::GetContentRegionAvail().y - 70);
    // A short table takes its own height, so the export buttons follow directly below it.
    ImGui::BeginChild("report-table", ImVec2(0, std::min(report_table_height(rows.size()), room)), false);
    report_table(rows, total);
    ImGui::EndChild();
    add_space(10);
    report_exports(app, app.reports_form.report_grouping, start, end, increment);
    add_space(4);
    wrapped_label("Every entry, with its project, task, app and title, is the file a billing system imports. "
                  "Quillmark writes it to your disk. It does not send it anywhere.",
        11.5f, palette.text_faint);
}
