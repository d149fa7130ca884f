// The GNOME Shell test wrapper run by a user who is not root and cannot become root without a password.
#include "support/support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(GnomeShellWrapper, WithoutRootItSkipsLoudlyInsteadOfFailing)
{
    std::vector<std::string> as_user;
    if (geteuid() == 0) {
        as_user = { "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups" };
    } else if (run_and_capture({ "sh", "-c", "command -v sudo >/dev/null && sudo -n true" }, {}, 10s).status == 0) {
        GTEST_SKIP() << "this user becomes root through sudo without a password, so the wrapper would run for real";
    }

    // A copy that any user can read, whatever the permissions of the checkout.
    fs::path folder = make_temp_dir("quillmark-wrapper");
    fs::path source = fs::path(QUILLMARK_TEST_DATA).parent_path() / "gnome";
    for (const char* script : { "with-gnome-shell.sh", "chroot-lib.sh" })
        fs::copy_file(source / script, folder / script);
    fs::create_directory(folder / "extension");
    write_file(folder / "extension/metadata.json", "{\n  \"uuid\": \"probe@example.org\"\n}\n");
    fs::path marker = folder / "ran";
    // Writable by all, so that a run that wrongly went ahead could leave the marker.
    ::chmod(folder.c_str(), 0777);

    std::vector<std::string> argv = as_user;
    for (std::string part : { (folder / "with-gnome-shell.sh").string(), (folder / "extension").string(),
             std::string("/usr/bin/touch"), marker.string() })
        argv.push_back(part);
    CommandOutput run = run_and_capture(argv, {}, 60s);

    EXPECT_EQ(run.status, 77) << run.out << run.err;
    EXPECT_NE(run.out.find("### SKIPPED: GNOME Shell tests NOT RUN - they need root"), std::string::npos) << run.out;
    EXPECT_FALSE(fs::exists(marker)) << "the tests ran without the shell";
    fs::remove_all(folder);
}
