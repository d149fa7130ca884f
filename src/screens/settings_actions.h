#pragma once

#include "state/app_state.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the Settings tab's controls do, without ImGui.

// The idle field's text as a threshold: the whole text a signed 64-bit decimal integer (at most one leading
// sign, digits only, no blanks, no overflow) of at least 30; nothing otherwise.
std::optional<std::int64_t> idle_threshold_from_text(std::string_view text);
// An edit of the idle field: a valid text stores its plain decimal form and pings the recorder; any other text
// stores nothing, and the field shows the stored value again once the user leaves it. A failed write says so.
void edit_idle_threshold(Store& store, RecorderPingSender& recorder_ping, std::string_view text, std::string& status);

// The autostart box changed.
void change_autostart(bool on, std::string& status);

// "Sync my calendar automatically" changed: ticked switches to the desktop calendars and starts a refresh the
// user asked for; unticked stops reading the calendar. Both settings are written together or not at all; when
// they are not, the status says so and nothing starts.
void change_calendar_sync(AppState& app, bool on);

// "Connect a Google or Microsoft account".
void connect_online_account(std::string& status);

// What the Updates card shows, decided in this order.
enum class UpdateCard : std::uint8_t {
    Checking, // a check runs
    Offer, // a newer release is known: "Download and install {}"
    Check, // nothing known: "Check for updates"
};
UpdateCard update_card(const AppState& app);
// "Check for updates": starts a check unless one runs.
void check_for_updates_now(AppState& app);
// "Download and install {}": installs on this thread; on success the window closes, on failure the text shows
// and the button stays.
void install_offered_update(AppState& app);
