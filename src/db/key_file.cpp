#include "db/key_file.h"

#include "base/random.h"
#include "base/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <openssl/crypto.h>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Failed: this process could not read the file just now (out of descriptors or memory); the file may be
// a good key and is left where it is. Refused: something that is not the user's own regular file stands
// at the path; it is neither used nor moved nor replaced.
enum class KeyRead { Ok, Missing, Unusable, Failed, Refused };

bool is_passing_failure(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN || error == EINTR || error == ENOBUFS;
}

// Refused unless the file is a regular file of this user; why then says what it is.
KeyRead check_owner_and_kind(const struct stat& info, const fs::path& path, std::string* why)
{
    if (!S_ISREG(info.st_mode)) {
        if (why)
            *why = format_text("the key file {} is not a regular file", path.string());
        return KeyRead::Refused;
    }
    if (info.st_uid != geteuid()) {
        if (why)
            *why = format_text("the key file {} belongs to another user", path.string());
        return KeyRead::Refused;
    }
    return KeyRead::Ok;
}

// Opened once, without following a link and without waiting on a FIFO, and checked on that descriptor:
// what is read is what was checked. A wider mode is narrowed to owner-only before a byte is read. why,
// when given, receives what is wrong with a file that is not a usable key.
KeyRead read_key(const fs::path& path, std::span<unsigned char, key_file_size> key, std::string* why = nullptr)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (why)
            *why = std::strerror(error);
        if (error == ENOENT)
            return KeyRead::Missing;
        if (is_passing_failure(error))
            return KeyRead::Failed;
        // A link, a socket, or a file this user may not open: only the user's own regular file may be
        // moved aside as unreadable.
        struct stat info { };
        if (lstat(path.c_str(), &info) != 0)
            return KeyRead::Failed;
        if (check_owner_and_kind(info, path, why) == KeyRead::Refused)
            return KeyRead::Refused;
        if (why)
            *why = std::strerror(error);
        return KeyRead::Unusable;
    }
    struct stat info { };
    if (fstat(fd, &info) != 0) {
        if (why)
            *why = std::strerror(errno);
        ::close(fd);
        return KeyRead::Failed;
    }
    if (check_owner_and_kind(info, path, why) == KeyRead::Refused) {
        ::close(fd);
        return KeyRead::Refused;
    }
    if ((info.st_mode & 0177) != 0 && fchmod(fd, info.st_mode & 0600) != 0) {
        if (why)
            *why = format_text("could not make the key file {} owner-only: {}", path.string(), std::strerror(errno));
        ::close(fd);
        return KeyRead::Refused;
    }
    unsigned char buffer[key_file_size + 1];
    std::size_t total = 0;
    bool failed = false;
    for (;;) {
        ssize_t count = ::read(fd, buffer + total, sizeof buffer - total);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            if (count < 0) {
                failed = true;
                if (why)
                    *why = std::strerror(errno);
            }
            break;
        }
        total += static_cast<std::size_t>(count);
        if (total == sizeof buffer)
            break;
    }
    ::close(fd);
    if (failed || total != key_file_size) {
        if (why && !failed)
            *why = total > key_file_size ? format_text("it holds more than {} bytes", key_file_size)
                                         : format_text("it holds {} bytes, not {}", total, key_file_size);
        OPENSSL_cleanse(buffer, sizeof buffer);
        return KeyRead::Unusable;
    }
    std::memcpy(key.data(), buffer, key_file_size);
    OPENSSL_cleanse(buffer, sizeof buffer);
    return KeyRead::Ok;
}

bool write_all(int fd, const unsigned char* bytes, std::size_t size)
{
    while (size > 0) {
        ssize_t count = ::write(fd, bytes, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        bytes += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

// Creates the key file with a fresh key, owner-only from its first byte. It never replaces a file:
// when another opener won the race, its key is read and used instead.
std::expected<void, std::string> create_key(const fs::path& path, std::span<unsigned char, key_file_size> key)
{
    if (!fill_random(key.data(), key_file_size))
        return std::unexpected(std::string("could not draw a random key"));
    std::string temporary = path.string() + ".new-XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(format_text("could not store a new key: {}", std::strerror(errno)));
    fchmod(fd, 0600);
    bool written = write_all(fd, key.data(), key_file_size) && fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        unlink(temporary.c_str());
        return std::unexpected(std::string("could not store a new key: write failed"));
    }
    int linked = link(temporary.c_str(), path.c_str());
    int link_error = errno;
    unlink(temporary.c_str());
    if (linked == 0)
        return {};
    if (link_error == EEXIST) {
        std::string why;
        const KeyRead read = read_key(path, key, &why);
        if (read == KeyRead::Ok)
            return {};
        if (read == KeyRead::Refused)
            return std::unexpected(why);
    }
    return std::unexpected(format_text("could not store a new key: {}", std::strerror(link_error)));
}

// Renames the file to the name, or to the name with "-2" to "-9" when that is taken: a file moved aside
// earlier in the same second is never replaced. 0, or -1 with errno set.
int move_aside(const fs::path& file, const std::string& name)
{
    for (int attempt = 1; attempt <= 9; ++attempt) {
        const std::string target = attempt == 1 ? name : name + "-" + std::to_string(attempt);
        if (renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return 0;
        if (errno == EINVAL) {
            // A file system without the no-replace flag: check first, then rename.
            struct stat info { };
            if (lstat(target.c_str(), &info) == 0)
                continue;
            return rename(file.c_str(), target.c_str());
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

}

std::expected<void, std::string> load_key(
    const fs::path& folder, std::span<unsigned char, key_file_size> key, const std::function<bool()>& holds_sealed_data)
{
    fs::path current = folder / "quillmark.key";
    fs::path earlier = folder / "marrowby.key";
    // Whatever stands at a name counts, a link included: it is refused below, not passed over.
    auto present = [](const fs::path& path) {
        std::error_code error;
        return fs::symlink_status(path, error).type() != fs::file_type::not_found;
    };
    fs::path chosen = (present(earlier) && !present(current)) ? earlier : current;
    std::string why;
    const KeyRead read = read_key(chosen, key, &why);
    if (read == KeyRead::Refused)
        return std::unexpected(why);
    if (read == KeyRead::Failed)
        return std::unexpected(format_text("could not read the key file: {}", why));
    // A new key beside rows sealed with the old one would leave one set or the other unreadable for good.
    if (read != KeyRead::Ok && holds_sealed_data())
        return std::unexpected(format_text(
            "the key file {} is missing or unreadable, and the database holds data sealed with it: {}", chosen.string(), why));
    switch (read) {
    case KeyRead::Ok:
        return {};
    case KeyRead::Missing:
    case KeyRead::Failed:
    case KeyRead::Refused:
        break;
    case KeyRead::Unusable: {
        // Never overwrite a key we cannot read: what it encrypted may still be recovered from it.
        auto seconds
            = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        const std::string aside = chosen.string() + ".bad-" + std::to_string(seconds);
        if (move_aside(chosen, aside) != 0) {
            const int rename_error = errno;
            // Another opener may have moved it and made a new key already.
            std::string again;
            const KeyRead reread = read_key(chosen, key, &again);
            if (reread == KeyRead::Ok)
                return {};
            if (reread == KeyRead::Refused)
                return std::unexpected(again);
            if (rename_error != ENOENT)
                return std::unexpected(
                    format_text("could not move the unreadable key file aside: {}", std::strerror(rename_error)));
        }
        break;
    }
    }
    return create_key(chosen, key);
}
