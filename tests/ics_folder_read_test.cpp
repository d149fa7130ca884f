#include "ics/ics.h"
#include "support/support.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// A folder read that fails, as on a damaged disk or a network file system, cannot be set up with files alone.
// This program's readdir stands in for the C library's and fails on request, then hands over to the real one.
namespace {

enum class ReadFault { None, NextEntryOnce, FolderForGood };

std::atomic<ReadFault> fault { ReadFault::None };
std::atomic<DIR*> failing_folder { nullptr };
std::atomic<int> injected { 0 };
std::string lost_entry;

}

extern "C" dirent* readdir(DIR* folder)
{
    static auto real = reinterpret_cast<dirent* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir"));
    if (failing_folder.load() == folder) {
        ++injected;
        errno = EIO;
        return nullptr;
    }
    dirent* entry = real(folder);
    if (!entry || fault.load() == ReadFault::None || entry->d_name == std::string(".") || entry->d_name == std::string(".."))
        return entry;
    ++injected;
    errno = EIO;
    if (fault.exchange(ReadFault::None) == ReadFault::FolderForGood)
        failing_folder = folder;
    else
        lost_entry = entry->d_name;
    return nullptr;
}

// A closed folder's handle may come back for the next folder opened.
extern "C" int closedir(DIR* folder)
{
    static auto real = reinterpret_cast<int (*)(DIR*)>(dlsym(RTLD_NEXT, "closedir"));
    DIR* expected = folder;
    failing_folder.compare_exchange_strong(expected, nullptr);
    return real(folder);
}

namespace {

class FolderReadFails : public ::testing::Test {
protected:
    void SetUp() override
    {
        injected = 0;
        for (const char* name : { "a.ics", "b.ics", "c.ics", "d.ics" })
            write_file(home.path() / "Desktop" / name, "");
        write_file(home.path() / "Documents/later.ics", "");
    }
    void TearDown() override
    {
        fault = ReadFault::None;
        failing_folder = nullptr;
    }
    std::vector<fs::path> desktop_files_but(const std::string& left_out)
    {
        std::vector<fs::path> paths;
        for (const char* name : { "a.ics", "b.ics", "c.ics", "d.ics" })
            if (name != left_out)
                paths.push_back(home.path() / "Desktop" / name);
        paths.push_back(home.path() / "Documents/later.ics");
        return paths;
    }

    ScopedHome home;
    ScopedEnv no_profile { "USERPROFILE", std::nullopt };
};

}

TEST_F(FolderReadFails, AnEntryThatCannotBeReadIsLeftOutAndTheFolderRead)
{
    // Downloads is missing, so the first entry read is Desktop's first, in whatever order the disk keeps.
    fault = ReadFault::NextEntryOnce;
    auto files = find_ics_files();
    ASSERT_EQ(injected.load(), 1) << "the listing does not read through readdir";
    EXPECT_EQ(files, desktop_files_but(lost_entry));
}

TEST_F(FolderReadFails, AFolderThatKeepsFailingIsGivenUpAndTheNextOneRead)
{
    fault = ReadFault::FolderForGood;
    auto files = find_ics_files();
    EXPECT_GE(injected.load(), 2) << "a failed read is tried again";
    EXPECT_LE(injected.load(), 10) << "but not for ever";
    EXPECT_EQ(files, (std::vector<fs::path> { home.path() / "Documents/later.ics" }));
}
