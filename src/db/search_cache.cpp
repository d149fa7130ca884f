#include "db/search_internal.h"

#include "base/unicode.h"
#include "db/store.h"

#include <algorithm>
#include <utility>

void SearchCache::forget_everything()
{
    const std::optional<std::int64_t> counted = edits;
    *this = SearchCache {};
    edits = counted;
}

std::size_t SearchCache::after(const Key& key) const
{
    const auto older = [](const Key& k, const Row& row) { return k > row.key; };
    const auto in_rows = std::upper_bound(rows.begin(), rows.end(), key, older);
    if (in_rows != rows.end())
        return static_cast<std::size_t>(in_rows - rows.begin());
    return rows.size() + static_cast<std::size_t>(std::upper_bound(rest.begin(), rest.end(), key, older) - rest.begin());
}

const SearchCache::Row* SearchCache::find(const Key& key) const
{
    const auto newer = [](const Row& row, const Key& k) { return row.key > k; };
    if (!rows.empty() && key >= rows.back().key) {
        auto at = std::lower_bound(rows.begin(), rows.end(), key, newer);
        return at != rows.end() && at->key == key ? &*at : nullptr;
    }
    auto at = std::lower_bound(rest.begin(), rest.end(), key, newer);
    return at != rest.end() && at->key == key ? &*at : nullptr;
}

void SearchCache::put(Row row)
{
    const auto newer = [](const Row& r, const Key& k) { return r.key > k; };
    if (rows.empty() ? rest.empty() || row.key > rest.front().key : row.key > rows.front().key) {
        rows.push_front(row);
        return;
    }
    const auto place = [&](auto& part) {
        auto at = std::lower_bound(part.begin(), part.end(), row.key, newer);
        if (at != part.end() && at->key == row.key)
            *at = row;
        else
            part.insert(at, row);
    };
    // Among the newest rows, or in its place further back.
    if (!rows.empty() && row.key >= rows.back().key)
        place(rows);
    else
        place(rest);
}

std::uint32_t SearchCache::app_number(std::string&& app)
{
    auto found = app_index.find(app);
    if (found == app_index.end()) {
        found = app_index.emplace(std::move(app), static_cast<std::uint32_t>(apps.size())).first;
        apps.push_back(lower_text(found->first));
    }
    return found->second;
}

SearchCache::Row SearchCache::decrypt(
    Store& store, const Key& key, std::uint64_t seal, std::string_view sealed_app, std::string_view sealed_title)
{
    return { key, seal, app_number(store.decrypt_field(sealed_app)), titles.add(lower_text(store.decrypt_field(sealed_title))) };
}
