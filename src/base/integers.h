#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The exact integer reader of settings: optional sign, at least one ASCII digit, nothing else, in range.
std::optional<std::int64_t> parse_setting_integer(std::string_view text);
