#pragma once

#include "base/one_shot.h"
#include "eds/eds.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The request and the one message of the background reading and storing of the desktop calendars (the job itself,
// which stores, is state/calendar_refresh_job.h), plus the launcher of the desktop's online-accounts settings.
//
//     auto [sender, receiver] = make_one_shot<CalendarRefreshOutcome>();
//     auto request = make_calendar_refresh_request(std::move(sender), store.folder(), store.setting_or("cal_sources", ""), now);
//     start_detached([request = std::move(request)]() mutable { calendar_refresh_job(std::move(request)); });

struct CalendarRefreshOutcome {
    // At least one calendar was read and its meetings are stored.
    struct Read {
        std::vector<std::string> calendars; // names of the calendars that opened, in list order
        std::int64_t added { 0 }; // meetings that were not stored before
    };
    // Nothing could be read: one of the texts of desktop_events.
    struct Failed {
        std::string message;
    };
    // The meetings were read but could not be stored, and none were: the store's own error.
    struct NotStored {
        std::string message;
    };
    std::variant<Read, Failed, NotStored> value;
};

struct CalendarRefreshRequest {
    OneShotSender<CalendarRefreshOutcome> sender;
    // The data folder whose database the meetings go into, on the job's own connection.
    std::filesystem::path folder;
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
    OneShotSender<CalendarRefreshOutcome> sender, std::filesystem::path folder, std::string_view cal_sources, std::int64_t now);

inline constexpr std::string_view online_accounts_fallback_text
    = "Open your computer's settings and add the account under Online Accounts.";

// Starts the first of GNOME's settings, KDE's settings and xdg-open that exists; the child is not waited for.
std::expected<void, std::string> open_online_accounts();
