#pragma once

#include "base/one_shot.h"
#include "eds/eds.h"

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The background reading of the desktop calendars and its one message, plus the launcher of the desktop's
// online-accounts settings.
//
//     auto [sender, receiver] = make_one_shot<CalendarRefreshOutcome>();
//     auto request = make_calendar_refresh_request(std::move(sender), store.setting_or("cal_sources", ""), now);
//     std::thread(calendar_refresh_job, std::move(request)).detach();

struct CalendarRefreshOutcome {
    struct Read {
        DesktopEvents events;
    };
    struct Failed {
        std::string message;
    };
    std::variant<Read, Failed> value;
};

struct CalendarRefreshRequest {
    OneShotSender<CalendarRefreshOutcome> sender;
    std::vector<std::string> selected; // calendar uids; empty means every calendar
    std::int64_t start { 0 };
    std::int64_t end { 0 };
};

// How far around the current time a refresh reads: 30 days each way.
inline constexpr std::int64_t calendar_refresh_reach_seconds = 2592000;

// The uids of the setting cal_sources: split at commas, each trimmed, empty pieces dropped.
std::vector<std::string> split_cal_sources(std::string_view cal_sources);

// The request for a refresh at now (whole Unix seconds): the uids of the setting cal_sources split at commas,
// each trimmed, empty pieces dropped; the range now - 30 days to now + 30 days.
CalendarRefreshRequest make_calendar_refresh_request(
    OneShotSender<CalendarRefreshOutcome> sender, std::string_view cal_sources, std::int64_t now);

// Reads the selected calendars and sends exactly one outcome; a receiver that is gone loses it quietly.
void calendar_refresh_job(CalendarRefreshRequest request);

inline constexpr std::string_view online_accounts_fallback_text
    = "Open your computer's settings and add the account under Online Accounts.";

// Starts the first of GNOME's settings, KDE's settings and xdg-open that exists; the child is not waited for.
std::expected<void, std::string> open_online_accounts();
