/*
 * Keeps the login autostart entry in step with a switch: set_autostart writes a desktop entry that
 * starts this program minimized, or deletes it, and autostart_enabled reports whether the file is
 * there. All three go through autostart_path, which also deletes an entry left under the earlier
 * file name whenever the current one is absent.
 */
#include "capture/autostart.h"

#include "base/files.h"
#include "base/text.h"
#include "base/unicode.h"

#include <system_error>

namespace {

bool file_exists(const std::filesystem::path& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The running program's path from /proc/self/exe, made valid UTF-8 for the text file. When the
// link cannot be read or is empty, a bare program name is written in its place.
std::string own_program_path()
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty())
        return "quillmark";
    return sanitize_utf8(path.native());
}

// A quoted Exec argument goes through two layers: the key file's string escapes are undone first,
// then the quoting rule, so a reserved character needs its quoting backslash escaped once more.
// Line breaks and tabs must not reach the file as they are, or a path could add lines to the entry.
std::string quoted_exec_argument(std::string_view path)
{
    // For the path /a\b%c the entry reads "/a\\\\b%%c": the key file turns the four backslashes
    // into two, the quoting rule turns the two into one, and %% is the escape for a literal
    // percent sign.
    std::string out = "\"";
    for (char c : path) {
        switch (c) {
        case '"':
        case '`':
        case '$':
            out += "\\\\";
            out += c;
            break;
        case '\\':
            out += "\\\\\\\\";
            break;
        case '%':
            out += "%%";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += c;
        }
    }
    out += '"';
    return out;
}

}

std::string autostart_entry(std::string_view program_path)
{
    return format_text("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Quillmark\n"
                       "Comment=Automatic time tracking, entirely on this machine\n"
                       "Exec={} --minimized\n"
                       "Terminal=false\n"
                       "X-GNOME-Autostart-enabled=true\n",
        quoted_exec_argument(program_path));
}

std::expected<std::filesystem::path, std::string> autostart_path()
{
    auto home = home_folder();
    if (!home)
        return std::unexpected(home.error());
    std::filesystem::path folder = *home / ".config/autostart";
    std::filesystem::path path = folder / "quillmark.desktop";
    if (file_exists(path))
        return path;
    // The earlier entry is looked for only when the current one is missing. It is deleted, not
    // moved, and a failed delete is ignored because the returned path is the same either way.
    std::filesystem::path earlier = folder / "marrowby.desktop";
    if (file_exists(earlier)) {
        std::error_code ignored;
        std::filesystem::remove(earlier, ignored);
    }
    return path;
}

std::expected<void, std::string> set_autostart(bool on)
{
    auto path = autostart_path();
    if (!path)
        return std::unexpected(path.error());
    if (!on) {
        std::error_code ignored;
        std::filesystem::remove(*path, ignored);
        return {};
    }
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    if (error)
        return std::unexpected(error.message());

    return write_whole_file(*path, autostart_entry(own_program_path()));
}

bool autostart_enabled()
{
    auto path = autostart_path();
    return path && file_exists(*path);
}
