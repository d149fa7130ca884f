#include "screens/search_panel.h"

#include "base/local_time.h"
#include "base/text.h"
#include "base/unicode.h"
#include "db/records.h"
#include "db/search.h"
#include "db/store.h"
#include "screens/timeline_layout.h"
#include "screens/timeline_page.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <imgui.h>
#include <optional>
#include <string_view>
#include <vector>

Color search_field_fill(const Palette& palette)
{
    return mix(palette.bg, palette.text, palette.is_dark ? 0.06f : 0.05f);
}

float search_field_width(float available)
{
    return std::clamp(available - 90, 180.0f, 380.0f);
}

bool search_field(std::string& search_text, const char* hint)
{
    Palette p = current_theme();
    float w = search_field_width(ImGui::GetContentRegionAvail().x);
    ImVec2 start = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(w, 34));
    ImVec2 end_of_row = ImGui::GetCursorScreenPos();
    float x0 = start.x, y0 = start.y, x1 = start.x + w, y1 = start.y + 34, cy = (y0 + y1) / 2;
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    draw_list->AddRectFilled(ImVec2(x0, y0), ImVec2(x1, y1), im_color(search_field_fill(p)), 9);
    ImU32 icon = im_color(mix(p.text, p.bg, 0.3f));
    draw_list->AddCircle(ImVec2(x0 + 17, cy - 1), 5, icon, 16, 1.8f);
    draw_list->AddLine(ImVec2(x0 + 20.6f, cy + 2.6f), ImVec2(x0 + 24.2f, cy + 6.2f), icon, 2);

    // The edit fills (x0 + 34, y0 + 3)-(x1 - 12, y1 - 3) without a frame of its own, centred vertically.
    float edit_height = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(x0 + 34, cy - edit_height / 2));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, ImGui::GetStyle().FramePadding.y));
    bool changed = text_field("##search", search_text, (x1 - 12) - (x0 + 34), hint);
    bool focused = ImGui::IsItemActive();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    float half = focused ? 0.8f : 0.5f;
    draw_list->AddRect(ImVec2(x0 + half, y0 + half), ImVec2(x1 - half, y1 - half), im_color(focused ? p.accent : p.border), 9, 0,
        focused ? 1.6f : 1.0f);
    ImGui::SetCursorScreenPos(end_of_row);
    ImGui::SetCursorScreenPos(ImVec2(x1, y0));
    return changed;
}

namespace {

// The text cut into lines at spaces, each as long as fits the width under the measure; a word wider than the width
// stands on a line of its own.
std::vector<std::string_view> lines_at_spaces(
    std::string_view text, float width, const std::function<float(std::string_view)>& measure)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::optional<std::size_t> last_fitting_space;
    for (std::size_t end = 0; end <= text.size(); ++end) {
        if (end < text.size() && text[end] != ' ')
            continue;
        if (last_fitting_space && measure(text.substr(start, end - start)) > width) {
            lines.push_back(text.substr(start, *last_fitting_space - start));
            start = *last_fitting_space + 1;
        }
        last_fitting_space = end;
    }
    lines.push_back(text.substr(start));
    return lines;
}

}

void search_bar_status(const std::string& status)
{
    if (status.empty())
        return;
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float room = std::max(right - at.x, 1.0f);
    const auto width_of = [](std::string_view text) { return measure_label(text, 12).x; };
    const ImVec2 size = measure_label(status, 12);
    if (size.x <= room) {
        // One line, set without wrapping: the toolkit's wrapping adds up glyph widths in its own order, and a
        // line exactly as wide as its measure would lose its last word to a second line.
        ImGui::SetCursorScreenPos(ImVec2(right - size.x, at.y + (34 - size.y) / 2));
        ImGui::PushTextWrapPos(-1.0f);
        label(status, 12, current_theme().accent);
        ImGui::PopTextWrapPos();
        note_last_item("status");
        return;
    }
    // A message longer than the room beside the field goes on several lines there instead of running off the
    // window. They break at spaces only: the toolkit would also break after a full stop, inside a host name or a
    // file name. Only a word wider than the room is wrapped within itself.
    const std::vector<std::string_view> lines = lines_at_spaces(status, room, width_of);
    float height = 0;
    for (std::string_view line : lines)
        height += width_of(line) <= room ? measure_label(line, 12).y : measure_wrapped_label(line, 12, room).y;
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + (34 - height) / 2));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    ImGui::BeginGroup();
    for (std::string_view line : lines) {
        ImGui::PushTextWrapPos(width_of(line) <= room ? -1.0f : right - ImGui::GetWindowPos().x);
        label(line, 12, current_theme().accent);
        ImGui::PopTextWrapPos();
    }
    ImGui::EndGroup();
    ImGui::PopStyleVar();
    note_text(status, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    note_last_item("status");
}

void search_bar(std::string& search_text, const std::string& status)
{
    ImVec2 row = ImGui::GetCursorScreenPos();
    search_field(search_text, "Search everything you have ever done");
    float x = ImGui::GetCursorScreenPos().x + ImGui::GetStyle().ItemSpacing.x;
    if (!search_text.empty()) {
        ImGui::SetCursorScreenPos(ImVec2(x, row.y + 1.5f));
        ButtonResponse clear = styled_button("Clear");
        if (clear.clicked)
            search_text.clear();
        x = clear.max.x + ImGui::GetStyle().ItemSpacing.x;
    }
    ImGui::SetCursorScreenPos(ImVec2(x, row.y));
    search_bar_status(status);
}

namespace {

// Only spaces: other white space stays in the text shown.
std::string_view trim_spaces(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

}

bool search_is_active(std::string_view search_text)
{
    return !trim_white_space(search_text).empty();
}

std::string search_heading(std::size_t count, std::string_view search_text)
{
    return format_text("{} results for \"{}\"", count, trim_spaces(search_text));
}

void search_results_page(SearchJob& search, const std::string& search_text)
{
    Palette p = current_theme();
    // The text goes to the search exactly as typed: its blanks take part in the matching.
    const SearchHits* found = search.hits_for(search_text);
    if (found) {
        label(search_heading(found->hits.size(), search_text), 18, p.text);
        note_last_item("search-heading");
        add_space(2);
    }
    label("Searching every day you have ever recorded.", 12, p.text_faint);
    note_last_item("Searching every day you have ever recorded.");
    if (!found)
        return;
    add_space(12);
    ImGui::BeginChild("search-results", ImVec2(0, 0));
    search_results(found->hits);
    ImGui::EndChild();
}

void search_results(const std::vector<TimeChunk>& hits)
{
    if (hits.empty()) {
        search_no_match();
        return;
    }
    ImGuiListClipper clipper;
    clipper.Begin(static_cast<int>(hits.size()));
    while (clipper.Step())
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            ImGui::PushID(i);
            search_hit_row(hits[static_cast<std::size_t>(i)]);
            ImGui::PopID();
            ImGui::Separator();
        }
}

void search_hit_row(const TimeChunk& hit)
{
    Palette p = current_theme();
    float row_height = measure_label("Ag", 13.5f).y;
    ImVec2 spot = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(6, row_height));
    ImGui::GetWindowDrawList()->AddCircleFilled(
        ImVec2(spot.x + 3, spot.y + row_height / 2), 3, im_color(name_color(hit.app)), 12);
    ImGui::SameLine();
    const std::string when_text = local_month_day(hit.start) + "  " + local_hour_minute(hit.start);
    label(when_text, 12, p.text_faint);
    ImGui::SameLine();
    label(hit.app, 13.5f, p.text);
    ImGui::SameLine();
    label(first_characters(hit.title, 70), 12.5f, p.text_muted);
    std::string duration_width = "00h 00m";
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - measure_label(duration_width, 12).x));
    search_hit_duration(hit.start, hit.end);
}

void search_no_match()
{
    add_space(30);
    const char* text = "No match.";
    float width = ImGui::CalcTextSize(text).x;
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), (ImGui::GetWindowContentRegionMax().x - width) / 2));
    label(text, 13, current_theme().text_muted);
    note_last_item("No match.");
}
