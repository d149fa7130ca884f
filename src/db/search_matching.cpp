#include "db/search_internal.h"

#include <algorithm>
#include <functional>

bool SearchCache::matches(const Row& row)
{
    while (app_matches.size() < apps.size())
        app_matches.push_back(apps[app_matches.size()].find(query) != std::string::npos);
    if (app_matches[row.app])
        return true;
    // Each different title is looked at once per text: most rows share theirs with many others.
    if (title_matches.size() <= row.title)
        title_matches.resize(titles.size(), unknown);
    if (title_matches[row.title] == unknown)
        title_matches[row.title] = titles.at(row.title).find(query) != std::string_view::npos ? found : not_found;
    return title_matches[row.title] == found;
}

void join_new_hits(SearchCache& cache, const std::vector<SearchKey>& joined)
{
    for (const SearchKey& key : joined) {
        const SearchCache::Row* row = cache.find(key);
        if (key < *cache.scanned_to || !row || !cache.matches(*row))
            continue;
        auto at = std::lower_bound(cache.hits.begin(), cache.hits.end(), key, std::greater<SearchKey> {});
        // A row written while the first batch was read may have been met there already.
        if (at == cache.hits.end() || *at != key)
            cache.hits.insert(at, key);
    }
}

void extend_hits(Store& store, SearchCache& cache, std::size_t limit)
{
    while (cache.hits.size() < limit) {
        std::size_t at = cache.scanned_to ? cache.after(*cache.scanned_to) : 0;
        for (; at < cache.size() && cache.hits.size() < limit; ++at) {
            const SearchCache::Row& row = cache.at(at);
            if (cache.matches(row))
                cache.hits.push_back(row.key);
            cache.scanned_to = row.key;
        }
        if (cache.hits.size() >= limit || !read_older(store, cache, limit))
            return;
    }
}
