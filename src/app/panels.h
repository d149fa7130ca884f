#pragma once

#include "db/store.h"
#include "state/app_state.h"

#include <string>

// The four panels below the title bar: navigation on the left, the search bar on top, the footer at the bottom
// and the central page in the rest.
void lay_out_panels(AppState& app);

void nav_panel(AppState& app);
void nav_wordmark(const Texture& wordmark);
// "Recording", "Paused", or "Not recording" while the window's recorder cannot start.
void recording_chip(bool paused, bool not_recording);
void pause_button(bool paused, Store& store, RecorderPingSender& recorder_ping, std::string& status);
void search_panel(std::string& search_text, const std::string& status);
void footer_panel();
void central_panel_thunk(AppState& app);

// What a tab row does: show the tab and drop the timeline selection.
void select_tab(AppState& app, Tab tab);
// What the pause button does: writes the setting, pings the recorder and tells the outcome.
void toggle_pause(bool paused, Store& store, RecorderPingSender& recorder_ping, std::string& status);
// The setting "paused" holds exactly "1".
bool read_paused(Store& store);

struct NavRow {
    const char* label;
    Tab tab;
};
inline constexpr NavRow nav_rows[] = {
    { "Timeline", Tab::Timeline },
    { "Insights", Tab::Insights },
    { "Projects", Tab::Projects },
    { "Reports", Tab::Reports },
    { "Client Brief", Tab::ClientBrief },
    { "Calendar", Tab::Calendar },
    { "Appearance", Tab::Appearance },
    { "Settings", Tab::Settings },
    { "Privacy", Tab::Privacy },
};
static_assert(std::size(nav_rows) == static_cast<std::size_t>(Tab::Privacy) + 1, "one row per tab");

inline constexpr const char* footer_text
    = "Captured activity stays encrypted on this machine. Client Brief sends only your previewed filed summary when you ask.";
