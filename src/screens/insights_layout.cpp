#include "screens/insights_layout.h"

#include "base/text.h"
#include "db/records.h"
#include "screens/timeline_layout.h"

#include <algorithm>

std::string deepest_stretch_text(const TimeChunk& chunk)
{
    if (chunk.title.empty())
        return format_text("Deepest stretch: {}", chunk.app);
    return format_text("Deepest stretch: {}  \u00b7  {}", chunk.app, first_characters(chunk.title, 60));
}

float insight_bar_length(std::int64_t seconds, std::int64_t largest, float width)
{
    const float ratio = static_cast<float>(seconds) / static_cast<float>(std::max<std::int64_t>(largest, 1));
    return ratio * std::max(width - 210.0f, 40.0f);
}
