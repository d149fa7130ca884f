#pragma once

#include "db/records.h"

#include <algorithm>
#include <cstdint>
#include <string>

// The Insights page's texts and bar lengths, without ImGui.

// "Deepest stretch: {}" with the app alone when the title is empty, else the app, "  ·  " and the first 60
// characters of the title.
std::string deepest_stretch_text(const TimeChunk& chunk);
// An app's bar: (seconds / largest) in single precision times max(width - 210, 40).
float insight_bar_length(std::int64_t seconds, std::int64_t largest, float width);

// The vertical rhythm of the day's app bars and the two section gaps around them. With room to spare the bars are
// 30 px rows 38 px apart under a gap of 22 and over a gap of 24; when those would run under the footer, the rows
// close up to 30 apart, then the gaps shrink to 8, then the rows to 18 apart, so the project list below stays on
// the page of the smallest window.
struct InsightsSpacing {
    float gap_before_apps { 22 };
    float app_row_pitch { 38 }; // from one bar's row to the next
    float gap_before_projects { 24 };
    float app_row_height() const { return std::min(app_row_pitch, 30.0f); }
};
// space: the height left for the two gaps and the app rows together.
InsightsSpacing insights_spacing(float space, int app_rows);
