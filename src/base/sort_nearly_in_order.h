#pragma once

#include "base/page_memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

// Sorts by `before` rows that come nearly in order, as history rows read in id order do: time filed by hand and the
// later part of a split chunk take new ids for earlier times. The rows that stand in their place (before every row
// after them, or else after every row before them, whichever leaves fewer out) stay where they are; the few others
// are sorted and merged back in, which is far quicker than sorting millions of rows. Rows of equal rank may change
// places, as with std::sort. Works on a std::vector or a PageVector.
//
//     sort_nearly_in_order(rows, [](const Row& a, const Row& b) { return a.key > b.key; });   // newest first
template<typename Rows, typename Before>
void sort_nearly_in_order(Rows& rows, Before before)
{
    const std::size_t count = rows.size();
    if (std::is_sorted(rows.begin(), rows.end(), before))
        return;
    PageVector<std::uint8_t> in_place(count);
    // The first in order among the rows after this one, and the last among those before it.
    std::size_t kept_by_later = 0;
    for (std::size_t at = count, first_later = count; at-- > 0;) {
        in_place[at] = first_later == count || before(rows[at], rows[first_later]);
        kept_by_later += in_place[at];
        if (in_place[at])
            first_later = at;
    }
    std::size_t kept_by_earlier = 0;
    for (std::size_t at = 0, last_earlier = count; at < count; ++at) {
        if (last_earlier == count || before(rows[last_earlier], rows[at])) {
            ++kept_by_earlier;
            last_earlier = at;
        }
    }
    if (kept_by_earlier > kept_by_later) {
        for (std::size_t at = 0, last_earlier = count; at < count; ++at) {
            in_place[at] = last_earlier == count || before(rows[last_earlier], rows[at]);
            if (in_place[at])
                last_earlier = at;
        }
    }
    PageVector<typename Rows::value_type> others;
    std::size_t kept = 0;
    for (std::size_t at = 0; at < count; ++at) {
        if (in_place[at])
            rows[kept++] = rows[at];
        else
            others.push_back(rows[at]);
    }
    std::sort(others.begin(), others.end(), before);
    std::copy(others.begin(), others.end(), rows.begin() + static_cast<std::ptrdiff_t>(kept));
    std::inplace_merge(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(kept), rows.end(), before);
}
