/*
 * Checks that the ICS listing cache gives what a fresh find_ics_files call gives after files are
 * added and removed, after folders appear and vanish, and after HOME changes. age() backdates a
 * folder so the cache treats it as settled and may answer from memory.
 */
#include "ics/ics.h"
#include "ics/ics_files_cache.h"
#include "support/support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Sets a folder's modification time a minute into the past, as if nothing had changed there since.
void age(const fs::path& folder)
{
    // Static, so every call sets the same instant: a second age() after a removal gives the folder
    // back the time it had when listed, which is why the removed a.ics is still counted.
    static const timespec minute_ago = [] {
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        now.tv_sec -= 60;
        return now;
    }();
    const timespec times[2] { minute_ago, minute_ago };
    ASSERT_EQ(utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

}

TEST(CachedIcsFiles, GivesWhatAFreshListingGivesAfterEveryChange)
{
    ScopedHome home;
    IcsFilesCache cache;
    EXPECT_TRUE(cached_ics_files(cache).empty());

    write_file(home.path() / "Downloads/a.ics", "");
    EXPECT_EQ(cached_ics_files(cache), find_ics_files()) << "a new folder";
    write_file(home.path() / "Downloads/b.ICS", "");
    // The folder's time can equal the one just listed, yet b.ics is expected, so a folder changed
    // that recently is read again.
    EXPECT_EQ(cached_ics_files(cache).size(), 2u) << "a file added in the same instant";

    // Settled folders are read from memory, and a change of their time is still seen.
    age(home.path() / "Downloads");
    EXPECT_EQ(cached_ics_files(cache).size(), 2u);
    fs::remove(home.path() / "Downloads/a.ics");
    age(home.path() / "Downloads");
    EXPECT_EQ(cached_ics_files(cache).size(), 2u) << "the same time as listed: the listing is kept";
    write_file(home.path() / "Downloads/c.ics", "");
    EXPECT_EQ(cached_ics_files(cache), find_ics_files());

    write_file(home.path() / "Documents/d.ics", "");
    EXPECT_EQ(cached_ics_files(cache), find_ics_files()) << "another of the folders appears";
    fs::remove_all(home.path() / "Downloads");
    EXPECT_EQ(cached_ics_files(cache), find_ics_files()) << "a folder that goes away";

    ScopedHome other;
    write_file(other.path() / "Desktop/e.ics", "");
    EXPECT_EQ(cached_ics_files(cache), find_ics_files()) << "another home";
    EXPECT_EQ(cached_ics_files(cache).size(), 1u);
}
