#pragma once

#include "db/records.h"

#include <cstdint>
#include <string>

// The Insights page's texts and bar lengths, without ImGui.

// "Deepest stretch: {}" with the app alone when the title is empty, else the app, "  ·  " and the first 60
// characters of the title.
std::string deepest_stretch_text(const TimeChunk& chunk);
// An app's bar: (seconds / largest) in single precision times max(width - 210, 40).
float insight_bar_length(std::int64_t seconds, std::int64_t largest, float width);
