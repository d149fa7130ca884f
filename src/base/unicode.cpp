#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/unistr.h>

namespace {

bool is_ascii_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length of the white-space character that starts at the front, or 0.
std::size_t space_at_front(std::string_view text)
{
    if (text.empty())
        return 0;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (is_ascii_space(byte(0)))
        return 1;
    if (text.size() >= 2 && byte(0) == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0))
        return 2;
    if (text.size() >= 3) {
        unsigned char a = byte(0), b = byte(1), c = byte(2);
        if (a == 0xE1 && b == 0x9A && c == 0x80)
            return 3;
        if (a == 0xE2 && b == 0x80 && ((c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF))
            return 3;
        if (a == 0xE2 && b == 0x81 && c == 0x9F)
            return 3;
        if (a == 0xE3 && b == 0x80 && c == 0x80)
            return 3;
    }
    return 0;
}

// Length of the white-space character that ends the text, or 0.
std::size_t space_at_back(std::string_view text)
{
    for (std::size_t length : { 1u, 2u, 3u }) {
        if (text.size() < length)
            break;
        if (space_at_front(text.substr(text.size() - length)) == length)
            return length;
    }
    return 0;
}

}

std::string_view trim_white_space(std::string_view text)
{
    while (std::size_t length = space_at_front(text))
        text.remove_prefix(length);
    while (std::size_t length = space_at_back(text))
        text.remove_suffix(length);
    return text;
}

bool is_ascii(std::string_view text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

bool is_valid_utf8(std::string_view bytes)
{
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char c = at(i);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            if (c == 0xED)
                high = 0x9F;   // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (i + length > n)
            return false;
        if (at(i + 1) < low || at(i + 1) > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if (at(i + k) < 0x80 || at(i + k) > 0xBF)
                return false;
        i += length;
    }
    return true;
}

std::string upper_text(std::string_view text)
{
    // ICU counts in 32-bit lengths; texts beyond that only get their ASCII letters upper-cased.
    if (is_ascii(text) || text.size() > 0x7fffffffu) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    wide.toUpper(icu::Locale::getRoot());
    std::string out;
    wide.toUTF8String(out);
    return out;
}
