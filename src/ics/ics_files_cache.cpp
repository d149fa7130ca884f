/*
 * Keeps the result of find_ics_files in a caller-owned cache and lists the folders again only when
 * it may be out of date. Each call stamps the three folders (device, inode, modification time) and
 * compares them and the home path with those kept from the last listing.
 */
#include "ics/ics_files_cache.h"

#include "base/files.h"
#include "ics/ics.h"

#include <ctime>
#include <optional>
#include <sys/stat.h>

namespace {

// Two seconds in nanoseconds: a folder modified this close to the last listing is not trusted to
// show a later change in its stamp.
constexpr std::int64_t settle_ns = 2'000'000'000;

IcsFolderStamp stamp_of(const std::filesystem::path& folder)
{
    struct stat info { };
    if (stat(folder.c_str(), &info) != 0)
        return {};
    return { true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec };
}

std::int64_t now_ns()
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}

const std::vector<std::filesystem::path>& cached_ics_files(IcsFilesCache& cache)
{
    // The home folder as find_ics_files chooses it.
    auto found_home = home_folder();
    const std::string home = found_home ? found_home->native() : std::string();
    std::array<IcsFolderStamp, 3> stamps;
    if (!home.empty()) {
        const char* names[] = { "Downloads", "Desktop", "Documents" };
        for (std::size_t i = 0; i < stamps.size(); ++i)
            stamps[i] = stamp_of(std::filesystem::path(home) / names[i]);
    }
    bool settled = true;
    for (const IcsFolderStamp& stamp : stamps)
        settled = settled && (!stamp.exists || stamp.modified_ns < cache.listed_at_ns - settle_ns);
    // An empty home path still matches a cached empty path, and then all three stamps stay
    // default.
    if (cache.listed && settled && cache.home == home && cache.stamps == stamps)
        return cache.files;
    // The stamps are taken before the listing, so a change made while it reads shows as a change next time.
    cache.listed_at_ns = now_ns();
    cache.files = find_ics_files();
    cache.home = home;
    cache.stamps = stamps;
    cache.listed = true;
    return cache.files;
}
