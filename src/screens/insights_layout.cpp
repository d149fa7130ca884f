/*
 * Turns Insights figures into texts, bar lengths and vertical spacing without ImGui.
 * insights_spacing shrinks the default layout in a fixed order until it fits the given height.
 */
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
    // largest is raised to 1 so an empty day never divides by zero; the bar's span never falls
    // below 40 px.
    const float ratio = static_cast<float>(seconds) / static_cast<float>(std::max<std::int64_t>(largest, 1));
    return ratio * std::max(width - 210.0f, 40.0f);
}

InsightsSpacing insights_spacing(float space, int app_rows)
{
    InsightsSpacing spacing;
    const float rows = static_cast<float>(std::max(app_rows, 0));
    // Example: space 200 and 5 rows gives over = 22 + 24 + 5 × 38 - 200 = 36; the first step takes
    // all 36 from the rows' 190 (it may take up to 40), so the pitch becomes 30.8 and the gaps
    // stay at their defaults.
    float over = spacing.gap_before_apps + spacing.gap_before_projects + rows * spacing.app_row_pitch - space;
    auto take = [&over](float& value, float least) {
        const float taken = std::clamp(over, 0.0f, value - least);
        value -= taken;
        over -= taken;
    };
    if (rows > 0) {
        float pitch_total = rows * spacing.app_row_pitch;
        take(pitch_total, rows * 30);
        spacing.app_row_pitch = pitch_total / rows;
    }
    take(spacing.gap_before_apps, 8);
    take(spacing.gap_before_projects, 8);
    if (rows > 0) {
        float pitch_total = rows * spacing.app_row_pitch;
        take(pitch_total, rows * 18);
        spacing.app_row_pitch = pitch_total / rows;
    }
    return spacing;
}
