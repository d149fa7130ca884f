#pragma once

#include "ics/ics.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sdbus {
class IConnection;
}

// Desktop calendars held by the desktop's calendar service (Evolution Data Server) on the session bus.
// Covers: listing calendar sources (local ones and those of online accounts), and reading the events of chosen
// calendars within a time range as iCalendar objects, which parse_ics turns into meetings.
// Lacks: live views and change signals, tasks and memos, writing anything back. Each listing and each reading
// opens its own bus connection; every call carries an explicit time-out.

struct DesktopCalendar {
    std::string uid;
    std::string name;

    bool operator==(const DesktopCalendar&) const = default;
};

struct DesktopEvents {
    std::vector<IcsMeeting> meetings;
    std::vector<std::string> calendars; // names of the calendars that opened, in list order
};

// Calls made on the window's thread must not freeze it when the service hangs; the refresh job may wait longer.
inline constexpr std::chrono::milliseconds window_bus_timeout { 1000 };
inline constexpr std::chrono::milliseconds job_bus_timeout { 25000 };
// The window's first listing runs on a thread of its own: a service that starts cold takes over a second.
inline constexpr std::chrono::milliseconds first_listing_timeout { 10000 };

namespace eds_text {
inline constexpr std::string_view capture_mode = "Quillmark cannot read this computer's calendars yet. Bring in a "
                                                 "calendar file below and it works the same way.";
inline constexpr std::string_view no_session_bus = "This desktop has no session bus.";
inline constexpr std::string_view no_calendar_service = "This desktop does not keep calendars for programs to read.";
inline constexpr std::string_view unreadable_list = "Could not read the calendar list: {}";
inline constexpr std::string_view no_calendars = "Your desktop is not holding any calendars yet. Add your account in "
                                                 "Settings, under Online Accounts, and it will appear here.";
inline constexpr std::string_view none_switched_on = "None of your calendars are switched on.";
inline constexpr std::string_view could_not_open = "could not open the calendar: {}";
inline constexpr std::string_view unusable_path = "the desktop gave a path we cannot use: {}";
inline constexpr std::string_view unreadable_meetings = "could not read the meetings: {}";
inline constexpr std::string_view calendar_failed = "{}: {}";
inline constexpr std::string_view none_would_open = "No calendar would open. {}";
}

using BusConnection = std::unique_ptr<sdbus::IConnection>;

// A new connection to the user's session bus, closed when dropped.
std::expected<BusConnection, std::string> session_bus();

// For the window: the fixed capture-mode text when QUILLMARK_CAPTURE_MODE is present, else the listing
// (with the window's short time-out unless told otherwise).
std::expected<std::vector<DesktopCalendar>, std::string> calendar_choices(std::chrono::milliseconds timeout = window_bus_timeout);

// The enabled calendar sources, in name order. Blocking, up to the time-out per call.
std::expected<std::vector<DesktopCalendar>, std::string> list_desktop_calendars(
    std::chrono::milliseconds timeout = window_bus_timeout);

// The meetings of the selected calendars (all when the selection is empty) that occur in [start, end].
std::expected<DesktopEvents, std::string> desktop_events(std::int64_t start, std::int64_t end,
    const std::vector<std::string>& selected, std::chrono::milliseconds timeout = job_bus_timeout);

// The value of key in [group] of a key-file text, trimmed; none when the group has no such line.
std::optional<std::string> keyfile_value(std::string_view text, std::string_view group, std::string_view key);

// The instant as "YYYYMMDDTHHMMSSZ" in UTC; empty outside the years 0000 to 9999.
std::string eds_time(std::int64_t seconds);

// The service's query for objects that occur between the two instants.
std::string calendar_query_text(std::int64_t start, std::int64_t end);

// Calendars sort by their lower-cased names, byte by byte, a prefix first; equal names keep their order.
void sort_calendars_by_name(std::vector<DesktopCalendar>& calendars);
