#pragma once

#include "db/store.h"

#include <functional>

// Which texts of a report entry are decrypted: decrypting costs, and most groupings need none.
enum class EntryTexts { None, App, AppAndTitle };

// Hands each report entry of [from, to) to visit, in chunk start order, with only the chosen texts.
void visit_report_entries(Store& store, std::int64_t from, std::int64_t to, EntryTexts texts,
    const std::function<void(ReportEntry&&)>& visit);
