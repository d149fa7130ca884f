#include "screens/calendar.h"
#include "screens/pages.h"

#include "base/text.h"
#include "base/unicode.h"
#include "ics/ics.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

constexpr std::uintmax_t largest_calendar_file = 20u * 1024 * 1024;

}

std::string import_ics_file(Store& store, std::string_view path)
{
    std::string shown = sanitize_utf8(path);
    std::error_code error;
    std::filesystem::path file { std::string(path) };
    if (!std::filesystem::is_regular_file(file, error) || std::filesystem::file_size(file, error) > largest_calendar_file
        || error)
        return format_text("Could not read {}", shown);
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (!in.good() && !in.eof())
        return format_text("Could not read {}", shown);
    std::string text = content.str();
    if (!is_valid_utf8(text))
        return format_text("Could not read {}", shown);
    std::vector<IcsMeeting> meetings = parse_ics(text);
    if (meetings.empty())
        return "No meetings with a start and end time in that file.";
    std::size_t added = 0;
    for (const IcsMeeting& meeting : meetings)
        if (store.store_meeting(meeting.start, meeting.end, meeting.title, meeting.uid))
            ++added;
    return format_text("{} meetings imported ({} already there).", added, meetings.size() - added);
}

bool split_trim(std::string_view text, std::size_t& position, std::string_view& piece)
{
    while (position <= text.size()) {
        std::size_t comma = text.find(',', position);
        std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        std::string_view candidate = trim_white_space(text.substr(position, end - position));
        position = end + 1;
        if (!candidate.empty()) {
            piece = candidate;
            return true;
        }
    }
    return false;
}

std::vector<std::string> read_cal_sources(Store& store)
{
    std::string setting = store.setting_or("cal_sources", "");
    std::vector<std::string> sources;
    std::size_t position = 0;
    std::string_view piece;
    while (split_trim(setting, position, piece))
        sources.emplace_back(piece);
    return sources;
}

void calendar_page(AppState&)
{
}
