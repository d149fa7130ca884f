#pragma once

#include <string>
#include <string_view>

// Small Unicode helpers for UTF-8 text read from outside (calendar files, key files).

// The text without leading and trailing Unicode white space (ASCII blanks and controls \t \n \v \f \r, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_white_space(std::string_view text);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);
// Bytes read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view bytes);
// Unicode lower-casing of UTF-8 text (full mapping, not ASCII only).
std::string lower_text(std::string_view text);

// Full Unicode upper-casing (so "ſ" becomes "S"); invalid sequences read as U+FFFD. ASCII text stays fast.
std::string upper_text(std::string_view text);

// True when every byte is below 0x80.
bool is_ascii(std::string_view text);

// The number of characters of well-formed UTF-8 text (bytes that do not continue a sequence).
std::size_t character_count(std::string_view utf8);

// The longest start of well-formed UTF-8 text that holds at most `bytes` bytes and splits no character.
std::string_view utf8_prefix(std::string_view utf8, std::size_t bytes);

// UTF-8 text without its control characters (C0 other than line feed and tab, DEL, C1), so nothing in it can cut
// a C string, move a terminal's cursor or ring a bell.
std::string without_control_characters(std::string_view utf8);
