/*
 * Runs open_online_accounts with PATH holding only a temporary folder of shell scripts. Each
 * script writes its arguments into a file of its own name in a marks folder. The tests check which
 * program starts first and with what argument, that unusable programs are passed over, that no
 * started process is left unreaped, and the error text when nothing can run.
 */
#include "eds/calendar_refresh.h"
#include "support/support.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Processes whose parent is this test, zombies included.
std::vector<std::string> own_children()
{
    std::vector<std::string> children;
    const std::string parent = std::to_string(getpid());
    // The parent pid is the fourth field of /proc/<pid>/stat, after pid, command and state.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names under /proc are processes; entries such as "self" are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
        // pid (comm) state ppid ...: the command may hold blanks and parentheses, so read after the last ")".
        auto close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        // The state is kept with the pid, so a failure message shows a zombie as Z.
        if (ppid == parent)
            children.push_back(name + " " + state);
    }
    return children;
}

}

class OpenOnlineAccounts : public ::testing::Test {
protected:
    fs::path bin = make_temp_dir("quillmark-bin");
    fs::path marks = make_temp_dir("quillmark-marks");
    // PATH names only bin, so only the installed scripts can be found.
    ScopedEnv path { "PATH", bin.string() };

    void TearDown() override
    {
        fs::remove_all(bin);
        fs::remove_all(marks);
    }
    // A stand-in settings program that notes its arguments and exits.
    void install(const std::string& name, fs::perms mode = fs::perms::owner_all)
    {
        write_file(bin / name, "#!/bin/sh\necho \"$@\" > " + (marks / name).string() + "\n");
        // mode lets a test install a file that is present but not executable.
        fs::permissions(bin / name, mode);
    }
    std::string started(const std::string& name)
    {
        // The script runs on its own. The redirect creates the file before echo writes to it, so
        // the wait also needs the file to be non-empty.
        poll_until(std::chrono::seconds(10), [&] { return fs::exists(marks / name) && !read_file(marks / name).empty(); });
        return read_file(marks / name);
    }
};

TEST_F(OpenOnlineAccounts, StartsTheFirstProgramThatExists)
{
    install("gnome-control-center");
    install("systemsettings");
    install("xdg-open");
    // Only the first of the three scripts may run; the marks of the other two must never appear.
    ASSERT_TRUE(open_online_accounts());
    EXPECT_EQ(started("gnome-control-center"), "online-accounts\n");
    EXPECT_TRUE(poll_until(std::chrono::seconds(10), [] { return own_children().empty(); })) << "a child was left unreaped";
    EXPECT_FALSE(fs::exists(marks / "systemsettings"));
    EXPECT_FALSE(fs::exists(marks / "xdg-open"));
}

TEST_F(OpenOnlineAccounts, FallsThroughMissingAndUnusablePrograms)
{
    install("gnome-control-center", fs::perms::owner_read); // present but not executable
    install("systemsettings");
    ASSERT_TRUE(open_online_accounts());
    EXPECT_EQ(started("systemsettings"), "kcm_kaccounts\n");

    // gnome-control-center is still not executable, so with systemsettings gone xdg-open is the
    // next program tried.
    fs::remove(bin / "systemsettings");
    install("xdg-open");
    ASSERT_TRUE(open_online_accounts());
    EXPECT_EQ(started("xdg-open"), "gnome-control-center://online-accounts\n");
    EXPECT_TRUE(poll_until(std::chrono::seconds(10), [] { return own_children().empty(); })) << "a child was left unreaped";
}

TEST_F(OpenOnlineAccounts, NoProgramGivesTheFallbackText)
{
    // bin is empty, so no program exists and the result carries the fallback text as its error.
    auto opened = open_online_accounts();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "Open your computer's settings and add the account under Online Accounts.");
}
