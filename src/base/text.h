#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// The one way texts with "{}" holes are filled. Outside text goes in as an argument, never as the pattern.
namespace text_detail {
inline void append_value(std::string& out, std::string_view value)
{
    out += value;
}
inline void append_value(std::string& out, const std::string& value)
{
    out += value;
}
inline void append_value(std::string& out, const char* value)
{
    out += value;
}
inline void append_value(std::string& out, char value)
{
    out += value;
}
template<typename T>
requires std::is_integral_v<T>
void append_value(std::string& out, T value)
{
    out += std::to_string(value);
}
}

// Replaces each "{}" of the pattern, left to right, with the next argument; surplus holes stay as "{}".
template<typename... Args>
std::string format_text(std::string_view pattern, const Args&... args)
{
    std::string out;
    out.reserve(pattern.size() + 16 * sizeof...(Args));
    std::size_t position = 0;
    auto next = [&](const auto& value) {
        std::size_t hole = pattern.find("{}", position);
        if (hole == std::string_view::npos)
            return;
        out.append(pattern, position, hole - position);
        text_detail::append_value(out, value);
        position = hole + 2;
    };
    (next(args), ...);
    out.append(pattern.substr(position));
    return out;
}
