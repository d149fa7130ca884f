#pragma once

#include "db/store.h"
#include "state/app_state.h"

#include <optional>

#include <string>
#include <string_view>
#include <vector>

// The desktop calendars as the window keeps them: absent until the first listing answered.
using DesktopCalendarList = std::optional<std::expected<std::vector<DesktopCalendar>, std::string>>;

// The followed desktop calendars: the setting "cal_sources" split at ",", each piece trimmed, empty ones dropped.
std::vector<std::string> read_cal_sources(Store& store);

// The first-run calendar choice as a modal dialog over the whole window, for one frame: the answer ("desktop",
// "file" or "none") when a choice button was clicked.
std::optional<std::string> calendar_choice_frame(AppState& app);
