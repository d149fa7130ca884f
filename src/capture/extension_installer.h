#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Installs the GNOME Shell focus extension carried in resources/ (metadata.json, extension.js) into
// $HOME/.local/share/gnome-shell/extensions/<uuid>/, beside programs.json, the programs it answers;
// switches it on with `gnome-extensions enable` and waits up to about three seconds for it to answer on
// the session bus. A running shell that has not seen the files yet refuses the command; then the
// extension is switched on in the shell's settings (`gsettings`), so the next login loads it. Nothing
// removes or switches off the extension.

// Names the extension's folder, its metadata's "uuid" and the enable command's argument.
inline constexpr std::string_view extension_uuid = "quillmark@oskenfeld.com";

// The extension's folder under the home folder (home_folder in base/files.h), or "no home folder".
std::expected<std::filesystem::path, std::string> extension_folder();

// The programs the extension answers, by the real paths of their files as /proc/<pid>/exe shows them: this
// program and the recorder's program beside it.
std::vector<std::string> own_programs();

// Writes metadata.json, extension.js and programs.json (a JSON array of the programs' paths) into the folder,
// made first with every missing parent. The error is the system's text.
std::expected<void, std::string> write_extension_files(
    const std::filesystem::path& folder, const std::vector<std::string>& programs);

// An extension an earlier version installed gets this version's files, which the shell runs from the next login;
// programs.json is written only where there is none. Nothing is written where it was never installed, nor over files
// that are already this version's. The error is the system's text.
std::expected<void, std::string> refresh_installed_extension();

// Blocks for up to about three seconds of probing plus the enable command, and never more than 8 seconds
// in all. The success text, or the error text for the status line (a refusal's text is the command's
// standard error).
std::expected<std::string, std::string> install_extension();

// "could not run gnome-extensions: {}" with the error of the command that could not be started.
std::string gnome_extensions_spawn_error(std::string_view error);
