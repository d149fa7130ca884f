#pragma once

#include "app/app_state.h"

#include <string_view>

// The page area: the Wayland banner, then the page of AppState.tab with its header and sections.
void central_panel(AppState& app);

// The banner's content while the focus extension does not answer on Wayland.
void wayland_banner(std::string& status, bool& windows_visible, Clock::time_point& extension_probed_at);
// "Turn it on": installs and switches on the focus extension, blocking for up to a few seconds, and tells the
// outcome on the status line; the next probe comes 5 seconds later.
void turn_on_extension(std::string& status, bool& windows_visible, Clock::time_point& extension_probed_at);
// The extension is asked again only when more than 5 seconds have passed since the last probe.
bool probe_is_due(Clock::time_point probed_at, Clock::time_point now);

struct PageHeader {
    std::string_view title;
    std::string_view subtitle;
};
// The header of each tab; the Timeline has none (empty title).
PageHeader page_header_of(Tab tab);
