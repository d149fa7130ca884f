#include "base/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::expected<void, std::string> write_whole_file(const std::filesystem::path& path, std::string_view bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(std::string(std::strerror(errno)));
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t count = write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            int error = errno;
            close(fd);
            return std::unexpected(std::string(std::strerror(error)));
        }
        written += static_cast<std::size_t>(count);
    }
    if (close(fd) != 0 && errno != EINTR)
        return std::unexpected(std::string(std::strerror(errno)));
    return {};
}
