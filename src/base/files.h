#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <system_error>

// Files are written whole or not at all: the bytes go into a new file beside the target, created exclusively and
// never through a link, which is then renamed over the target. A link planted at the path is replaced, never
// followed, and a write that fails (a full disk) leaves the earlier file as it was.

// Writes the bytes as the whole content of the file, mode 0666 before the umask. The error is the system's
// description ("Permission denied").
std::expected<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// The same for a file only its owner may read: mode 0600 from creation. The error names the system's description
// and number, as in "Permission denied (os error 13)".
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// The new file behind the two above, for a caller that keeps it open: created in the target's folder with
// O_CREAT|O_EXCL|O_NOFOLLOW, open for reading and writing; removed when dropped unless put in place.
//
//     auto file = ReplacementFile::create(target, 0600);
//     file->write_all(bytes); file->put_in_place();     // each an error code on failure
class ReplacementFile {
public:
    static std::expected<ReplacementFile, std::error_code> create(const std::filesystem::path& target, mode_t mode);
    ReplacementFile(ReplacementFile&& other) noexcept;
    ReplacementFile& operator=(ReplacementFile&& other) noexcept;
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile();

    int descriptor() const { return m_fd; }
    std::expected<void, std::error_code> write_all(std::string_view bytes);
    // Flushes the bytes to the disk and renames the file over the target; the descriptor stays open.
    std::expected<void, std::error_code> put_in_place();

private:
    ReplacementFile(int fd, std::filesystem::path temporary, std::filesystem::path target);
    int m_fd { -1 };
    std::filesystem::path m_temporary;
    std::filesystem::path m_target;
    bool m_placed { false };
};

// Whether a folder entry is the new file of a write to target_name that never reached its target: one whose
// writer died before it could remove it. Such a file may hold what the target would have held.
bool is_replacement_of(std::string_view entry, std::string_view target_name);

// Whether a read file may be a link.
enum class FileLinks {
    Follow,
    Refuse,
};

// Reads a whole regular file of at most `largest` bytes. It is opened once without blocking (a FIFO or a device
// put in its place gives an error at once, never a wait), checked on that descriptor and read from it. The error
// is a short phrase: "not a regular file", "larger than 20971520 bytes" or the system's description.
std::expected<std::string, std::string> read_regular_file(
    const std::filesystem::path& path, std::uintmax_t largest, FileLinks links = FileLinks::Follow);

// The user's home folder: HOME when it is an absolute path in valid UTF-8, else the one the password database gives
// for this user. Fails with "no home folder", so nothing is ever put under the current folder instead.
std::expected<std::filesystem::path, std::string> home_folder();
