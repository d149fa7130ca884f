/*
 * Draws the Insights page for the day the Timeline shows: four stat cards, the deepest-stretch
 * line, bars for up to eight apps and the project totals of the seven days ending at that day's
 * end. The page does not scroll, so it measures everything below the app bars first and gives
 * insights_spacing only the height that is left for the two gaps and the bar rows. All figures are
 * read from the store again in every frame.
 */
#include "base/durations.h"
#include "base/local_time.h"
#include "db/day_figures.h"
#include "db/records.h"
#include "db/reports.h"
#include "db/store.h"
#include "screens/insights_layout.h"
#include "screens/pages.h"
#include "widgets/widgets.h"

#include <imgui.h>

namespace {

// Text placed by its left or right end on a vertical centre line.
void text_left_centre(ImDrawList* draw_list, float x, float cy, std::string_view text, float size, Color color)
{
    draw_text(draw_list, ImVec2(x, cy - measure_label(text, size).y / 2), text, size, color);
}

void text_right_centre(ImDrawList* draw_list, float x, float cy, std::string_view text, float size, Color color)
{
    ImVec2 measured = measure_label(text, size);
    draw_text(draw_list, ImVec2(x - measured.x, cy - measured.y / 2), text, size, color);
}

void app_bars(const std::vector<AppTotal>& apps, const InsightsSpacing& spacing)
{
    const Palette palette = current_theme();
    // The first app's seconds set the scale of every bar; app_bars is only called with a non-empty
    // list.
    const std::int64_t largest = std::max<std::int64_t>(apps.front().seconds, 1);
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    const float row_height = spacing.app_row_height();
    // The vertical item spacing becomes the pitch less the row height, so each row advances by
    // exactly the pitch: a pitch of 38 gives 30-px rows 8 apart, a pitch of 18 gives 18-px rows
    // with no gap.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, spacing.app_row_pitch - row_height));
    for (const AppTotal& app : apps) {
        ImGui::Dummy(ImVec2(ImGui::GetContentRegionAvail().x, row_height));
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 max = ImGui::GetItemRectMax();
        const float cy = (min.y + max.y) / 2;
        text_left_centre(draw_list, min.x, cy, app.app, 13, palette.text);
        const float length = insight_bar_length(app.seconds, largest, max.x - min.x);
        // Each bar starts 150 px right of the row's left edge and is 14 px tall, centred on the
        // row.
        draw_list->AddRectFilled(
            ImVec2(min.x + 150, cy - 7), ImVec2(min.x + 150 + length, cy + 7), im_color(name_color(app.app)), 4);
        text_right_centre(draw_list, max.x, cy, format_duration(app.seconds), 12.5f, palette.text_muted);
    }
    ImGui::PopStyleVar();
}

// The height of the project list under its heading: its rows, or the note when there are none.
float project_list_height(std::size_t rows)
{
    // At least one line is counted, for the "Nothing filed" note shown when the list is empty.
    const float line = measure_label("0", 13.5f).y + ImGui::GetStyle().ItemSpacing.y;
    return static_cast<float>(std::max<std::size_t>(rows, 1)) * line;
}

}

void insight_stats(std::int64_t tracked, std::int64_t unfiled, std::int64_t switches,
    const std::optional<std::pair<TimeChunk, std::int64_t>>& longest)
{
    const Palette palette = current_theme();
    stat_card("Tracked today", format_duration(tracked), palette.text);
    ImGui::SameLine();
    stat_card("Not filed yet", format_duration(unfiled), unfiled > 0 ? palette.attention : palette.text);
    ImGui::SameLine();
    stat_card("App switches", std::to_string(switches), palette.text);
    ImGui::SameLine();
    stat_card("Longest focus",
        longest ? format_duration(std::max<std::int64_t>(0, longest->first.end - longest->first.start)) : std::string("none"),
        palette.accent);
}

void insight_row_duration(std::int64_t seconds)
{
    const std::string duration = format_duration(seconds);
    const float width = measure_label(duration, 13).x;
    // The duration is right-aligned at the content edge but never placed before the cursor, so a
    // long name pushes it right rather than being overlapped.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - width));
    label(duration, 13, current_theme().text_muted);
}

void insight_row(std::string_view name, std::int64_t seconds)
{
    label(name, 13.5f, current_theme().text);
    insight_row_duration(seconds);
}

void insights_page(AppState& app)
{
    const Palette palette = current_theme();
    const DayBounds day = local_day_bounds(app.timeline_form.day_offset);
    Store& store = app.store;
    const std::int64_t tracked = tracked_seconds(store, day.start, day.end);
    const std::int64_t unfiled = unfiled_seconds(store, day.start, day.end);
    const std::int64_t switches = app_switches(store, day.start, day.end);
    const auto longest = longest_chunk(store, day.start, day.end);

    insight_stats(tracked, unfiled, switches, longest);
    if (longest) {
        add_space(6);
        label(deepest_stretch_text(longest->first), 12.5f, palette.text_muted);
    }

    const std::vector<AppTotal> apps = top_apps(store, day.start, day.end, 8);
    // 604800 seconds is seven days, so the project window ends at the shown day's end.
    const std::vector<ProjectTotal> projects = app.insights_memory.project_totals(store, day.end - 604800, day.end);
    // The page does not scroll: the bars and gaps give way so that the project list fits above the footer.
    const float heading = measure_label("Projects, last 7 days", 15).y + ImGui::GetStyle().ItemSpacing.y + 8;
    // The note's line is reserved only when there are no app bars to draw.
    const float empty_note = apps.empty() ? measure_label("0", 13).y + ImGui::GetStyle().ItemSpacing.y : 0.0f;
    const InsightsSpacing spacing
        = insights_spacing(ImGui::GetContentRegionAvail().y - 2 * heading - empty_note - project_list_height(projects.size()),
            static_cast<int>(apps.size()));

    add_space(spacing.gap_before_apps);
    label("Where the time went today", 15, palette.text);
    add_space(8);
    if (apps.empty())
        label("Nothing recorded today yet.", 13, palette.text_muted);
    else
        app_bars(apps, spacing);

    add_space(spacing.gap_before_projects);
    label("Projects, last 7 days", 15, palette.text);
    add_space(8);
    if (projects.empty())
        label("Nothing filed to a project yet.", 13, palette.text_muted);
    for (std::size_t index = 0; index < projects.size(); ++index) {
        ImGui::PushID(static_cast<int>(index));
        insight_row(projects[index].name, projects[index].seconds);
        ImGui::PopID();
    }
}
