#pragma once

#include "capture/recorder_ping.h"
#include "db/records.h"
#include "db/store.h"
#include "state/app_state.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the Privacy tab's buttons do, without ImGui. Every change the recorder must know of is followed by a
// ping; a write that fails says "Could not ...: {}" instead of the success text.

// "Full (app and title)", "App name only", "Never record", by level.
std::string_view privacy_level_label(PrivacyLevel level);
std::vector<std::string> privacy_level_items();

// The text after the last "/" or "\" of the path (all of it without either), every trailing ".exe" removed.
std::string rule_app_name(std::string_view path);

// The erases also remove the exports in the data folder, which hold titles in clear.
// "Erase this day": the chunks starting on the shown day.
void erase_shown_day(Store& store, std::int64_t day_offset, RecorderPingSender& ping, std::string& status);
// "Erase everything": every chunk; the Timeline's selection goes with them.
void erase_all_time(Store& store, std::vector<std::int64_t>& selected_chunks, RecorderPingSender& ping, std::string& status);
// The strict-mode checkbox.
void set_strict_mode(Store& store, bool on, RecorderPingSender& ping, std::string& status);
// "Add": a blank path does nothing. "Never record" also erases the program's past chunks and, when it erased
// any, the exports. The path field empties; the level stays.
void add_privacy_rule(Store& store, PrivacyForm& form, RecorderPingSender& ping, std::string& status);
// "remove" on a rule's row.
void remove_privacy_rule(Store& store, std::string_view exe, RecorderPingSender& ping, std::string& status);
