#pragma once

#include "db/records.h"
#include "db/store.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class Store;

// Seconds filed to each (project, task) within [start, end), largest first.
std::vector<FiledTimeRow> filed_time(Store& store, std::int64_t start, std::int64_t end);

// The given columns of the filed chunks (a project, kind "activity" or "manual") overlapping [?1, ?2), read as
// bounded_range_sql reads a range, through the filed chunks' own index; bound by bind_range.
std::string filed_range_sql(std::string_view columns);
// The rows of seconds per (project id, task id), named as filed_time names them: time of a project that no longer
// exists or reads as no name counts nowhere, and a task id that names no task reads as no task.
std::vector<FiledTimeRow> named_filed_time(
    Store& store, const std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t>& by_id);
