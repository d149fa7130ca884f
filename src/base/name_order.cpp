/*
 * Orders names by comparing their lower-cased texts as plain strings.
 */
#include "base/name_order.h"

#include "base/unicode.h"

bool name_order_less(std::string_view a, std::string_view b)
{
    return lower_text(a) < lower_text(b);
}
