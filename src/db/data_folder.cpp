#include "db/data_folder.h"

#include "base/unicode.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>

namespace fs = std::filesystem;

void create_private_folder(const fs::path& folder)
{
    std::error_code ignored;
    if (folder.has_parent_path())
        fs::create_directories(folder.parent_path(), ignored);
    if (mkdir(folder.c_str(), 0700) != 0 && errno == EEXIST) {
        // Left as it is: a folder the user made keeps its permissions.
    }
}

fs::path data_folder()
{
    fs::path base = ".";
    if (const char* home = std::getenv("HOME")) {
        std::string_view text(home);
        // An empty or relative HOME would tie the data folder to the current folder.
        if (sanitize_utf8(text) == text && text.starts_with('/'))
            base = fs::path(home) / ".local" / "share";
    }
    fs::path folder = base / "Quillmark";
    fs::path earlier = base / "Marrowby";
    std::error_code error;
    struct stat info { };
    if (stat(folder.c_str(), &info) != 0 && stat(earlier.c_str(), &info) == 0) {
        if (rename(earlier.c_str(), folder.c_str()) != 0) {
            // Another process may have moved it a moment ago; then the new folder is there to use.
            if (stat(folder.c_str(), &info) != 0)
                return earlier;
        }
    }
    create_private_folder(folder);
    return folder;
}
