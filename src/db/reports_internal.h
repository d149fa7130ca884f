#pragma once

#include "db/records.h"
#include "db/store.h"

#include <functional>

// Hands each report entry of [from, to) to visit, in chunk start order, without collecting them all.
void visit_report_entries(Store& store, std::int64_t from, std::int64_t to, const std::function<void(ReportEntry&&)>& visit);
