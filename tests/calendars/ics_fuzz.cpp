// libFuzzer entry: any bytes given to the iCalendar reader must neither crash nor hang it.
#include "ics/ics.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const IcsMeeting& meeting : parse_ics(text)) {
        if (meeting.end <= meeting.start || meeting.title.empty() || meeting.uid.empty())
            __builtin_trap();
    }
    // The time reader alone, with the first line as parameters and the rest as value.
    std::size_t split = text.find('\n');
    if (split != std::string_view::npos)
        parse_ics_time(text.substr(0, split), text.substr(split + 1));
    return 0;
}
