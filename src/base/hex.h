#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Lower-case hex of the bytes, appended to out.
void hex_encode(std::string_view bytes, std::string& out);
// Reads pairs of hex digits from even offsets; any other pair is skipped.
std::string hex_decode(std::string_view text);
// The same into out, replacing what it held: a caller decoding many texts reuses one buffer.
void hex_decode(std::string_view text, std::string& out);
// The next decoded byte at or after position (advanced past it), or nothing at the end.
std::optional<unsigned char> next_hex_byte(std::string_view text, std::size_t& position);
