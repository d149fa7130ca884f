/*
 * Lays out the four fixed windows under the title bar every frame and draws the navigation
 * column's contents. lay_out_panels places the nav, search, footer and central windows by the
 * display size, each through begin_panel with its own margin and fill, and draws a one-pixel
 * separator on the edge each shares with its neighbour. The nav column draws one row per entry in
 * nav_rows, then the recording chip and the pause button. A row click goes through select_tab, and
 * the button goes through toggle_pause, which writes the "paused" setting that read_paused reads
 * back on the next frame.
 */
#include "app/panels.h"

#include "app/central_panel.h"
#include "base/text.h"
#include "db/store.h"
#include "screens/search_panel.h"
#include "widgets/widgets.h"

#include <algorithm>
#include <imgui.h>

namespace {

// Screen-space corners of a panel, min top-left and max bottom-right; begin_panel turns them into
// a position and a size.
struct PanelRect {
    ImVec2 min;
    ImVec2 max;
};

// Fixed panels: no title bar, resize grip or scrollbars, no moving, nothing saved to the ini file,
// no wheel scrolling, and no coming to the front or taking focus when clicked or shown, so each
// frame's placement holds.
constexpr ImGuiWindowFlags panel_flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove
    | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse
    | ImGuiWindowFlags_NoFocusOnAppearing;

// Opens a borderless, square-cornered window filling rect, with margin as its padding and fill as
// its background. The style pushes are popped right after Begin, which reads them as it sets the
// window up; the caller must still call ImGui::End whatever this returns.
bool begin_panel(const char* id, PanelRect rect, ImVec2 margin, Color fill)
{
    ImGui::SetNextWindowPos(rect.min);
    ImGui::SetNextWindowSize(ImVec2(rect.max.x - rect.min.x, rect.max.y - rect.min.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, margin);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, im_color(fill));
    bool open = ImGui::Begin(id, nullptr, panel_flags);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
    return open;
}

// The panels' margins clip their content; the separator runs along the panel's edge, outside them.
void separator_line(ImVec2 from, ImVec2 to)
{
    ImDrawList* draw_list = ImGui::GetWindowDrawList();
    ImVec2 pos = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    // The clip is replaced rather than intersected with the current one (false), widening it to
    // the whole window, padding included, so a line on the edge is not cut off.
    draw_list->PushClipRect(pos, ImVec2(pos.x + size.x, pos.y + size.y), false);
    draw_list->AddLine(from, to, im_color(current_theme().border), 1);
    draw_list->PopClipRect();
}

}

void lay_out_panels(AppState& app)
{
    Palette p = current_theme();
    ImVec2 display = ImGui::GetIO().DisplaySize;
    const float top = title_bar_height;
    const float nav_width = 196, search_height = 56, footer_height = 28;

    if (begin_panel("nav", { ImVec2(0, top), ImVec2(nav_width, display.y) }, ImVec2(0, 0), p.surface)) {
        nav_panel(app);
        // The half-pixel inset centres the one-pixel line on the panel's last column, x = 195.5
        // for the 196-pixel width.
        separator_line(ImVec2(nav_width - 0.5f, top), ImVec2(nav_width - 0.5f, display.y));
    }
    // End follows every begin_panel, even one that returned false, as ImGui requires for each
    // Begin.
    ImGui::End();

    if (begin_panel("search", { ImVec2(nav_width, top), ImVec2(display.x, top + search_height) }, ImVec2(20, 12), p.bg)) {
        search_panel(app.timeline_form.search_text, app.status);
        separator_line(ImVec2(nav_width, top + search_height - 0.5f), ImVec2(display.x, top + search_height - 0.5f));
    }
    ImGui::End();

    // The footer is clamped so it never rises above the search bar's bottom; in a window too short
    // for both, the central panel gets zero height instead of a negative one.
    float footer_top = std::max(top + search_height, display.y - footer_height);
    if (begin_panel("foot", { ImVec2(nav_width, footer_top), ImVec2(display.x, display.y) }, ImVec2(20, 6), p.surface)) {
        footer_panel();
        separator_line(ImVec2(nav_width, footer_top + 0.5f), ImVec2(display.x, footer_top + 0.5f));
    }
    ImGui::End();

    // The central panel takes whatever lies between the search bar and the footer.
    if (begin_panel("central", { ImVec2(nav_width, top + search_height), ImVec2(display.x, footer_top) }, ImVec2(22, 16), p.bg))
        central_panel_thunk(app);
    ImGui::End();
}

void nav_panel(AppState& app)
{
    Palette p = current_theme();
    add_space(12);
    nav_wordmark(app.wordmark);
    add_space(10);
    for (const NavRow& row : nav_rows) {
        // Rows stop 16 pixels short of the available width; the max keeps the button at least one
        // pixel wide, since ImGui asserts on a zero-size InvisibleButton.
        float width = std::max(1.0f, ImGui::GetContentRegionAvail().x - 16);
        // The nav panel has no padding, so x = 0 puts the row against the panel's left edge.
        ImGui::SetCursorPosX(0);
        // Every row uses the same "##tab" label, so the tab's number is pushed as an ID to keep
        // the buttons apart.
        ImGui::PushID(static_cast<int>(row.tab));
        bool clicked = ImGui::InvisibleButton("##tab", ImVec2(width, 36));
        ImGui::PopID();
        note_last_item(row.label);
        ImVec2 min = ImGui::GetItemRectMin(), max = ImGui::GetItemRectMax();
        ImDrawList* draw_list = ImGui::GetWindowDrawList();
        bool current = app.tab == row.tab;
        // The selected row gets a translucent accent fill plus a 3-pixel accent bar on its left; a
        // hovered row gets only the widget fill.
        if (current) {
            draw_list->AddRectFilled(min, max, im_color(with_alpha(p.accent, 34)), 8);
            draw_list->AddRectFilled(min, ImVec2(min.x + 3, max.y), im_color(p.accent), 2);
        } else if (ImGui::IsItemHovered()) {
            draw_list->AddRectFilled(min, max, im_color(p.widget), 8);
        }
        ImVec2 text = measure_label(row.label, 14.5f);
        // The label is centred vertically in the 36-pixel row and set 18 pixels in from its left.
        draw_text(
            draw_list, ImVec2(min.x + 18, (min.y + max.y) / 2 - text.y / 2), row.label, 14.5f, current ? p.text : p.text_muted);
        // The click is handled after the row is drawn, so this frame still shows the old selection
        // and the next shows the new tab.
        if (clicked)
            select_tab(app, row.tab);
        add_space(2);
    }
    add_space(16);
    // Read from the store every frame, so the chip and button follow the setting as soon as
    // toggle_pause writes it.
    bool paused = read_paused(app.store);
    // A non-empty start failure from the recorder ping counts as not recording.
    recording_chip(paused, !app.recorder_ping.start_failure().empty());
    add_space(6);
    pause_button(paused, app.store, app.recorder_ping, app.status);
}

void nav_wordmark(const Texture& wordmark)
{
    // A texture with no size draws nothing and takes no space.
    if (wordmark.width <= 0 || wordmark.height <= 0)
        return;
    // Fits within 164 x 42 keeping the aspect ratio, scaling up as well as down: a 328 x 42 image
    // gives min(0.5, 1.0) = 0.5, so it shows at 164 x 21.
    float scale = std::min(164.0f / static_cast<float>(wordmark.width), 42.0f / static_cast<float>(wordmark.height));
    ImVec2 size(static_cast<float>(wordmark.width) * scale, static_cast<float>(wordmark.height) * scale);
    ImGui::SetCursorPosX((ImGui::GetWindowWidth() - size.x) / 2);
    // Without a texture id, a Dummy of the same size keeps the layout unchanged.
    if (wordmark.id)
        ImGui::Image(wordmark.id, size);
    else
        ImGui::Dummy(size);
}

void recording_chip(bool paused, bool not_recording)
{
    Palette p = current_theme();
    // Paused and not recording share the attention colour; the word prefers "Paused" when both
    // hold.
    Color color = paused || not_recording ? p.attention : p.accent;
    const char* word = paused ? "Paused" : not_recording ? "Not recording" : "Recording";
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 14);
    ImVec2 text = measure_label(word, 12.5f);
    ImVec2 start = ImGui::GetCursorScreenPos();
    // The dot sits in an 8 x 8 area centred on the word's line.
    ImGui::Dummy(ImVec2(8, text.y));
    // A radius-4 circle centred 4 pixels into the 8-pixel dummy, drawn with 12 segments.
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(start.x + 4, start.y + text.y / 2), 4, im_color(color), 12);
    ImGui::SameLine();
    label(word, 12.5f, color);
    note_last_item(word);
}

void pause_button(bool paused, Store& store, RecorderPingSender& recorder_ping, std::string& status)
{
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 14);
    if (styled_button(paused ? "Resume" : "Pause tracking").clicked)
        toggle_pause(paused, store, recorder_ping, status);
}

void toggle_pause(bool paused, Store& store, RecorderPingSender& recorder_ping, std::string& status)
{
    // The stored value is the opposite of paused: "0" resumes, "1" pauses.
    auto written = store.set_setting("paused", paused ? "0" : "1");
    // On a failed write the recorder is not pinged, and status carries the store's error text.
    if (!written) {
        status = format_text(paused ? "Could not resume recording: {}" : "Could not pause recording: {}", written.error());
        return;
    }
    // The ping is sent only after the new setting is stored.
    recorder_ping.send();
    status = paused ? "Recording." : "Paused. Nothing is being recorded.";
}

bool read_paused(Store& store)
{
    // A missing setting counts as "0"; any value other than exactly "1" is not paused.
    return store.setting_or("paused", "0") == "1";
}

void select_tab(AppState& app, Tab tab)
{
    app.tab = tab;
    app.timeline_form.selected_chunks.clear();
}

void search_panel(std::string& search_text, const std::string& status)
{
    search_bar(search_text, status);
}

void footer_panel()
{
    label(footer_text, 11.5f, current_theme().text_faint);
}

void central_panel_thunk(AppState& app)
{
    central_panel(app);
}
