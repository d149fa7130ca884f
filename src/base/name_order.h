#pragma once

#include "base/unicode.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The one order of names in every sorted list (projects, tasks, privacy rules, calendars): by the
// UTF-8 bytes of the Unicode lower-cased names, unsigned, a prefix before the longer name. Names that
// are equal once lower-cased keep the order they came in. Names are shown as stored.

// True when a comes before b.
bool name_order_less(std::string_view a, std::string_view b);

// Stable sort of items by the name that name_of gives for each (a string or string_view).
template<typename Item, typename NameOf>
void sort_by_name_order(std::vector<Item>& items, NameOf name_of)
{
    // Lower-case each name once, not once per comparison.
    std::vector<std::string> keys;
    keys.reserve(items.size());
    for (const Item& item : items)
        keys.push_back(lower_text(name_of(item)));
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t { 0 });
    // std::string compares its bytes as unsigned char, and a prefix first.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (std::size_t index : order)
        sorted.push_back(std::move(items[index]));
    items = std::move(sorted);
}
