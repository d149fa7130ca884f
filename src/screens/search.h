#pragma once

#include "widgets/widgets.h"

#include <string>

// The row of the search panel: the search field, "Clear" while it holds text, and the status line at the right end.
void search_bar(std::string& search_text, const std::string& status);
// The painted field; true when the text changed.
bool search_field(std::string& search_text, const char* hint);
void search_bar_status(const std::string& status);
// The background of the field: bg mixed toward text by 0.06 (dark) or 0.05 (light).
Color search_field_fill(const Palette& palette);
// Width of the field for the available width: clamp(available - 90, 180, 380).
float search_field_width(float available);
