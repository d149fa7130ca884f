#include "capture/extension_installer.h"

#include "base/files.h"
#include "base/process.h"
#include "base/resources.h"
#include "base/text.h"
#include "base/unicode.h"
#include "capture/probes.h"
#include "capture/recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The window's thread waits for the whole installation, so every step takes its time-out from one budget,
// kept under 8 seconds with room for writing the files and ending a command that overran.
constexpr milliseconds installation_budget { 7000 };
constexpr milliseconds enable_timeout { 3000 };
// Kept back from the probes for the settings, which are written after them.
constexpr milliseconds settings_reserve { 2000 };
constexpr milliseconds probe_timeout { 1000 };
// A probe with less time than this is not started (a zero time-out would mean the bus's default).
constexpr milliseconds shortest_probe { 50 };
constexpr int probe_attempts = 10;
constexpr milliseconds probe_interval { 300 };

milliseconds left_until(Clock::time_point deadline)
{
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

std::string_view trimmed(std::string_view text)
{
    constexpr std::string_view blanks = " \t\n\r\f\v";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// One item of a string array as gsettings prints it: the quoted text as printed, and whether its value is
// our uuid.
struct PrintedItem {
    std::string_view text;
    bool ours { false };
};

// The items of a string array in GVariant text (@as [] or ['a@b.c', "it's@x"]), or nothing when the text
// is anything else, a warning printed beside it included: then the settings are not the user's real ones.
std::optional<std::vector<PrintedItem>> parse_string_array(std::string_view text)
{
    text = trimmed(text);
    if (text.starts_with("@as"))
        text = trimmed(text.substr(3));
    if (text.size() < 2 || text.front() != '[' || text.back() != ']')
        return std::nullopt;
    text = trimmed(text.substr(1, text.size() - 2));
    std::vector<PrintedItem> items;
    while (!text.empty()) {
        if (!items.empty()) {
            if (text.front() != ',')
                return std::nullopt;
            text = trimmed(text.substr(1));
        }
        if (text.empty() || (text.front() != '\'' && text.front() != '"'))
            return std::nullopt;
        const char quote = text.front();
        std::string value;
        bool plain = true; // no escape that stands for a control character or a code point
        std::size_t at = 1;
        for (; at < text.size() && text[at] != quote; ++at) {
            if (text[at] == '\\') {
                if (++at == text.size())
                    return std::nullopt;
                if (std::string_view("abfnrtvuU01234567").find(text[at]) != std::string_view::npos)
                    plain = false;
            }
            value += text[at];
        }
        if (at == text.size())
            return std::nullopt;
        items.push_back({ text.substr(0, at + 1), plain && value == extension_uuid });
        text = trimmed(text.substr(at + 1));
    }
    return items;
}

// The items written back as GVariant text, each exactly as it was printed.
std::string printed_string_array(const std::vector<PrintedItem>& items)
{
    if (items.empty())
        return "@as []";
    std::string text = "[";
    for (const PrintedItem& item : items) {
        if (text.size() > 1)
            text += ", ";
        text += item.text;
    }
    return text + "]";
}

std::optional<std::string> read_shell_setting(const std::string& key, Clock::time_point deadline)
{
    auto read = run_command({ "gsettings", "get", "org.gnome.shell", key }, left_until(deadline));
    if (!read || read->exit_status != 0)
        return std::nullopt;
    return read->output;
}

bool write_shell_setting(const std::string& key, const std::string& value, Clock::time_point deadline)
{
    auto written = run_command({ "gsettings", "set", "org.gnome.shell", key, value }, left_until(deadline));
    return written && written->exit_status == 0;
}

// Switches the extension on for the next login the way gnome-extensions does when no shell runs: our
// uuid added to enabled-extensions and taken out of disabled-extensions (which would win), every other
// item left as it was. A running shell refuses to enable files it has not seen yet, and then writes
// neither. False when the settings cannot be read or written before the deadline.
bool enable_in_settings(Clock::time_point deadline)
{
    auto enabled_text = read_shell_setting("enabled-extensions", deadline);
    auto disabled_text = read_shell_setting("disabled-extensions", deadline);
    if (!enabled_text || !disabled_text)
        return false;
    auto enabled = parse_string_array(*enabled_text);
    auto disabled = parse_string_array(*disabled_text);
    if (!enabled || !disabled)
        return false;

    std::vector<PrintedItem> still_disabled;
    for (const PrintedItem& item : *disabled) {
        if (!item.ours)
            still_disabled.push_back(item);
    }
    if (still_disabled.size() != disabled->size()
        && !write_shell_setting("disabled-extensions", printed_string_array(still_disabled), deadline))
        return false;

    for (const PrintedItem& item : *enabled) {
        if (item.ours)
            return true;
    }
    const std::string ours = format_text("'{}'", extension_uuid);
    enabled->push_back({ ours, true });
    return write_shell_setting("enabled-extensions", printed_string_array(*enabled), deadline);
}

constexpr std::string_view code_files[] = { "metadata.json", "extension.js" };
// Far more than the program's own copies of them.
constexpr std::uintmax_t largest_code_file = 1 << 20;

std::expected<void, std::string> write_code_files(const std::filesystem::path& folder)
{
    for (std::string_view name : code_files) {
        if (auto written = write_whole_file(folder / name, resource_text(name)); !written)
            return std::unexpected(written.error());
    }
    return {};
}

// A path that is not UTF-8 is written replaced, so it names no program and the extension answers no one there.
std::expected<void, std::string> write_programs(const std::filesystem::path& folder, const std::vector<std::string>& programs)
{
    const std::string listed = nlohmann::json(programs).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return write_whole_file(folder / "programs.json", listed);
}

}

std::string gnome_extensions_spawn_error(std::string_view error)
{
    return format_text("could not run gnome-extensions: {}", error);
}

std::expected<std::filesystem::path, std::string> extension_folder()
{
    auto home = home_folder();
    if (!home)
        return std::unexpected(home.error());
    return *home / ".local/share/gnome-shell/extensions" / std::string(extension_uuid);
}

std::vector<std::string> own_programs()
{
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || self.empty())
        return {};
    std::vector<std::string> programs { self.string() };
    // A link is followed, as the kernel does when the recorder's program starts.
    const std::filesystem::path recorder
        = std::filesystem::weakly_canonical(self.parent_path() / std::string(recorder_program_name), error);
    if (!error)
        programs.push_back(recorder.string());
    return programs;
}

std::expected<void, std::string> write_extension_files(
    const std::filesystem::path& folder, const std::vector<std::string>& programs)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(error.message());
    if (auto written = write_code_files(folder); !written)
        return written;
    return write_programs(folder, programs);
}

std::expected<void, std::string> refresh_installed_extension()
{
    auto folder = extension_folder();
    std::error_code error;
    // Never installed here; a link in its place is not ours to write through.
    if (!folder || !std::filesystem::is_directory(std::filesystem::symlink_status(*folder, error)))
        return {};
    bool current = true;
    for (std::string_view name : code_files) {
        auto held = read_regular_file(*folder / name, largest_code_file, FileLinks::Refuse);
        current = current && held && *held == resource_text(name);
    }
    if (!current) {
        if (auto written = write_code_files(*folder); !written)
            return written;
    }
    // Where "Turn it on" named its programs, they stay; an older version wrote none.
    if (std::filesystem::symlink_status(*folder / "programs.json", error).type() == std::filesystem::file_type::not_found)
        return write_programs(*folder, own_programs());
    return {};
}

std::expected<std::string, std::string> install_extension()
{
    const Clock::time_point deadline = Clock::now() + installation_budget;
    auto folder = extension_folder();
    if (!folder)
        return std::unexpected(folder.error());
    if (auto written = write_extension_files(*folder, own_programs()); !written)
        return std::unexpected(written.error());

    // Only its standard error explains a refusal.
    auto enabled = run_command({ "gnome-extensions", "enable", std::string(extension_uuid) },
        std::min(enable_timeout, left_until(deadline)), CollectedOutput::ErrorsOnly);
    if (!enabled)
        return std::unexpected(gnome_extensions_spawn_error(enabled.error()));

    const Clock::time_point probes_end = deadline - settings_reserve;
    for (int attempt = 0; attempt < probe_attempts && left_until(probes_end) >= shortest_probe; ++attempt) {
        if (extension_answers(std::min(probe_timeout, left_until(probes_end))))
            return std::string("Quillmark can see your windows now.");
        std::this_thread::sleep_for(std::min(probe_interval, left_until(probes_end)));
    }

    // A refusal is usually a shell that has not seen the new files; the settings then switch it on.
    if (enabled->exit_status != 0 && (enabled->timed_out || !enable_in_settings(deadline))) {
        std::string reason = enabled->timed_out ? std::string("gnome-extensions did not finish in time")
                                                : sanitize_utf8(trimmed(enabled->output));
        return std::unexpected(format_text("Could not switch it on: {}", reason));
    }
    return std::unexpected(std::string(
        "Switched on, but the desktop has not loaded it yet. Log out and back in once, and it will start recording."));
}
