#pragma once

#include "support/support.h"

#include <filesystem>
#include <string>
#include <string_view>

// The SHA-256 of the bytes in lower-case hex, as an update feed publishes a package's digest.
std::string sha256_hex(std::string_view bytes);

// A stand-in for the shell an installed update starts with (UpdateStart.shell), so a test sees the start without
// running the package. Its folder is removed after.
class StandInShell {
public:
    StandInShell();
    ~StandInShell();
    StandInShell(const StandInShell&) = delete;
    StandInShell& operator=(const StandInShell&) = delete;

    const std::filesystem::path& folder() const { return m_folder; }
    std::filesystem::path path() const { return m_folder / "sh"; }
    // Writes the script the stand-in runs.
    void install(std::string_view script);

private:
    std::filesystem::path m_folder;
};
