#include "ics/ics.h"

#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t most_files = 12;
// A failed read of a folder may be one bad entry; a folder that keeps failing is given up.
constexpr int folder_read_attempts = 3;

bool has_ics_extension(const fs::path& path)
{
    const std::string name = path.filename().string();
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot != 4)
        return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return extension == "ICS";
}

}

std::vector<fs::path> find_ics_files()
{
    auto home = home_folder();
    if (!home)
        return {};

    std::vector<fs::path> found;
    for (const char* name : { "Downloads", "Desktop", "Documents" }) {
        const fs::path folder = *home / name;
        std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), closedir);
        if (!listing)
            continue;
        // Read by hand rather than with a directory iterator, which ends for good at the first failed read.
        int failures = 0;
        while (failures < folder_read_attempts) {
            errno = 0;
            const dirent* entry = readdir(listing.get());
            if (!entry) {
                if (errno == 0)
                    break;
                ++failures;
                continue;
            }
            failures = 0;
            const std::string_view entry_name = entry->d_name;
            if (entry_name == "." || entry_name == "..")
                continue;
            fs::path path = folder / entry_name;
            if (has_ics_extension(path))
                found.push_back(std::move(path));
        }
    }
    std::sort(found.begin(), found.end());
    if (found.size() > most_files)
        found.resize(most_files);
    return found;
}
