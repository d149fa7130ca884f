#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Corners of a machine a test sets up for itself: a password database of its own and a small disk (which needs
// root, as CI has). A second account is in store_support.h.

// Environment entries ("NAME=value") that give a child process a password database of its own through nss_wrapper:
// this user's home is `home`, or the user is unknown when there is none. Nothing when nss_wrapper is not installed.
std::optional<std::vector<std::string>> own_password_database(
    const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home);

// A tmpfs of the given size mounted on the folder while it lives, mode 0700 and owned by this user.
class ScopedSmallDisk {
public:
    ScopedSmallDisk(const std::filesystem::path& folder, std::uint64_t bytes);
    ~ScopedSmallDisk();
    ScopedSmallDisk(const ScopedSmallDisk&) = delete;
    ScopedSmallDisk& operator=(const ScopedSmallDisk&) = delete;
    bool ok() const { return m_mounted; }

private:
    std::filesystem::path m_folder;
    bool m_mounted { false };
};

// Fills the disk holding the folder with a file, then frees `left` bytes of it again.
void fill_disk_leaving(const std::filesystem::path& folder, std::uint64_t left);
