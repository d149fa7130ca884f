#include "db/data_folder.h"

#include "base/files.h"
#include "base/text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Checked on the folder itself, never through a link: whoever could plant one could read what goes in. Only
// narrowed: a folder its owner made read-only stays so, and the open then says the database is read-only.
std::expected<fs::path, std::string> owned_private_folder(const fs::path& folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        struct stat info { };
        if (lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
            return std::unexpected(format_text("the data folder {} is a link, not a folder", folder.string()));
        if (error == ENOTDIR)
            return std::unexpected(format_text("the data folder {} is not a folder", folder.string()));
        return std::unexpected(format_text("could not open the data folder {}: {}", folder.string(), std::strerror(error)));
    }
    struct stat info { };
    std::expected<fs::path, std::string> result = folder;
    if (fstat(fd, &info) != 0)
        result = std::unexpected(format_text("could not open the data folder {}: {}", folder.string(), std::strerror(errno)));
    else if (info.st_uid != geteuid())
        result = std::unexpected(format_text("the data folder {} belongs to another user", folder.string()));
    else if ((info.st_mode & 07777) != (info.st_mode & 0700) && fchmod(fd, info.st_mode & 0700) != 0)
        result = std::unexpected(
            format_text("could not make the data folder {} private: {}", folder.string(), std::strerror(errno)));
    close(fd);
    return result;
}

}

std::expected<fs::path, std::string> data_folder()
{
    auto home = home_folder();
    if (!home)
        return std::unexpected(home.error());
    const fs::path base = *home / ".local" / "share";
    const fs::path folder = base / "Quillmark";
    const fs::path earlier = base / "Marrowby";
    struct stat info { };
    if (stat(folder.c_str(), &info) != 0 && stat(earlier.c_str(), &info) == 0) {
        // Another process may have moved it a moment ago; then the new folder is there to use.
        if (rename(earlier.c_str(), folder.c_str()) != 0 && stat(folder.c_str(), &info) != 0)
            return owned_private_folder(earlier);
    }
    std::error_code ignored;
    fs::create_directories(base, ignored);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(format_text("could not make the data folder {}: {}", folder.string(), std::strerror(errno)));
    return owned_private_folder(folder);
}
