/*
 * Draws the Settings tab as four framed cards in one scrolling child: recording, calendar,
 * updates, and this computer's data folder. Each card reads its current value on every frame, from
 * the store, the autostart helper or the app state, and hands any change to the settings_actions
 * functions, which write it and set the status. Nothing here keeps state between frames: the idle
 * field's text is rebuilt from the stored threshold each time.
 */
#include "screens/pages.h"
#include "screens/settings_actions.h"
#include "widgets/widgets.h"

#include "base/text.h"
#include "build_config.h"
#include "capture/autostart.h"

#include <algorithm>
#include <filesystem>
#include <imgui.h>

namespace {

// Passed to checked_text_field; it goes through idle_threshold_from_text, the same parser
// edit_idle_threshold uses.
bool accept_idle_text(std::string_view text)
{
    return idle_threshold_from_text(text).has_value();
}

void idle_row(std::string& idle_text, Store& store, RecorderPingSender& recorder_ping, std::string& status)
{
    const Palette p = current_theme();
    // Both labels and the field are set against this row top, so the field's cursor is put back to
    // it after SameLine.
    const float row_top = ImGui::GetCursorPosY();
    label_beside_frame("Count me away after", 12.5f, p.text_muted, row_top);
    ImGui::SameLine();
    ImGui::SetCursorPosY(row_top);
    // When checked_text_field returns true, the text goes to edit_idle_threshold, which stores it
    // only if it parses as at least 30.
    if (checked_text_field("##idle-seconds", idle_text, 60, accept_idle_text))
        edit_idle_threshold(store, recorder_ping, idle_text, status);
    ImGui::SameLine();
    label_beside_frame("seconds idle", 12.5f, p.text_muted, row_top);
}

void recording_section(Store& store, RecorderPingSender& recorder_ping, std::string& status)
{
    const Palette p = current_theme();
    label("Recording", 14.5f, p.text);
    add_space(8);
    // The box's state comes from autostart_enabled on each frame, not from a stored setting.
    bool on = autostart_enabled();
    if (checkbox("Start with my computer, already recording", "autostart", on))
        change_autostart(on, status);
    label("It comes up in the taskbar, out of your way, already recording. Open it when you want to see your day. "
          "Pause still stops it, whether the window is open or not.",
        12, p.text_faint);
    add_space(10);
    // Made afresh from the store each frame; while the user types, the field keeps what is typed.
    std::string idle_text = std::to_string(store.idle_threshold_seconds());
    idle_row(idle_text, store, recorder_ping, status);
}

void calendar_settings(AppState& app)
{
    const Palette p = current_theme();
    label("Calendar", 14.5f, p.text);
    add_space(6);
    label("Your computer signs in to Google or Microsoft, once, and then keeps your calendar on its own disk. Quillmark "
          "reads that copy. It never signs in itself, holds no password, and opens no connection to either.",
        12, p.text_muted);
    add_space(10);
    // Ticked only when cal_choice is exactly "desktop"; a missing setting falls back to "" and
    // shows unticked.
    bool sync = app.store.setting_or("cal_choice", "") == "desktop";
    if (checkbox("Sync my calendar automatically", "calendar-sync", sync))
        change_calendar_sync(app, sync);
    add_space(8);
    if (styled_button("Connect a Google or Microsoft account").clicked)
        connect_online_account(app.status);
}

void updates_section(AppState& app)
{
    const Palette p = current_theme();
    label("Updates", 14.5f, p.text);
    add_space(6);
    label("Updates replace only Quillmark's program files. Your encrypted day and your settings stay in their own "
          "private data folder, which no update touches.",
        12, p.text_muted);
    add_space(10);
    // Exactly one control is drawn, chosen by update_card: a running check wins over a known
    // release, which wins over the plain check button.
    switch (update_card(app)) {
    case UpdateCard::Checking:
        label("Checking for an update…", 12, p.text_faint);
        break;
    case UpdateCard::Offer: {
        // The version comes from the feed: it fills the label, never the button's id.
        const std::string text = format_text("Download and install {}", app.available_update->version);
        ButtonResponse pressed = styled_button(text, "Download and install");
        note_widget(text, pressed.min, pressed.max);
        // install_offered_update runs the install on this thread and, on success, asks the window
        // to close.
        if (pressed.clicked)
            install_offered_update(app);
        break;
    }
    case UpdateCard::Check:
        if (styled_button("Check for updates").clicked)
            check_for_updates_now(app);
        break;
    }
    add_space(4);
    label(format_text("Installed version {}", QUILLMARK_VERSION), 11.5f, p.text_faint);
}

void this_computer_section(const std::filesystem::path& folder)
{
    const Palette p = current_theme();
    label("This computer", 14.5f, p.text);
    add_space(6);
    label("Captured activity stays here, encrypted. Client Brief can send only the previewed filed summary when you ask "
          "it to.",
        12, p.text_muted);
    add_space(6);
    // The folder is shown as the store reports it.
    label(folder.string(), 11.5f, p.text_faint);
    add_space(6);
    label(format_text("Quillmark {}", QUILLMARK_VERSION), 11.5f, p.text_faint);
}

}

// Each begin_framed_card is paired with end_framed_card before the next card, with 12 units
// between cards.
void settings_page(AppState& app)
{
    ImGui::BeginChild("settings-page", ImVec2(0, 0), false);
    begin_framed_card();
    // This section gets only the store, the recorder ping and the status, not the whole app state.
    recording_section(app.store, app.recorder_ping, app.status);
    end_framed_card();
    add_space(12);
    begin_framed_card();
    calendar_settings(app);
    end_framed_card();
    add_space(12);
    begin_framed_card();
    updates_section(app);
    end_framed_card();
    add_space(12);
    begin_framed_card();
    this_computer_section(app.store.folder());
    end_framed_card();
    ImGui::EndChild();
}
