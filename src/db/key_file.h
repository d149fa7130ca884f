#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

inline constexpr std::size_t key_file_size = 32;

// Reads the data folder's key file into key, or creates it with a fresh key, owner-only. An unreadable
// file is moved aside, never replaced. A missing or unusable key is an error instead while
// holds_sealed_data() says the database holds values sealed with a key.
[[nodiscard]] std::expected<void, std::string> load_key(
    const std::filesystem::path& folder, unsigned char (&key)[key_file_size], const std::function<bool()>& holds_sealed_data);
