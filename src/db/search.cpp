#include "db/search.h"

#include "base/unicode.h"
#include "db/chunk_ranges.h"
#include "db/edit_counter.h"
#include "db/kept_texts.h"
#include "db/search_internal.h"
#include "db/sql.h"
#include "db/store.h"
#include "db/store_state.h"

#include <memory>

// Matching and reading are in the other search files; this one returns the hits as the file holds them now.

std::vector<TimeChunk> search_chunks(Store& store, std::string_view query, std::size_t limit)
{
    // Blanks of any script count: a no-break space alone is no search either.
    if (trim_white_space(query).empty()) {
        // The search was cleared: forget the decrypted history.
        state_of(store).search_cache.reset();
        return {};
    }
    if (!state_of(store).search_cache)
        state_of(store).search_cache = std::make_shared<SearchCache>();
    SearchCache& cache = *state_of(store).search_cache;
    std::string lowered = lower_text(query);
    // Read before any row, so nothing read below is older than the count.
    if (std::optional<std::int64_t> edits = cache.edits; chunk_edits_since(store, edits)) {
        cache.forget_everything();
        cache.edits = edits;
    }

    for (int attempt = 0; attempt < 2; ++attempt) {
        auto joined = take_new_rows(store, cache);
        if (!joined) {
            cache.forget_everything();
            joined = take_new_rows(store, cache);
        }
        if (cache.query != lowered || !joined) {
            cache.query = lowered;
            cache.app_matches.clear();
            cache.title_matches.clear();
            cache.scanned_to.reset();
            cache.hits.clear();
        } else if (cache.scanned_to) {
            join_new_hits(cache, *joined);
        }
        extend_hits(store, cache, limit);

        std::vector<TimeChunk> found;
        bool stale = false;
        for (const SearchKey& key : cache.hits) {
            if (found.size() >= limit)
                break;
            const SearchCache::Row* row = cache.find(key);
            Statement& read = store.prepared(chunk_by_id_sql);
            read.bind(1, key.id);
            if (!row || !read.step() || read.column_int(1) != key.start
                || ciphertext_seal(read.column_text_view(3), read.column_text_view(4)) != row->seal) {
                read.reset();
                stale = true;
                break;
            }
            if (auto chunk = read_chunk_row(store, read))
                found.push_back(std::move(*chunk));
            read.reset();
        }
        if (!stale)
            return found;
        // A kept row no longer matches the file: read everything afresh, once.
        cache.forget_everything();
    }
    return {};
}
