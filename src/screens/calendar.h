#pragma once

#include "db/store.h"

#include <string>
#include <string_view>
#include <vector>

// Reads an iCalendar file, stores its meetings and returns the text for the status line. Only a regular file
// of at most 20 MB is read.
std::string import_ics_file(Store& store, std::string_view path);

// The followed desktop calendars: the setting "cal_sources" split at ",", each piece trimmed, empty ones dropped.
std::vector<std::string> read_cal_sources(Store& store);
