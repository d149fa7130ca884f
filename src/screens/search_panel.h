#pragma once

#include "db/records.h"
#include "db/store.h"
#include "state/search_job.h"
#include "widgets/widgets.h"

#include <string>
#include <string_view>
#include <vector>

// The row of the search panel: the search field, "Clear" while it holds text, and the status line at the right end.
void search_bar(std::string& search_text, const std::string& status);
// The painted field; true when the text changed.
bool search_field(std::string& search_text, const char* hint);
void search_bar_status(const std::string& status);
// The Timeline page's place while the search text is not blank: the newest 200 matching stretches, found on the
// search's own thread; until its first search of this text has finished, only the line that says it is searching.
void search_results_page(SearchJob& search, const std::string& search_text);
void search_results(const std::vector<TimeChunk>& hits);
void search_hit_row(const TimeChunk& hit);
void search_no_match();
// "{} results for "{}"" with the text trimmed of blanks.
std::string search_heading(std::size_t count, std::string_view search_text);
// The text trimmed of blanks at both ends is not empty.
bool search_is_active(std::string_view search_text);

// The background of the field: bg mixed toward text by 0.06 (dark) or 0.05 (light).
Color search_field_fill(const Palette& palette);
// Width of the field for the available width: clamp(available - 90, 180, 380).
float search_field_width(float available);
