#pragma once

#include <span>
#include <string_view>

// Files of resources/, compiled into the program. Unknown names give an empty span.
std::span<const unsigned char> resource_bytes(std::string_view name);

inline std::string_view resource_text(std::string_view name)
{
    auto bytes = resource_bytes(name);
    return { reinterpret_cast<const char*>(bytes.data()), bytes.size() };
}
