#include "capture/extension_installer.h"

#include "base/files.h"
#include "base/process.h"
#include "base/resources.h"
#include "base/text.h"
#include "capture/probes.h"
#include "db/store.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {

// A shell that hangs must not freeze the window for the D-Bus default of 25 seconds.
constexpr auto enable_timeout = std::chrono::seconds(5);
constexpr int probe_attempts = 10;
constexpr auto probe_interval = std::chrono::milliseconds(300);

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r\f\v";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}

std::string gnome_extensions_spawn_error(std::string_view error)
{
    return format_text("could not run gnome-extensions: {}", error);
}

std::expected<std::string, std::string> install_extension()
{
    const char* home = std::getenv("HOME");
    if (home == nullptr || sanitize_utf8(home) != std::string_view(home))
        return std::unexpected(std::string("no home directory"));

    const std::filesystem::path folder
        = std::filesystem::path(home) / ".local/share/gnome-shell/extensions" / std::string(extension_uuid);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(error.message());
    for (std::string_view name : {"metadata.json", "extension.js"}) {
        if (auto written = write_whole_file(folder / name, resource_text(name)); !written)
            return std::unexpected(written.error());
    }

    auto enabled = run_command({"gnome-extensions", "enable", std::string(extension_uuid)}, enable_timeout);
    if (!enabled)
        return std::unexpected(gnome_extensions_spawn_error(enabled.error()));

    for (int attempt = 0; attempt < probe_attempts; ++attempt) {
        if (extension_answers())
            return std::string("Quillmark can see your windows now.");
        std::this_thread::sleep_for(probe_interval);
    }

    if (enabled->exit_status != 0) {
        std::string reason = enabled->timed_out ? std::string("gnome-extensions did not finish in time")
                                                : sanitize_utf8(trimmed(enabled->output));
        return std::unexpected(format_text("Could not switch it on: {}", reason));
    }
    return std::unexpected(std::string(
        "Switched on, but the desktop has not loaded it yet. Log out and back in once, and it will start recording."));
}
