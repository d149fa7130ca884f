#include "base/hex.h"

#include <array>

namespace {

constexpr bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}

}

void hex_encode(std::string_view bytes, std::string& out)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    for (unsigned char byte : bytes) {
        out[at++] = digits[byte >> 4];
        out[at++] = digits[byte & 0x0f];
    }
}

std::optional<unsigned char> next_hex_byte(std::string_view text, std::size_t& position)
{
    while (position + 1 < text.size()) {
        char high = text[position];
        char low = text[position + 1];
        position += 2;
        if (is_hex_digit(high) && is_hex_digit(low))
            return static_cast<unsigned char>(hex_value(high) * 16 + hex_value(low));
    }
    position = text.size();
    return std::nullopt;
}

std::string hex_decode(std::string_view text)
{
    std::string bytes;
    hex_decode(text, bytes);
    return bytes;
}

void hex_decode(std::string_view text, std::string& out)
{
    // The same pairs as next_hex_byte reads, through a table: every listed row decodes two texts.
    static constexpr auto digit_values = [] {
        std::array<signed char, 256> values {};
        values.fill(-1);
        for (int c = 0; c < 256; ++c)
            if (is_hex_digit(static_cast<char>(c)))
                values[static_cast<std::size_t>(c)] = static_cast<signed char>(hex_value(static_cast<char>(c)));
        return values;
    }();
    out.resize(text.size() / 2);
    std::size_t count = 0;
    for (std::size_t at = 0; at + 1 < text.size(); at += 2) {
        const int high = digit_values[static_cast<unsigned char>(text[at])];
        const int low = digit_values[static_cast<unsigned char>(text[at + 1])];
        // Written either way and kept only when both are digits: no branch to mispredict. count stays below
        // at / 2 + 1, within the text's half.
        out[count] = static_cast<char>(high * 16 + low);
        count += static_cast<std::size_t>((high | low) >= 0);
    }
    out.resize(count);
}
