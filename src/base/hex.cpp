#include "base/hex.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Sixteen characters' digit values, and a mask with a bit set for each character that is a hex digit.
int digit_values16(__m128i chars, __m128i& values)
{
    const __m128i digit
        = _mm_and_si128(_mm_cmpgt_epi8(chars, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(chars, _mm_set1_epi8('9' + 1)));
    // Only 'A' to 'F' and 'a' to 'f' land in 'a' to 'f' with the case bit set.
    const __m128i folded = _mm_or_si128(chars, _mm_set1_epi8(0x20));
    const __m128i letter
        = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(folded, _mm_set1_epi8('f' + 1)));
    values = _mm_add_epi8(_mm_and_si128(chars, _mm_set1_epi8(0x0f)), _mm_and_si128(letter, _mm_set1_epi8(9)));
    return _mm_movemask_epi8(_mm_or_si128(digit, letter));
}

// The sixteen bytes of 32 characters at once; false, writing nothing, unless every character is a hex digit.
bool decode32(const char* text, char* out)
{
    __m128i first;
    __m128i second;
    if ((digit_values16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), first)
            & digit_values16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16)), second))
        != 0xffff)
        return false;
    // Each 16-bit lane holds a pair: the high digit in its low byte.
    const __m128i low_byte = _mm_set1_epi16(0x00ff);
    const __m128i first_bytes = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(first, low_byte), 4), _mm_srli_epi16(first, 8));
    const __m128i second_bytes = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(second, low_byte), 4), _mm_srli_epi16(second, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(first_bytes, second_bytes));
    return true;
}
#endif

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
    std::size_t at = 0;
#if defined(__SSE2__)
    // Stored texts are all digits: 32 at a time until a block holds anything else, then pair by pair.
    for (; at + 32 <= text.size() && decode32(text.data() + at, out.data() + count); at += 32)
        count += 16;
#endif
    for (; at + 1 < text.size(); at += 2) {
        const int high = digit_values[static_cast<unsigned char>(text[at])];
        const int low = digit_values[static_cast<unsigned char>(text[at + 1])];
        // Written either way and kept only when both are digits: no branch to mispredict. count stays below
        // at / 2 + 1, within the text's half.
        out[count] = static_cast<char>(high * 16 + low);
        count += static_cast<std::size_t>((high | low) >= 0);
    }
    out.resize(count);
}
