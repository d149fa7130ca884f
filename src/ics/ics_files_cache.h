#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What find_ics_files gives, listed again only when it could give something else: when the home folder or one of
// its three folders changed (its identity or modification time). A folder modified in the two seconds before a
// listing is listed again on every call until that time has passed, so a change within one tick of the file
// system's clock is never missed. Listing a folder of thousands of downloads takes milliseconds; the screens
// that show the files ask on every frame.
//
//     IcsFilesCache cache;                                   // kept between frames
//     for (const auto& path : cached_ics_files(cache)) ...

struct IcsFolderStamp {
    bool exists { false };
    std::uint64_t device { 0 };
    std::uint64_t inode { 0 };
    std::int64_t modified_ns { 0 };
    bool operator==(const IcsFolderStamp&) const = default;
};

struct IcsFilesCache {
    bool listed { false };
    std::string home;
    std::array<IcsFolderStamp, 3> stamps;
    std::int64_t listed_at_ns { 0 };
    std::vector<std::filesystem::path> files;
};

const std::vector<std::filesystem::path>& cached_ics_files(IcsFilesCache& cache);
