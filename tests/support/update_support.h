#pragma once

#include "support/support.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The SHA-256 of the bytes in lower-case hex, as an update feed publishes a package's digest.
std::string sha256_hex(std::string_view bytes);

// An `sh` first on PATH while it lives. An installed update is started with sh, so the stand-in lets a test see the
// start without running the package. Its folder is removed after.
class StandInShell {
public:
    StandInShell();
    ~StandInShell();
    StandInShell(const StandInShell&) = delete;
    StandInShell& operator=(const StandInShell&) = delete;

    const std::filesystem::path& folder() const { return m_folder; }
    // Writes the script the stand-in runs and puts its folder first on PATH.
    void install(std::string_view script);

private:
    std::filesystem::path m_folder;
    std::optional<ScopedEnv> m_path;
};
