#include "base/unicode.h"

#include <cstdint>
#include <cstring>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/ucasemap.h>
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
    // Eight bytes at a time: every decrypted title passes here.
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, 8);
        if (word & 0x8080808080808080ull)
            return false;
    }
    for (; at < text.size(); ++at)
        if (static_cast<unsigned char>(text[at]) >= 0x80)
            return false;
    return true;
}

namespace {

// The sequence that starts at i: the position after it, and whether it is well-formed UTF-8. An ill-formed
// one ends before the first byte that cannot continue it (its maximal invalid subsequence).
std::size_t utf8_sequence_end(std::string_view bytes, std::size_t i, bool& well_formed)
{
    const std::size_t n = bytes.size();
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
    const unsigned char lead = byte(i);
    well_formed = true;
    if (lead < 0x80)
        return i + 1;
    std::size_t need = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        well_formed = false;
        return i + 1;
    }
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need; ++k, ++j) {
        // Only the first continuation byte has a narrower range than 80..BF.
        unsigned char least = k == 0 ? low : 0x80;
        unsigned char most = k == 0 ? high : 0xBF;
        if (j >= n || byte(j) < least || byte(j) > most) {
            well_formed = false;
            break;
        }
    }
    return j;
}

}

bool is_valid_utf8(std::string_view bytes)
{
    bool well_formed = true;
    for (std::size_t i = 0; i < bytes.size() && well_formed;) {
        // Runs of ASCII, which most titles are, eight bytes at a time.
        std::uint64_t word = 0;
        if (i + 8 <= bytes.size() && (std::memcpy(&word, bytes.data() + i, 8), (word & 0x8080808080808080ull) == 0)) {
            i += 8;
            continue;
        }
        i = utf8_sequence_end(bytes, i, well_formed);
    }
    return well_formed;
}

std::string sanitize_utf8(std::string_view bytes)
{
    // Each maximal invalid subsequence becomes one U+FFFD, as decoders on the web do.
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        bool well_formed = true;
        std::size_t end = utf8_sequence_end(bytes, i, well_formed);
        if (well_formed)
            out.append(bytes.substr(i, end - i));
        else
            out += replacement;
        i = end;
    }
    return out;
}

std::string lower_text(std::string_view text)
{
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // ICU lower-cases UTF-8 directly; one case map per thread, as it is not safe to share.
    std::string clean = sanitize_utf8(text);
    struct CaseMap {
        UCaseMap* map { nullptr };
        CaseMap()
        {
            UErrorCode status = U_ZERO_ERROR;
            map = ucasemap_open("", 0, &status);
        }
        ~CaseMap() { ucasemap_close(map); }
    };
    thread_local CaseMap case_map;
    if (!case_map.map)
        return clean;
    // Lower-casing can grow the text (U+0130 takes three bytes where it had two), so leave room.
    std::string out(clean.size() * 3 / 2 + 8, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t bytes = ucasemap_utf8ToLower(
        case_map.map, out.data(), static_cast<int32_t>(out.size()), clean.data(), static_cast<int32_t>(clean.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<std::size_t>(bytes) + 1, '\0');
        status = U_ZERO_ERROR;
        bytes = ucasemap_utf8ToLower(case_map.map, out.data(), static_cast<int32_t>(out.size()), clean.data(),
            static_cast<int32_t>(clean.size()), &status);
    }
    if (U_FAILURE(status))
        return clean;
    out.resize(static_cast<std::size_t>(bytes));
    return out;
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

std::size_t character_count(std::string_view utf8)
{
    std::size_t count = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++count;
    return count;
}

std::string_view utf8_prefix(std::string_view utf8, std::size_t bytes)
{
    if (utf8.size() <= bytes)
        return utf8;
    std::size_t end = bytes;
    // The byte just past the cut continues a character: the cut moves back to where that character starts.
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
        --end;
    return utf8.substr(0, end);
}

std::string without_control_characters(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        auto byte = static_cast<unsigned char>(utf8[i]);
        if ((byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F)
            continue;
        if (byte == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80
            && static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            ++i; // U+0080 to U+009F
            continue;
        }
        out += utf8[i];
    }
    return out;
}
