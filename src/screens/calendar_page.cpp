#include "screens/calendar.h"
#include "screens/pages.h"

#include "base/text.h"
#include "base/unicode.h"
#include "db/meetings.h"
#include "db/store.h"
#include "eds/calendar_refresh.h"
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
        if (store_meeting(store, meeting.start, meeting.end, meeting.title, meeting.uid))
            ++added;
    return format_text("{} meetings imported ({} already there).", added, meetings.size() - added);
}

std::vector<std::string> read_cal_sources(Store& store)
{
    return split_cal_sources(store.setting_or("cal_sources", ""));
}

void calendar_page(AppState&)
{
}
