#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// The login autostart entry: $HOME/.config/autostart/quillmark.desktop, starting the program minimized.
// An entry under the earlier name (marrowby.desktop) found alone is removed, not renamed, so autostart
// reads as off until the user turns it on again.

// The entry's path under the home folder (home_folder in base/files.h), or "no home folder".
std::expected<std::filesystem::path, std::string> autostart_path();

// Writes the entry (on) or removes it (off). Without a home folder both fail; turning off never fails otherwise.
std::expected<void, std::string> set_autostart(bool on);

// True when the entry file exists.
bool autostart_enabled();

// The whole entry for a program at this path; the path is escaped as a quoted Exec argument.
std::string autostart_entry(std::string_view program_path);
