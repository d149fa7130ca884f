#pragma once

#include "db/records.h"
#include "db/store.h"

#include <cstddef>
#include <string_view>
#include <vector>

class Store;

// Captured and hand-added chunks whose title (or else app) contains the text ignoring case, newest
// first, at most limit. A blank text gives nothing and forgets what earlier searches kept.
std::vector<TimeChunk> search_chunks(Store& store, std::string_view query, std::size_t limit);
