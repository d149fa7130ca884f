#include "ics/ics.h"

#include "base/local_time.h"
#include "base/text.h"
#include "base/unicode.h"

#include <unicode/strenum.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace {

constexpr std::int64_t default_meeting_seconds = 3600;

// ---- Dates and times: fixed-width digits only ----

struct WallTime {
    int year { 0 };
    int month { 0 };
    int day { 0 };
    int hour { 0 };
    int minute { 0 };
    int second { 0 };
};

std::optional<int> read_digits(std::string_view text, std::size_t position, std::size_t count)
{
    int value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool is_leap_year(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int year, int month)
{
    static constexpr std::array<int, 12> lengths { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && is_leap_year(year) ? 29 : lengths[static_cast<std::size_t>(month - 1)];
}

// "YYYYMMDD", all of the text.
std::optional<WallTime> read_date(std::string_view text)
{
    if (text.size() != 8)
        return std::nullopt;
    auto year = read_digits(text, 0, 4);
    auto month = read_digits(text, 4, 2);
    auto day = read_digits(text, 6, 2);
    if (!year || !month || !day || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month))
        return std::nullopt;
    return WallTime { *year, *month, *day, 0, 0, 0 };
}

// "YYYYMMDDTHHMMSS", all of the text.
std::optional<WallTime> read_date_time(std::string_view text)
{
    if (text.size() != 15 || text[8] != 'T')
        return std::nullopt;
    auto date = read_date(text.substr(0, 8));
    auto hour = read_digits(text, 9, 2);
    auto minute = read_digits(text, 11, 2);
    auto second = read_digits(text, 13, 2);
    if (!date || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59)
        return std::nullopt;
    date->hour = *hour;
    date->minute = *minute;
    date->second = *second;
    return date;
}

std::int64_t utc_seconds(const WallTime& wall)
{
    return days_from_civil(wall.year, wall.month, wall.day) * 86400 + wall.hour * 3600 + wall.minute * 60 + wall.second;
}

// The instant at which the zone's clock shows this wall time, as iCalendar reads local times: one the clock
// skips is read with the offset in force before the change, so it moves forward by the length of the gap; one
// the clock shows twice is its first showing. Nothing only when the zone cannot say its offset.
std::optional<std::int64_t> wall_instant(const WallTime& wall, const OffsetAt& offset_at)
{
    const std::int64_t as_utc = utc_seconds(wall);
    const WallTimeInstants instants = wall_time_instants(as_utc, offset_at);
    if (!instants.known)
        return std::nullopt;
    if (instants.count > 0)
        return instants.earliest;
    // In a gap: the earliest candidate still lies before the change, so its offset is the one before it.
    auto before = offset_at(as_utc - instants.largest_offset);
    if (!before)
        return std::nullopt;
    return as_utc - *before;
}

std::optional<std::int64_t> local_instant(const WallTime& wall)
{
    return wall_instant(wall, machine_offset_at);
}

// ---- Time zones named by TZID ----

// Every zone name ICU knows, upper-cased (parameter texts arrive upper-cased), to the zone's ICU id: the
// IANA names and their aliases, and the Windows names through ICU's mapping to each one's main zone.
const std::unordered_map<std::string, std::string>& known_zone_names()
{
    static const std::unordered_map<std::string, std::string> names = [] {
        std::unordered_map<std::string, std::string> table;
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::StringEnumeration> ids(
            icu::TimeZone::createTimeZoneIDEnumeration(UCAL_ZONE_TYPE_ANY, nullptr, nullptr, status));
        if (U_FAILURE(status) || !ids)
            return table;
        std::unordered_map<std::string, std::string> windows;
        while (const icu::UnicodeString* id = ids->snext(status)) {
            if (U_FAILURE(status))
                break;
            std::string name;
            id->toUTF8String(name);
            table.emplace(upper_text(name), name);

            UErrorCode windows_status = U_ZERO_ERROR;
            icu::UnicodeString windows_id;
            icu::TimeZone::getWindowsID(*id, windows_id, windows_status);
            if (U_FAILURE(windows_status) || windows_id.isEmpty())
                continue;
            icu::UnicodeString main_id;
            icu::TimeZone::getIDForWindowsID(windows_id, nullptr, main_id, windows_status);
            if (U_FAILURE(windows_status) || main_id.isEmpty())
                continue;
            std::string windows_name;
            std::string main_name;
            windows_id.toUTF8String(windows_name);
            main_id.toUTF8String(main_name);
            windows.emplace(upper_text(windows_name), main_name);
        }
        // An IANA name wins over a Windows name spelled the same way.
        for (auto& [name, id] : windows)
            table.emplace(name, std::move(id));
        return table;
    }();
    return names;
}

// The zone of an ICU id, made once and shared: ICU zones are safe to read from several threads.
const icu::TimeZone* zone_with_id(const std::string& id)
{
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<icu::TimeZone>> zones;
    std::lock_guard lock(guard);
    auto& zone = zones[id];
    if (!zone)
        zone.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
    return zone.get();
}

// The zone a TZID value names (quoted or not, in any case), or none when ICU does not know it.
const icu::TimeZone* named_zone(std::string_view tzid)
{
    if (tzid.size() >= 2 && tzid.front() == '"' && tzid.back() == '"')
        tzid = tzid.substr(1, tzid.size() - 2);
    const auto& names = known_zone_names();
    auto found = names.find(upper_text(tzid));
    if (found == names.end())
        return nullptr;
    return zone_with_id(found->second);
}

OffsetAt zone_offset_at(const icu::TimeZone& zone)
{
    return [&zone](std::int64_t seconds) -> std::optional<std::int64_t> {
        UErrorCode status = U_ZERO_ERROR;
        std::int32_t raw = 0;
        std::int32_t daylight = 0;
        zone.getOffset(static_cast<UDate>(seconds) * 1000.0, false, raw, daylight, status);
        if (U_FAILURE(status))
            return std::nullopt;
        return (static_cast<std::int64_t>(raw) + daylight) / 1000;
    };
}

// ---- Parameters ----

// The ";"-separated parameters; a ";" inside a double-quoted value separates nothing.
std::vector<std::string_view> split_parameters(std::string_view parameters)
{
    std::vector<std::string_view> pieces;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (parameters[i] == '"')
            quoted = !quoted;
        else if (parameters[i] == ';' && !quoted) {
            pieces.push_back(parameters.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(parameters.substr(start));
    return pieces;
}

bool has_date_parameter(const std::vector<std::string_view>& parameters)
{
    return std::find(parameters.begin(), parameters.end(), "VALUE=DATE") != parameters.end();
}

// The value of the first TZID parameter, as written (quotes included).
std::optional<std::string_view> tzid_parameter(const std::vector<std::string_view>& parameters)
{
    for (std::string_view parameter : parameters) {
        if (parameter.starts_with("TZID="))
            return parameter.substr(5);
    }
    return std::nullopt;
}

// ---- Lines and properties ----

bool equals_ignoring_ascii_case(std::string_view text, std::string_view upper)
{
    if (text.size() != upper.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != upper[i])
            return false;
    }
    return true;
}

// The text upper-cased (fully, as Unicode) equals the upper-case ASCII word.
bool upper_equals(std::string_view text, std::string_view upper)
{
    // A character is at most 4 bytes and its upper case at least 1, so longer texts cannot match; this keeps
    // long non-ASCII lines from being upper-cased only to be compared with a keyword.
    if (text.size() > 4 * upper.size())
        return false;
    if (is_ascii(text))
        return equals_ignoring_ascii_case(text, upper);
    return upper_text(text) == upper;
}

enum class BlockLine {
    None,
    BeginEvent,
    EndEvent,
};

BlockLine block_line(std::string_view line)
{
    std::string_view trimmed = trim_white_space(line);
    if (upper_equals(trimmed, "BEGIN:VEVENT"))
        return BlockLine::BeginEvent;
    if (upper_equals(trimmed, "END:VEVENT"))
        return BlockLine::EndEvent;
    return BlockLine::None;
}

// A SUMMARY value with its escapes decoded; a line break becomes a blank, since a title is one line.
std::string decode_summary(std::string_view value)
{
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            char next = value[i + 1];
            if (next == 'n' || next == 'N') {
                out += ' ';
                ++i;
                continue;
            }
            if (next == ',' || next == ';' || next == '\\') {
                out += next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

struct EventState {
    bool in_event { false };
    std::string title;
    std::string uid;
    std::optional<IcsTime> start;
    std::optional<IcsTime> end;
    bool all_day { false };
    // Depth of the blocks (alarms and the like) open inside the event; their properties are not the event's.
    int nested { 0 };
};

void begin_event(EventState& state)
{
    state.in_event = true;
    state.title.clear();
    state.uid.clear();
    state.start.reset();
    state.end.reset();
    state.all_day = false;
    state.nested = 0;
}

void end_event(EventState& state, std::vector<IcsMeeting>& meetings)
{
    state.in_event = false;
    if (!state.start || state.all_day)
        return;
    const std::int64_t start = state.start->seconds;
    std::int64_t end = state.end ? state.end->seconds : start + default_meeting_seconds;
    // A start the clock skipped moved forward by the gap and may have passed its end: the meeting keeps the
    // length it was written with.
    if (end <= start && state.end && state.end->written > state.start->written)
        end = start + (state.end->written - state.start->written);
    if (end <= start)
        return;
    IcsMeeting meeting;
    meeting.title = state.title.empty() ? std::string("Meeting") : state.title;
    meeting.uid = state.uid.empty() ? format_text("{}-{}", start, end) : state.uid;
    meeting.start = start;
    meeting.end = end;
    meetings.push_back(std::move(meeting));
}

// Where the property's name and parameters end: the first colon outside a double-quoted parameter value
// (TZID="(UTC-03:00) Brasilia"). A quote never closed makes the first colon count.
std::size_t property_colon(std::string_view line)
{
    bool in_parameters = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == ':' && !quoted)
            return i;
        if (c == ';')
            in_parameters = true;
        else if (c == '"' && in_parameters)
            quoted = !quoted;
    }
    return line.find(':');
}

void read_property(EventState& state, std::string_view line)
{
    std::size_t colon = property_colon(line);
    if (colon == std::string_view::npos)
        return;
    std::string_view head = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    std::size_t semicolon = head.find(';');
    std::string_view name = head.substr(0, semicolon);
    auto parameters
        = [&] { return semicolon == std::string_view::npos ? std::string() : upper_text(head.substr(semicolon + 1)); };

    if (upper_equals(name, "BEGIN")) {
        ++state.nested;
        return;
    }
    if (upper_equals(name, "END")) {
        if (state.nested > 0)
            --state.nested;
        return;
    }
    if (state.nested > 0)
        return;

    if (upper_equals(name, "SUMMARY")) {
        state.title = std::string(trim_white_space(decode_summary(value)));
    } else if (upper_equals(name, "UID")) {
        state.uid = std::string(trim_white_space(value));
    } else if (upper_equals(name, "DTSTART")) {
        IcsTime time = parse_ics_time(parameters(), value);
        if (time.kind == IcsTimeKind::Invalid)
            return;
        state.start = time;
        state.all_day = time.kind == IcsTimeKind::DateOnly;
    } else if (upper_equals(name, "DTEND")) {
        IcsTime time = parse_ics_time(parameters(), value);
        if (time.kind == IcsTimeKind::Invalid)
            return;
        state.end = time;
        if (time.kind == IcsTimeKind::DateOnly)
            state.all_day = true;
    }
}

void walk_line(EventState& state, std::string_view line, std::vector<IcsMeeting>& meetings)
{
    switch (block_line(line)) {
    case BlockLine::BeginEvent:
        begin_event(state);
        return;
    case BlockLine::EndEvent:
        end_event(state, meetings);
        return;
    case BlockLine::None:
        break;
    }
    if (state.in_event)
        read_property(state, line);
}

}

IcsTime parse_ics_time(std::string_view parameters, std::string_view value)
{
    const std::string_view trimmed = trim_white_space(value);
    const IcsTime invalid {};
    const std::vector<std::string_view> pieces = split_parameters(parameters);

    if (has_date_parameter(pieces) || (trimmed.size() == 8 && trimmed.find('T') == std::string_view::npos)) {
        auto date = read_date(trimmed);
        if (!date)
            return invalid;
        auto midnight = local_instant(*date);
        if (!midnight)
            return invalid;
        return { *midnight, IcsTimeKind::DateOnly, utc_seconds(*date) };
    }
    if (!trimmed.empty() && trimmed.back() == 'Z') {
        auto wall = read_date_time(trimmed.substr(0, trimmed.size() - 1));
        if (!wall)
            return invalid;
        return { utc_seconds(*wall), IcsTimeKind::DateTime, utc_seconds(*wall) };
    }
    auto wall = read_date_time(trimmed);
    if (!wall)
        return invalid;
    // A zone ICU knows is applied; any other TZID leaves the time on the machine's own clock.
    const icu::TimeZone* zone = nullptr;
    if (auto tzid = tzid_parameter(pieces))
        zone = named_zone(*tzid);
    auto instant = zone ? wall_instant(*wall, zone_offset_at(*zone)) : local_instant(*wall);
    if (!instant)
        return invalid;
    return { *instant, IcsTimeKind::DateTime, utc_seconds(*wall) };
}

std::vector<IcsMeeting> parse_ics(std::string_view text)
{
    std::vector<IcsMeeting> meetings;
    EventState state;
    std::string line;
    bool have_line = false;

    std::size_t position = 0;
    while (true) {
        std::size_t feed = text.find('\n', position);
        std::string_view piece = text.substr(position, feed == std::string_view::npos ? std::string_view::npos : feed - position);
        while (!piece.empty() && piece.back() == '\r')
            piece.remove_suffix(1);

        if (have_line && !piece.empty() && (piece.front() == ' ' || piece.front() == '\t')) {
            line.append(piece.substr(1));
        } else {
            if (have_line)
                walk_line(state, line, meetings);
            line.assign(piece);
            have_line = true;
        }

        if (feed == std::string_view::npos)
            break;
        position = feed + 1;
    }
    if (have_line)
        walk_line(state, line, meetings);
    return meetings;
}
