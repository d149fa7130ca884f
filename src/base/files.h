#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Writes the bytes as the whole content of the file, creating it or replacing what it held. The error
// is the system's description ("Permission denied").
std::expected<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// The same for a file only its owner may read: mode 0600 from creation, and an existing file narrowed to it.
// The error names the system's description and number, as in "Permission denied (os error 13)".
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes);
