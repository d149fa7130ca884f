#pragma once

#include "db/records.h"
#include "db/store.h"

#include <cstdint>
#include <vector>

class Store;

// Seconds filed to each (project, task) within [start, end), largest first.
std::vector<FiledTimeRow> filed_time(Store& store, std::int64_t start, std::int64_t end);
