#pragma once

#include "db/store.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

class Store;

// The text `quillmark --check` prints: desktop, whether windows can be seen, whether a recorder runs (or
// why none can) and the pause, today's recorded time with its top apps, and the data folder. Only reads.
std::string status_report(Store& store, const std::filesystem::path& folder, std::int64_t now);

// A name fit for a terminal: control characters (C0, DEL, C1) and direction controls become U+FFFD, so a
// recorded app name cannot move the cursor, send escape sequences or reverse the rest of the line.
std::string printable_text(std::string_view text);
// The text padded with blanks to the width, counted in Unicode characters; a longer text stays whole.
std::string pad_to_width(std::string_view text, std::size_t width);
