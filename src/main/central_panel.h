#pragma once

#include "main/app_state.h"

#include <string_view>

// The page area: the Wayland banner, then the page of AppState.tab with its header and sections.
void central_panel(AppState& app);

struct PageHeader {
    std::string_view title;
    std::string_view subtitle;
};
// The header of each tab; the Timeline has none (empty title).
PageHeader page_header_of(Tab tab);
