#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Texts of the desktop calendar service for the calendar tests, and a way to add events to it.

// A calendar source file, as the service reads them from ~/.config/evolution/sources.
std::string calendar_source_file(const std::string& name, const std::string& backend = "local", bool enabled = true);

// One event as an iCalendar VEVENT; extra lines (an RRULE) go before its end.
std::string ics_event(
    const std::string& uid, const std::string& summary, std::int64_t start, std::int64_t end, const std::string& extra = "");

// Adds events (VEVENT texts) to a calendar of the desktop calendar service on the session bus, through the
// service's own calls: opening, creating and reading must share one connection. The number of events created.
std::size_t add_calendar_events(const std::string& calendar_uid, const std::vector<std::string>& events);
