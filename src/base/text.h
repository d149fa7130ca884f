#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

// The one way texts with "{}" holes are filled. Outside text goes in as an argument, never as the pattern.
namespace text_detail {
inline void append_value(std::string& out, std::string_view value) { out += value; }
inline void append_value(std::string& out, const std::string& value) { out += value; }
inline void append_value(std::string& out, const char* value) { out += value; }
inline void append_value(std::string& out, char value) { out += value; }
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

// The text without Unicode White_Space at either end (ASCII blanks and line breaks, no-break and ideographic
// spaces, ...). Bytes that are not valid UTF-8 count as text and are kept.
inline std::string_view trim_white_space(std::string_view text)
{
    auto is_white_space = [](char32_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
            || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
            || c == 0x3000;
    };
    // Decodes the well-formed sequence at position (at most three bytes, enough for every blank); 0 when none.
    auto decode = [&](std::size_t position, std::size_t& length) -> char32_t {
        auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
        auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
        unsigned char lead = byte(position);
        if (lead < 0x80) {
            length = 1;
            return lead;
        }
        if ((lead & 0xE0) == 0xC0 && lead >= 0xC2 && continuation(position + 1)) {
            length = 2;
            return (char32_t(lead & 0x1F) << 6) | (byte(position + 1) & 0x3F);
        }
        if ((lead & 0xF0) == 0xE0 && continuation(position + 1) && continuation(position + 2)) {
            char32_t c = (char32_t(lead & 0x0F) << 12) | (char32_t(byte(position + 1) & 0x3F) << 6)
                | (byte(position + 2) & 0x3F);
            if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
                length = 3;
                return c;
            }
        }
        length = 1;
        return 0;
    };
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t position = 0; position < text.size();) {
        std::size_t length = 1;
        char32_t c = decode(position, length);
        if (!is_white_space(c)) {
            if (begin == text.size())
                begin = position;
            end = position + length;
        }
        position += length;
    }
    if (begin >= end)
        return {};
    return text.substr(begin, end - begin);
}
