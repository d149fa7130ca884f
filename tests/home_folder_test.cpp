/*
 * Runs the home-probe program with HOME unset, empty, relative or not valid UTF-8, against a
 * password database the fixture builds, and checks the line each action prints. For every case the
 * fixture's probe builds that database, with or without a home for the user, points PATH at an
 * empty folder and runs the actions from a working folder. The test then checks that files appear
 * under the database's home only when it names one, and that the Quillmark folder already in the
 * working folder stays empty either way.
 */
#include "base/text.h"
#include "capture/extension_installer.h"
#include "support/shared_machine.h"
#include "support/store_support.h"
#include "support/support.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Without a usable HOME every path under the home folder comes from the password database, and from nothing else:
// the probe runs with HOME as each case sets it, a password database of the test's own, and a working folder that
// already holds a Quillmark folder, which must stay untouched.
class WithoutUsableHome : public testing::Test {
protected:
    // The Quillmark folder in the working folder is where a path taken relative to the working
    // folder would land, and the calendar file makes the ics-files line list exactly one path
    // whenever the database's home is used.
    void SetUp() override
    {
        fs::create_directories(work / "Quillmark");
        write_file(password_home / "Desktop/meeting.ics", "BEGIN:VCALENDAR\n");
    }
    void TearDown() override
    {
        for (const fs::path& folder : { work, password_home, database, no_programs })
            fs::remove_all(folder);
    }

    // The probe's lines for the actions, run with HOME as given.
    std::optional<std::string> probe(const std::optional<std::string>& home_value, bool known_user)
    {
        // With known_user false the database gives the user no home, so every action must report
        // that there is none; a nullopt result is what the test reads as the wrapper library being
        // absent.
        auto nss = own_password_database(database, known_user ? std::optional(password_home) : std::nullopt);
        if (!nss)
            return std::nullopt;
        std::vector<std::string> env = *nss;
        env.push_back("PATH=" + no_programs.string()); // no gnome-extensions: the installer stops after its files
        // HOME takes the case's value only for this run, and a nullopt value is the HOME-unset
        // case.
        ScopedEnv home("HOME", home_value);
        auto run = run_and_capture(
            { QUILLMARK_HOME_PROBE, work.string(), "data-folder", "store", "autostart-on", "extension", "ics-files" }, env);
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    ScopedHome scoped_home; // the test's own HOME, put back after each case
    fs::path work { make_temp_dir("quillmark-work") };
    fs::path password_home { make_temp_dir("quillmark-passwd-home") };
    fs::path database { make_temp_dir("quillmark-passwd") };
    fs::path no_programs { make_temp_dir("quillmark-no-programs") };
};

}

TEST_F(WithoutUsableHome, EveryPathComesFromThePasswordDatabaseOrFailsAndNothingLandsInTheWorkingFolder)
{
    // Expected lines when the database names a home: the data folder and the store share one path,
    // and each listed calendar file is followed by a space, so an empty listing leaves just
    // "ics-files " as in the unknown case.
    const std::string data = (password_home / ".local/share/Quillmark").string();
    const std::string known = format_text("data-folder ok {}\n"
                                          "store ok {}\n"
                                          "autostart-on ok {}\n"
                                          "extension could not run gnome-extensions: No such file or directory\n"
                                          "ics-files {} \n",
        data, data, (password_home / ".config/autostart/quillmark.desktop").string(),
        (password_home / "Desktop/meeting.ics").string());
    const std::string unknown = "data-folder error no home folder\n"
                                "store error no home folder\n"
                                "autostart-on error no home folder\n"
                                "extension no home folder\n"
                                "ics-files \n";
    struct Case {
        std::optional<std::string> home;
        const char* why;
    };
    const Case cases[] = {
        { std::nullopt, "HOME unset" },
        { "", "HOME empty" },
        { "relative/home", "HOME relative" },
        { "/tmp/\xff\xfe", "HOME not valid UTF-8" },
    };
    for (const Case& c : cases) {
        for (bool known_user : { true, false }) {
            SCOPED_TRACE(format_text("{}, {}", c.why, known_user ? "a home in the password database" : "no home there"));
            auto lines = probe(c.home, known_user);
            if (!lines)
                GTEST_SKIP() << "NOT TESTED: libnss_wrapper.so is missing (scripts/setup installs libnss-wrapper)";
            EXPECT_EQ(*lines, known_user ? known : unknown);
            EXPECT_EQ(folder_entries(work), std::vector<std::string> { "Quillmark" });
            EXPECT_TRUE(folder_entries(work / "Quillmark").empty());
            // Files land under the database's home exactly when it names one.
            EXPECT_EQ(fs::exists(password_home / ".local/share/Quillmark/marrowby.db"), known_user);
            EXPECT_EQ(fs::exists(password_home / ".config/autostart/quillmark.desktop"), known_user);
            EXPECT_EQ(
                fs::exists(password_home / ".local/share/gnome-shell/extensions" / std::string(extension_uuid) / "extension.js"),
                known_user);
            // The next run must start from a home holding only Desktop, or these exists checks
            // would see the earlier run's files.
            for (const char* made : { ".local", ".config" })
                fs::remove_all(password_home / made);
        }
    }
}
