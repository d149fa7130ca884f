#include "base/files.h"

#include "base/text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// 0 on success, else the errno of the step that failed.
int write_all(const std::filesystem::path& path, std::string_view bytes, mode_t mode, bool owner_only)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return errno;
    // A file that existed before keeps its bits unless they are narrowed here.
    if (owner_only && fchmod(fd, mode) != 0) {
        int error = errno;
        close(fd);
        return error;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            int error = errno;
            close(fd);
            return error;
        }
        written += static_cast<std::size_t>(count);
    }
    if (close(fd) != 0 && errno != EINTR)
        return errno;
    return 0;
}

}

std::expected<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes)
{
    if (int error = write_all(path, bytes, 0666, false))
        return std::unexpected(std::string(std::strerror(error)));
    return {};
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view bytes)
{
    if (int error = write_all(path, bytes, 0600, true))
        return std::unexpected(format_text("{} (os error {})", std::strerror(error), error));
    return {};
}
