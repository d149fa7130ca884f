#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// iCalendar text (RFC 5545) read only as far as a timeline needs it: one title, identity, start and end per
// event that happens at a time of day, from the event's own properties (never those of its alarms). All-day
// events, durations, recurrences and time-zone definitions are not read; a time without "Z" is read in the
// zone its TZID names when ICU knows that name (IANA or Windows), else on the machine's own clock. A local time
// that the clock skips moves forward by the length of the gap; one it shows twice is its first showing.

struct IcsMeeting {
    std::string title;
    std::string uid;
    std::int64_t start { 0 };
    std::int64_t end { 0 };

    bool operator==(const IcsMeeting&) const = default;
};

enum class IcsTimeKind {
    DateTime = 0,
    DateOnly = 1,
    Invalid = 2,
};

struct IcsTime {
    std::int64_t seconds { 0 };
    IcsTimeKind kind { IcsTimeKind::Invalid };
    // The time as written on the clock, counted as if it were UTC: the length a meeting was written with survives
    // a clock change that moves its start.
    std::int64_t written { 0 };
};

// The .ics entries directly in ~/Downloads, ~/Desktop and ~/Documents, sorted by path, at most 12. An entry
// that cannot be read is left out; the rest of its folder is still listed.
std::vector<std::filesystem::path> find_ics_files();

// The meetings of the text in the order of their END:VEVENT lines. Never fails: what it cannot read it leaves out.
std::vector<IcsMeeting> parse_ics(std::string_view text);

// One DTSTART or DTEND value. parameters: the upper-cased parameter text joined with ";"; value: after the colon.
IcsTime parse_ics_time(std::string_view parameters, std::string_view value);
