/*
 * Tests the autostart entry. set_autostart writes or removes a desktop entry under
 * .config/autostart in the home folder, autostart_enabled reports whether one is there, and
 * autostart_entry builds the entry text with the program path quoted on the Exec line. Every test
 * runs in a ScopedHome, so entries land in a throwaway home. The last test launches a built entry
 * through gio launch, showing that a real reader starts the program with the single argument
 * --minimized.
 */
#include "capture/autostart.h"
#include "support/support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

std::string expected_entry(const std::string& exec_line)
{
    // Seven lines with the Exec line fourth. Each test passes only the Exec line, because only
    // that line varies.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillmark\n"
           "Comment=Automatic time tracking, entirely on this machine\n"
        + exec_line
        + "\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n";
}

fs::path autostart_folder(const ScopedHome& home)
{
    return home.path() / ".config/autostart";
}

}

TEST(Autostart, TurningOnWritesTheSevenLinesWithThisProgramsPathAndCreatesTheFolder)
{
    ScopedHome home;
    // /proc/self/exe names the running test binary, the program path that set_autostart writes.
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    // A quote, backtick, dollar, backslash or percent sign would be escaped in the entry and make
    // the plain expected line below wrong.
    ASSERT_EQ(self.find_first_of("\"`$\\%"), std::string::npos) << "the build folder needs a plain path: " << self;
    ASSERT_FALSE(fs::exists(autostart_folder(home)));

    ASSERT_TRUE(set_autostart(true));
    const fs::path entry = autostart_folder(home) / "quillmark.desktop";
    EXPECT_EQ(read_file(entry), expected_entry("Exec=\"" + self + "\" --minimized"));
    EXPECT_TRUE(autostart_enabled());
    EXPECT_EQ(autostart_path(), entry);

    // A second time rewrites the same content.
    write_file(entry, "stale");
    ASSERT_TRUE(set_autostart(true));
    EXPECT_EQ(read_file(entry), expected_entry("Exec=\"" + self + "\" --minimized"));

    ASSERT_TRUE(set_autostart(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(autostart_enabled());
    // Turning off twice is not an error.
    EXPECT_TRUE(set_autostart(false)) << "turning off with no entry succeeds";
}

TEST(Autostart, AnEarlierNameEntryFoundAloneIsRemovedAndReadsAsOff)
{
    ScopedHome home;
    const fs::path earlier = autostart_folder(home) / "marrowby.desktop";
    fs::create_directories(earlier.parent_path());
    write_file(earlier, "[Desktop Entry]\nExec=marrowby\n");

    // Reading the state removes an earlier-name entry that stands alone, and creates no current
    // entry in its place.
    EXPECT_FALSE(autostart_enabled());
    EXPECT_FALSE(fs::exists(earlier)) << "removed, not renamed";
    EXPECT_FALSE(fs::exists(autostart_folder(home) / "quillmark.desktop"));

    ASSERT_TRUE(set_autostart(true));
    EXPECT_TRUE(autostart_enabled());

    // Beside a current entry the earlier one is left alone.
    write_file(earlier, "kept");
    EXPECT_TRUE(autostart_enabled());
    EXPECT_EQ(read_file(earlier), "kept");
}

// Without a usable HOME: home_folder_test.
TEST(Autostart, FailuresGiveTheirTexts)
{
    {
        ScopedHome home;
        // A plain file at .config makes creating the autostart folder fail.
        write_file(home.path() / ".config", "a file where the folder should be");
        auto result = set_autostart(true);
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.error().empty());
        EXPECT_FALSE(autostart_enabled());
    }
    {
        ScopedHome home;
        fs::create_directories(autostart_folder(home) / "quillmark.desktop"); // a folder cannot be written
        auto result = set_autostart(true);
        ASSERT_FALSE(result);
        // The error is the system's text for writing to a directory.
        EXPECT_EQ(result.error(), "Is a directory");
    }
}

TEST(AutostartEntry, EscapesThePathAsAQuotedExecArgument)
{
    struct Case {
        const char* path;
        const char* exec;
    };
    // Inside the quotes, a space is kept as is. A quote, dollar, backtick or backslash gets a
    // backslash, and the string escaping of the file then doubles each backslash, so a quote
    // becomes \\" in the file. A percent sign is doubled, and a newline becomes the two characters
    // \n so the entry stays one line.
    const Case cases[] = {
        { "/opt/My Apps/quillmark", R"(Exec="/opt/My Apps/quillmark" --minimized)" },
        { R"(/opt/a "b"/quillmark)", R"(Exec="/opt/a \\"b\\"/quillmark" --minimized)" },
        { "/opt/100%/quillmark", R"(Exec="/opt/100%%/quillmark" --minimized)" },
        { R"(/home/me/My "Quill" 100%/quillmark)", R"(Exec="/home/me/My \\"Quill\\" 100%%/quillmark" --minimized)" },
        { "/opt/$HOME/`id`/quillmark", R"(Exec="/opt/\\$HOME/\\`id\\`/quillmark" --minimized)" },
        { R"(/opt/back\slash/quillmark)", R"(Exec="/opt/back\\\\slash/quillmark" --minimized)" },
        { "/opt/two\nlines/quillmark", R"(Exec="/opt/two\nlines/quillmark" --minimized)" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(autostart_entry(c.path), expected_entry(c.exec));
    }
}

// A real Desktop Entry reader (GLib's, through `gio launch`) must start the program at an awkward path
// with exactly one argument, --minimized. No percent sign here: GLib 2.74 looks for the program before
// it expands "%%", so it cannot start a program whose path holds one, however the entry is written.
TEST(AutostartEntry, ADesktopEntryReaderStartsTheProgramAtAnAwkwardPath)
{
    ScopedHome home;
    ScopedSessionBus bus;
    ASSERT_TRUE(bus.ok());
    // The folder name holds quotes, a dollar sign, backticks and a backslash, all of which need
    // escaping.
    const fs::path folder = home.path() / R"(my "odd" $HOME `x` back\slash)";
    fs::create_directories(folder);
    const fs::path program = folder / "quillmark";
    const fs::path seen = home.path() / "seen.txt";
    // The script records $0 and its arguments, each followed by |. It writes a temporary file and
    // then moves it, so the poll never reads a half-written file.
    write_file(program, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > \"$SEEN.tmp\" && mv \"$SEEN.tmp\" \"$SEEN\"\n");
    fs::permissions(program, fs::perms::owner_all);
    const fs::path entry = home.path() / "quillmark.desktop";
    write_file(entry, autostart_entry(program.string()));

    // SEEN reaches the script through the environment. Launching returns before the program runs,
    // so the test polls for the file.
    auto launched = run_and_capture({ "gio", "launch", entry.string() }, { "SEEN=" + seen.string() });
    ASSERT_EQ(launched.status, 0) << launched.err;
    ASSERT_TRUE(poll_until(std::chrono::seconds(10), [&] { return fs::exists(seen); }));
    // The program path followed by --minimized and nothing else.
    EXPECT_EQ(read_file(seen), program.string() + "|--minimized|");
}
