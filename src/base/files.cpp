/*
 * Writes files by creating an exclusive, randomly named file beside the target, writing all the
 * bytes into it, syncing it and renaming it over the target; it also reads whole regular files up
 * to a size bound. ReplacementFile owns the new file's descriptor; create, write_all and
 * put_in_place must run in that order, and a ReplacementFile dropped before put_in_place succeeds
 * closes and unlinks its file. write_whole_file and write_private_file differ only in creation
 * mode and error text. is_replacement_of recognises the names temporary_name makes, and
 * home_folder resolves the user's home from HOME or the password database.
 */
#include "base/files.h"

#include "base/hex.h"
#include "base/random.h"
#include "base/text.h"
#include "base/unicode.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// How many random names create tries before giving up with EEXIST.
constexpr int name_attempts = 16;

// Reads errno immediately, before a later call can change it.
std::error_code last_error()
{
    return { errno, std::system_category() };
}

std::string description(std::error_code error)
{
    return std::strerror(error.value());
}

// 8 random bytes give the 16 hex digits of the name; is_replacement_of checks for exactly that
// length.
constexpr std::size_t random_bytes = 8;

// A name no one else guesses beside the target, hidden like the editors' own: ".<name>.<16 hex digits>".
fs::path temporary_name(const fs::path& target)
{
    unsigned char random[random_bytes] {};
    fill_random(random, sizeof random);
    std::string suffix;
    hex_encode(std::string_view(reinterpret_cast<const char*>(random), sizeof random), suffix);
    // The new file sits in the target's own folder, so the later rename stays within one file
    // system and replaces the target in one step.
    return target.parent_path() / format_text(".{}.{}", target.filename().native(), suffix);
}

// Each failing step returns its error; the ReplacementFile going out of scope then removes the
// partly written file.
std::expected<void, std::error_code> write_replacing(const fs::path& path, std::string_view bytes, mode_t mode)
{
    auto file = ReplacementFile::create(path, mode);
    if (!file)
        return std::unexpected(file.error());
    if (auto written = file->write_all(bytes); !written)
        return written;
    return file->put_in_place();
}

}

ReplacementFile::ReplacementFile(int fd, fs::path temporary, fs::path target)
    : m_fd(fd), m_temporary(std::move(temporary)), m_target(std::move(target))
{
}

// The moved-from object is left with fd -1, so its destructor neither closes nor unlinks anything.
ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_temporary(std::move(other.m_temporary)), m_target(std::move(other.m_target)),
      m_placed(other.m_placed)
{
}

ReplacementFile& ReplacementFile::operator=(ReplacementFile&& other) noexcept
{
    if (this != &other) {
        // Moving the current file into a local first lets that local's destructor close it, and
        // unlink it unless placed, before this object takes over other's file.
        ReplacementFile dropped(std::move(*this));
        m_fd = std::exchange(other.m_fd, -1);
        m_temporary = std::move(other.m_temporary);
        m_target = std::move(other.m_target);
        m_placed = other.m_placed;
    }
    return *this;
}

ReplacementFile::~ReplacementFile()
{
    // A moved-from object owns nothing.
    if (m_fd < 0)
        return;
    close(m_fd);
    // After put_in_place the temporary name is gone and the file lives at the target, so only an
    // unplaced file is unlinked.
    if (!m_placed)
        unlink(m_temporary.c_str());
}

std::expected<ReplacementFile, std::error_code> ReplacementFile::create(const fs::path& target, mode_t mode)
{
    for (int attempt = 0; attempt < name_attempts; ++attempt) {
        fs::path temporary = temporary_name(target);
        // O_CREAT with O_EXCL fails if the name exists and O_NOFOLLOW refuses a link there, so a
        // returned descriptor is always a file this call created; the umask still applies to mode.
        int fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return ReplacementFile(fd, std::move(temporary), target);
        // Only a name collision is retried; any other error ends the attempt at once.
        if (errno != EEXIST)
            return std::unexpected(last_error());
    }
    return std::unexpected(std::error_code(EEXIST, std::system_category()));
}

std::expected<void, std::error_code> ReplacementFile::write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = write(m_fd, bytes.data(), bytes.size());
        // A write interrupted by a signal is retried; after a short write the loop writes the
        // rest.
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return std::unexpected(last_error());
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::error_code> ReplacementFile::put_in_place()
{
    // On the disk before it replaces anything, so a crash leaves the old file or the new one, never half of one.
    if (fdatasync(m_fd) != 0)
        return std::unexpected(last_error());
    if (rename(m_temporary.c_str(), m_target.c_str()) != 0)
        return std::unexpected(last_error());
    // From here the destructor only closes the descriptor and keeps the file.
    m_placed = true;
    return {};
}

bool is_replacement_of(std::string_view entry, std::string_view target_name)
{
    // The length must be a dot, the name, a dot and 16 digits: for target "db" that is 1 + 2 + 1 +
    // 16 = 20 characters.
    if (!entry.starts_with('.') || entry.size() != 1 + target_name.size() + 1 + 2 * random_bytes)
        return false;
    entry.remove_prefix(1);
    if (!entry.starts_with(target_name) || entry[target_name.size()] != '.')
        return false;
    entry.remove_prefix(target_name.size() + 1);
    // Only lower-case digits are accepted, matching what hex_encode writes.
    return std::all_of(entry.begin(), entry.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::expected<void, std::string> write_whole_file(const fs::path& path, std::string_view bytes)
{
    // 0666 leaves the final permissions to the umask.
    if (auto written = write_replacing(path, bytes, 0666); !written)
        return std::unexpected(description(written.error()));
    return {};
}

std::expected<void, std::string> write_private_file(const fs::path& path, std::string_view bytes)
{
    if (auto written = write_replacing(path, bytes, 0600); !written)
        return std::unexpected(format_text("{} (os error {})", description(written.error()), written.error().value()));
    return {};
}

std::expected<std::string, std::string> read_regular_file(const fs::path& path, std::uintmax_t largest, FileLinks links)
{
    // O_NONBLOCK stops open from waiting on a FIFO, O_NOCTTY stops a terminal from becoming the
    // controlling one, and O_NOFOLLOW, when links are refused, makes a final symlink fail with
    // ELOOP.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (links == FileLinks::Refuse ? O_NOFOLLOW : 0);
    int fd = open(path.c_str(), flags);
    if (fd < 0) {
        // Under Refuse, ELOOP means the path is a symlink, reported like any other file that is
        // not regular.
        if (errno == ELOOP && links == FileLinks::Refuse)
            return std::unexpected(std::string("not a regular file"));
        return std::unexpected(description(last_error()));
    }
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer { fd };
    struct stat info { };
    if (fstat(fd, &info) != 0)
        return std::unexpected(description(last_error()));
    // Checked on the open descriptor, so the file checked is the very one that is read.
    if (!S_ISREG(info.st_mode))
        return std::unexpected(std::string("not a regular file"));
    const std::string too_large = format_text("larger than {} bytes", largest);
    if (static_cast<std::uintmax_t>(info.st_size) > largest)
        return std::unexpected(too_large);

    // Sized from fstat first; the loop grows the buffer if more bytes arrive.
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    for (;;) {
        // A file that grew since fstat is read on, one byte past the bound at most.
        if (filled == content.size())
            content.resize(std::min<std::uintmax_t>(std::max<std::size_t>(content.size() * 2, 4096), largest + 1));
        // The buffer cannot grow beyond largest + 1 bytes, so reading stops there: with largest
        // 100, a file that grew to 150 fills 101 bytes and is reported too large below.
        if (filled == content.size())
            break;
        ssize_t count = read(fd, content.data() + filled, content.size() - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return std::unexpected(description(last_error()));
        // A read of zero bytes is the end of the file.
        if (count == 0)
            break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > largest)
        return std::unexpected(too_large);
    content.resize(filled);
    return content;
}

std::expected<fs::path, std::string> home_folder()
{
    // An empty or relative HOME would tie every path to the current folder.
    if (const char* home = std::getenv("HOME")) {
        std::string_view text(home);
        if (text.starts_with('/') && is_valid_utf8(text))
            return fs::path(text);
    }
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no hint; 16384 bytes is used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        passwd entry {};
        passwd* found = nullptr;
        int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer is too small, so it doubles, up to 1 MiB; past that the error
        // ends the search.
        if (error == ERANGE && buffer.size() < (std::size_t(1) << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An error, or no entry for this user, leads to the failure below.
        if (error != 0 || !found || !entry.pw_dir)
            break;
        std::string_view text(entry.pw_dir);
        if (text.starts_with('/') && is_valid_utf8(text))
            return fs::path(text);
        break;
    }
    return std::unexpected(std::string("no home folder"));
}
