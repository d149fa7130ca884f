#pragma once

#include "state/app_state.h"

#include <string_view>

// The page area: the Wayland banner, then the page of AppState.tab with its header and sections.
void central_panel(AppState& app);

using ExtensionJob = JobSlot<std::expected<std::string, std::string>>;

// The banner's content while the focus extension does not answer on Wayland.
void wayland_banner(ExtensionJob& job);
// "Turn it on": installs and switches on the focus extension on a thread of its own, which takes up to a few
// seconds; false, and nothing started, while an installation still runs.
bool turn_on_extension(ExtensionJob& job);
// A finished installation tells its outcome on the status line; the next probe comes 5 seconds later.
void take_extension_outcome(std::string& status, bool& windows_visible, Clock::time_point& extension_probed_at,
    std::optional<std::expected<std::string, std::string>> outcome);
// The extension is asked again only when more than 5 seconds have passed since the last probe.
bool probe_is_due(Clock::time_point probed_at, Clock::time_point now);

struct PageHeader {
    std::string_view title;
    std::string_view subtitle;
};
// The header of each tab; the Timeline has none (empty title).
PageHeader page_header_of(Tab tab);
