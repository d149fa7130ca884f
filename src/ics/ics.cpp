#include "ics/ics.h"

#include "base/text.h"
#include "base/unicode.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t default_meeting_seconds = 3600;
constexpr std::size_t most_files = 12;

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

// Days since 1970-01-01 in the proleptic Gregorian calendar (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t year, int month, int day)
{
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

std::int64_t utc_seconds(const WallTime& wall)
{
    return days_from_civil(wall.year, wall.month, wall.day) * 86400 + wall.hour * 3600 + wall.minute * 60 + wall.second;
}

std::optional<long> offset_at(std::int64_t seconds)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts {};
    if (!localtime_r(&t, &parts))
        return std::nullopt;
    return parts.tm_gmtoff;
}

bool shows_wall_time(std::int64_t seconds, const WallTime& wall)
{
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts {};
    if (!localtime_r(&t, &parts))
        return false;
    return parts.tm_year + 1900 == wall.year && parts.tm_mon + 1 == wall.month && parts.tm_mday == wall.day
        && parts.tm_hour == wall.hour && parts.tm_min == wall.minute && parts.tm_sec == wall.second;
}

// The one instant at which the local clock shows this wall time; none when the clock skips it or shows it twice.
std::optional<std::int64_t> unique_local_instant(const WallTime& wall)
{
    const std::int64_t as_utc = utc_seconds(wall);
    // Every offset in force within a day of the wall time; a clock change always lies inside that window.
    std::array<long, 3> offsets {};
    std::size_t offset_count = 0;
    for (std::int64_t probe : { as_utc - 86400, as_utc, as_utc + 86400 }) {
        auto offset = offset_at(probe);
        if (!offset)
            return std::nullopt;
        if (std::find(offsets.begin(), offsets.begin() + offset_count, *offset) == offsets.begin() + offset_count)
            offsets[offset_count++] = *offset;
    }
    std::optional<std::int64_t> found;
    for (std::size_t i = 0; i < offset_count; ++i) {
        std::int64_t candidate = as_utc - offsets[i];
        if (!shows_wall_time(candidate, wall))
            continue;
        if (found && *found != candidate)
            return std::nullopt;
        found = candidate;
    }
    return found;
}

bool has_date_parameter(std::string_view parameters)
{
    while (true) {
        std::size_t semicolon = parameters.find(';');
        if (parameters.substr(0, semicolon) == "VALUE=DATE")
            return true;
        if (semicolon == std::string_view::npos)
            return false;
        parameters.remove_prefix(semicolon + 1);
    }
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
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    bool all_day { false };
};

void begin_event(EventState& state)
{
    state.in_event = true;
    state.title.clear();
    state.uid.clear();
    state.start.reset();
    state.end.reset();
    state.all_day = false;
}

void end_event(EventState& state, std::vector<IcsMeeting>& meetings)
{
    state.in_event = false;
    if (!state.start || state.all_day)
        return;
    const std::int64_t start = *state.start;
    const std::int64_t end = state.end ? *state.end : start + default_meeting_seconds;
    if (end <= start)
        return;
    IcsMeeting meeting;
    meeting.title = state.title.empty() ? std::string("Meeting") : state.title;
    meeting.uid = state.uid.empty() ? format_text("{}-{}", start, end) : state.uid;
    meeting.start = start;
    meeting.end = end;
    meetings.push_back(std::move(meeting));
}

void read_property(EventState& state, std::string_view line)
{
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    std::string_view head = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    std::size_t semicolon = head.find(';');
    std::string_view name = head.substr(0, semicolon);
    auto parameters = [&] {
        return semicolon == std::string_view::npos ? std::string() : upper_text(head.substr(semicolon + 1));
    };

    if (upper_equals(name, "SUMMARY")) {
        state.title = std::string(trim_white_space(decode_summary(value)));
    } else if (upper_equals(name, "UID")) {
        state.uid = std::string(trim_white_space(value));
    } else if (upper_equals(name, "DTSTART")) {
        IcsTime time = parse_ics_time(parameters(), value);
        if (time.kind == IcsTimeKind::Invalid)
            return;
        state.start = time.seconds;
        state.all_day = time.kind == IcsTimeKind::DateOnly;
    } else if (upper_equals(name, "DTEND")) {
        IcsTime time = parse_ics_time(parameters(), value);
        if (time.kind == IcsTimeKind::Invalid)
            return;
        state.end = time.seconds;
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

// ---- Files ----

bool has_ics_extension(const fs::path& path)
{
    const std::string name = path.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string_view extension = std::string_view(name).substr(dot + 1);
    return equals_ignoring_ascii_case(extension, "ICS");
}

std::optional<std::string> environment_text(const char* name)
{
    const char* value = std::getenv(name);
    if (!value || !is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

}

IcsTime parse_ics_time(std::string_view parameters, std::string_view value)
{
    const std::string_view trimmed = trim_white_space(value);
    const IcsTime invalid {};

    if (has_date_parameter(parameters) || (trimmed.size() == 8 && trimmed.find('T') == std::string_view::npos)) {
        auto date = read_date(trimmed);
        if (!date)
            return invalid;
        auto midnight = unique_local_instant(*date);
        if (!midnight)
            return invalid;
        return { *midnight, IcsTimeKind::DateOnly };
    }
    if (!trimmed.empty() && trimmed.back() == 'Z') {
        auto wall = read_date_time(trimmed.substr(0, trimmed.size() - 1));
        if (!wall)
            return invalid;
        return { utc_seconds(*wall), IcsTimeKind::DateTime };
    }
    auto wall = read_date_time(trimmed);
    if (!wall)
        return invalid;
    auto instant = unique_local_instant(*wall);
    if (!instant)
        return invalid;
    return { *instant, IcsTimeKind::DateTime };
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

std::vector<fs::path> find_ics_files()
{
    std::optional<std::string> home = environment_text("HOME");
    if (!home)
        home = environment_text("USERPROFILE");
    if (!home)
        return {};

    std::vector<fs::path> found;
    for (const char* folder : { "Downloads", "Desktop", "Documents" }) {
        std::error_code error;
        fs::directory_iterator entries(fs::path(*home) / folder, error);
        if (error)
            continue;
        for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
            if (error)
                break;
            if (has_ics_extension(entries->path()))
                found.push_back(entries->path());
        }
    }
    std::sort(found.begin(), found.end());
    if (found.size() > most_files)
        found.resize(most_files);
    return found;
}
