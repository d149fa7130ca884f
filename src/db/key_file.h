#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

inline constexpr std::size_t key_file_size = 32;

// Reads the data folder's key file into key, or creates it with a fresh key, owner-only. The key file must
// be the user's own regular file (a link, a FIFO, a folder or another user's file is an error, left as it
// is); a wider mode is narrowed to owner-only. An unreadable file or one of the wrong length is moved aside,
// never replaced. A missing or unusable key is an error instead while holds_sealed_data() says the database
// holds values sealed with a key.
[[nodiscard]] std::expected<void, std::string> load_key(const std::filesystem::path& folder,
    std::span<unsigned char, key_file_size> key, const std::function<bool()>& holds_sealed_data);
