#include "capture/x11_text.h"

#include "base/unicode.h"
#include "capture/probes.h"

#include <unicode/unistr.h>

#include <cstdint>
#include <optional>

namespace {

constexpr char escape = 0x1b;
constexpr unsigned char control_sequence_introducer = 0x9b;
constexpr std::string_view replacement = "\xef\xbf\xbd";

void append_code_point(std::string& out, std::uint32_t code_point)
{
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xc0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    } else {
        out += static_cast<char>(0xe0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code_point & 0x3f));
    }
}

// What a half of the code table (GL: 0x21-0x7e, GR: 0xa0-0xff) shows.
struct CharacterSet {
    enum class Kind {
        Ascii,
        JisRoman, // ASCII with a yen sign and an overline
        Katakana, // JIS X0201's right half
        Latin1,
        Converted, // read through ICU, one byte (ISO 8859) or two (EUC) per character, high bits set
        Unknown,
    };
    Kind kind { Kind::Ascii };
    const char* converter { nullptr };
};

// The ISO 8859 parts and their final bytes in ESC - F.
std::optional<CharacterSet> set_of_96(char final)
{
    auto converted = [](const char* name) { return CharacterSet { CharacterSet::Kind::Converted, name }; };
    switch (final) {
    case 'A':
        return CharacterSet { CharacterSet::Kind::Latin1, nullptr };
    case 'B':
        return converted("ISO-8859-2");
    case 'C':
        return converted("ISO-8859-3");
    case 'D':
        return converted("ISO-8859-4");
    case 'F':
        return converted("ISO-8859-7");
    case 'G':
        return converted("ISO-8859-6");
    case 'H':
        return converted("ISO-8859-8");
    case 'L':
        return converted("ISO-8859-5");
    case 'M':
        return converted("ISO-8859-9");
    case 'T':
        return converted("TIS-620");
    case 'V':
        return converted("ISO-8859-10");
    case 'Y':
        return converted("ISO-8859-13");
    case '_':
        return converted("ISO-8859-14");
    case 'b':
        return converted("ISO-8859-15");
    case 'f':
        return converted("ISO-8859-16");
    default:
        return std::nullopt;
    }
}

// The 94 x 94 sets of ESC $ ( F and ESC $ ) F, read as the EUC encoding that holds them in its two high bytes.
std::optional<CharacterSet> set_of_94_squared(char final)
{
    switch (final) {
    case 'A':
        return CharacterSet { CharacterSet::Kind::Converted, "EUC-CN" };
    case 'B':
        return CharacterSet { CharacterSet::Kind::Converted, "EUC-JP" };
    case 'C':
        return CharacterSet { CharacterSet::Kind::Converted, "EUC-KR" };
    default:
        return std::nullopt;
    }
}

std::optional<CharacterSet> set_of_94(char final)
{
    switch (final) {
    case 'B':
        return CharacterSet { CharacterSet::Kind::Ascii, nullptr };
    case 'J':
        return CharacterSet { CharacterSet::Kind::JisRoman, nullptr };
    case 'I':
        return CharacterSet { CharacterSet::Kind::Katakana, nullptr };
    default:
        return std::nullopt;
    }
}

void append_converted(std::string& out, const char* converter, std::string_view bytes)
{
    icu::UnicodeString text(bytes.data(), static_cast<std::int32_t>(bytes.size()), converter);
    if (text.isBogus()) {
        out += replacement;
        return;
    }
    // Some single-byte tables give SUB for a byte they do not assign.
    text.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x1a)), icu::UnicodeString(static_cast<UChar>(0xfffd)));
    text.toUTF8String(out);
}

class CompoundTextReader {
public:
    explicit CompoundTextReader(std::string_view bytes) : m_bytes(bytes) { }

    std::string read()
    {
        while (m_at < m_bytes.size()) {
            auto byte = static_cast<unsigned char>(m_bytes[m_at]);
            if (byte == static_cast<unsigned char>(escape)) {
                flush();
                read_escape();
            } else if (byte == control_sequence_introducer) {
                flush();
                skip_control_sequence();
            } else if ((byte >= 0x21 && byte <= 0x7e) || byte >= 0xa0) {
                take_graphic(byte);
                ++m_at;
            } else {
                flush();
                if (byte >= 0x80)
                    m_out += replacement; // C1 controls have no place in the text
                else
                    m_out += static_cast<char>(byte); // blank, tab, line feed and the like
                ++m_at;
            }
        }
        flush();
        return std::move(m_out);
    }

private:
    void take_graphic(unsigned char byte)
    {
        const CharacterSet& set = byte < 0x80 ? m_left : m_right;
        const unsigned char low = byte & 0x7f;
        switch (set.kind) {
        case CharacterSet::Kind::Ascii:
            flush();
            m_out += static_cast<char>(low);
            return;
        case CharacterSet::Kind::JisRoman:
            flush();
            append_code_point(m_out, low == 0x5c ? 0xa5 : low == 0x7e ? 0x203e : low);
            return;
        case CharacterSet::Kind::Katakana:
            flush();
            if (low >= 0x21 && low <= 0x5f)
                append_code_point(m_out, 0xff61 + (low - 0x21));
            else
                m_out += replacement;
            return;
        case CharacterSet::Kind::Latin1:
            flush();
            append_code_point(m_out, low | 0x80);
            return;
        case CharacterSet::Kind::Converted:
            if (m_run_converter != set.converter)
                flush();
            m_run_converter = set.converter;
            m_run += static_cast<char>(low | 0x80);
            return;
        case CharacterSet::Kind::Unknown:
            flush();
            m_out += replacement;
            return;
        }
    }

    // Bytes of one converted set are read together: a two-byte set needs its pairs, and a run costs one conversion.
    void flush()
    {
        if (m_run.empty())
            return;
        append_converted(m_out, m_run_converter, m_run);
        m_run.clear();
        m_run_converter = nullptr;
    }

    // ESC, intermediate bytes (0x20-0x2f), a final byte (0x30-0x7e).
    void read_escape()
    {
        std::size_t start = ++m_at;
        while (m_at < m_bytes.size() && m_bytes[m_at] >= 0x20 && m_bytes[m_at] <= 0x2f)
            ++m_at;
        if (m_at >= m_bytes.size() || m_bytes[m_at] < 0x30 || m_bytes[m_at] > 0x7e) {
            m_out += replacement; // a broken sequence
            return;
        }
        const std::string_view intermediate = m_bytes.substr(start, m_at - start);
        const char final = m_bytes[m_at++];
        auto designate = [&](CharacterSet& half, std::optional<CharacterSet> set) {
            half = set.value_or(CharacterSet { CharacterSet::Kind::Unknown, nullptr });
        };
        if (intermediate == "(")
            designate(m_left, set_of_94(final));
        else if (intermediate == ")")
            designate(m_right, set_of_94(final));
        else if (intermediate == "-")
            designate(m_right, set_of_96(final));
        else if (intermediate == "$(")
            designate(m_left, set_of_94_squared(final));
        else if (intermediate == "$)")
            designate(m_right, set_of_94_squared(final));
        else if (intermediate == "%" && final == 'G')
            read_utf8_segment();
        else if (intermediate == "%/" && final >= '0' && final <= '4')
            read_extended_segment();
        // Anything else (ESC % @ outside a segment, sequences of other standards) changes nothing.
    }

    // UTF-8 up to ESC % @ or the end.
    void read_utf8_segment()
    {
        std::size_t end = m_bytes.find("\x1b%@", m_at);
        std::string_view segment = m_bytes.substr(m_at, end == std::string_view::npos ? std::string_view::npos : end - m_at);
        m_out += sanitize_utf8(segment);
        m_at = end == std::string_view::npos ? m_bytes.size() : end + 3;
    }

    // ESC % / F M L: (M - 128) * 128 + (L - 128) bytes, an encoding's name, STX, then text in that encoding.
    void read_extended_segment()
    {
        if (m_at + 2 > m_bytes.size()) {
            m_at = m_bytes.size();
            m_out += replacement;
            return;
        }
        const std::size_t length
            = (static_cast<unsigned char>(m_bytes[m_at]) & 0x7f) * 128u + (static_cast<unsigned char>(m_bytes[m_at + 1]) & 0x7f);
        m_at += 2;
        std::string_view segment = m_bytes.substr(m_at, length);
        m_at += segment.size();
        std::size_t name_end = segment.find('\x02');
        std::string name = lower_text(segment.substr(0, name_end));
        if (name_end != std::string_view::npos && (name == "iso10646-1" || name == "utf-8"))
            m_out += sanitize_utf8(segment.substr(name_end + 1));
        else
            m_out += replacement;
    }

    // CSI, parameter bytes (0x30-0x3f), intermediate bytes (0x20-0x2f), a final byte (0x40-0x7e): the direction
    // marks, which a title has no use for.
    void skip_control_sequence()
    {
        ++m_at;
        while (m_at < m_bytes.size() && m_bytes[m_at] >= 0x20 && m_bytes[m_at] <= 0x3f)
            ++m_at;
        if (m_at < m_bytes.size() && m_bytes[m_at] >= 0x40 && m_bytes[m_at] <= 0x7e)
            ++m_at;
    }

    std::string_view m_bytes;
    std::size_t m_at { 0 };
    std::string m_out;
    // The initial state of compound text: ASCII on the left, the right half of ISO 8859-1 on the right.
    CharacterSet m_left { CharacterSet::Kind::Ascii, nullptr };
    CharacterSet m_right { CharacterSet::Kind::Latin1, nullptr };
    std::string m_run;
    const char* m_run_converter { nullptr };
};

}

std::string latin1_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes)
        append_code_point(out, static_cast<unsigned char>(c));
    return out;
}

std::string compound_text_to_utf8(std::string_view bytes)
{
    return CompoundTextReader(bytes).read();
}

std::string x11_text_to_utf8(std::string_view bytes, X11TextType type)
{
    switch (type) {
    case X11TextType::String:
        return std::string(utf8_prefix(latin1_to_utf8(bytes), longest_window_text));
    case X11TextType::Utf8String:
        return window_text(bytes);
    case X11TextType::CompoundText:
        return std::string(utf8_prefix(compound_text_to_utf8(bytes), longest_window_text));
    }
    return {};
}
