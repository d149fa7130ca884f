/*
 * Tests the GNOME Shell extension installer. install_extension writes metadata.json, extension.js
 * and programs.json into the home's extension folder, runs gnome-extensions enable and probes the
 * session bus; when the shell refuses, it falls back to editing the shell's enabled and disabled
 * lists through gsettings. refresh_installed_extension runs when the window starts. The
 * FakeGnomeExtensions fixture puts generated shell scripts first on PATH inside a temporary home
 * and a private session bus. Tests check the returned error text, timing bounds, the files written
 * and the settings left behind, and GUI tests poll frames until the background extension_job ends.
 */
#include "app/central_panel.h"
#include "base/resources.h"
#include "capture/extension_installer.h"
#include "support/gui_driver.h"
#include "support/support.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sdbus-c++/sdbus-c++.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// The folder, named by extension_uuid, that the installer writes to and that every file check
// reads back from.
fs::path extension_folder(const ScopedHome& home)
{
    return home.path() / ".local/share/gnome-shell/extensions" / std::string(extension_uuid);
}

// The program that installs and the recorder's program beside it, by their real paths.
nlohmann::json installing_programs()
{
    // /proc/self/exe resolves to the running test binary, and install_extension runs in this same
    // process, so it sees the same path and the expected list is that binary plus the recorder
    // beside it.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    return nlohmann::json::array({ self.string(), (self.parent_path() / "quillmark-recorder").string() });
}

// The two resource files must match byte for byte, but programs.json is parsed first, so only its
// JSON array counts and not its spacing.
void expect_files_written(const ScopedHome& home)
{
    EXPECT_EQ(read_file(extension_folder(home) / "metadata.json"), resource_text("metadata.json"));
    EXPECT_EQ(read_file(extension_folder(home) / "extension.js"), resource_text("extension.js"));
    EXPECT_EQ(nlohmann::json::parse(read_file(extension_folder(home) / "programs.json")), installing_programs());
}

// The curly quotes around the uuid match what a refusing gnome-extensions prints on stderr;
// refused_text adds the prefix install_extension puts before a failed enable's reason.
const std::string refused_message = "Extension \u201c" + std::string(extension_uuid) + "\u201d does not exist";
const std::string refused_text = "Could not switch it on: " + refused_message;
const std::string log_in_again_text
    = "Switched on, but the desktop has not loaded it yet. Log out and back in once, and it will start recording.";

// A stand-in gnome-extensions on PATH that notes its arguments and ends as the script says, and a
// stand-in gsettings; a private session bus where nothing answers for the extension.
class FakeGnomeExtensions : public testing::Test {
protected:
    // By default gsettings reports a missing schema and exits 1, so tests that never call
    // use_settings also never succeed in the settings fallback.
    void SetUp() override { use_settings("echo 'No such schema \u201corg.gnome.shell\u201d' >&2; exit 1"); }

    void use_command(const std::string& body)
    {
        // The script writes all its arguments on one line to the arguments file, overwriting it on
        // each run, and then runs body, whose exit status becomes the command's.
        write_file(
            m_bin / "gnome-extensions", "#!/bin/sh\necho \"$@\" > '" + (m_bin / "arguments").string() + "'\n" + body + "\n");
        // owner_all gives the owner read, write and execute, which is needed for the script to run
        // from PATH.
        fs::permissions(m_bin / "gnome-extensions", fs::perms::owner_all);
    }
    std::string arguments() { return read_file(m_bin / "arguments"); }

    // The shell's settings as files holding each key's printed value; the body runs first.
    void use_settings(const std::string& body)
    {
        // The generated script runs body first, then accepts only schema org.gnome.shell as $2
        // with a key file named $3 already in the bin folder; otherwise it exits 1. For example,
        // "set org.gnome.shell enabled-extensions ['a']" writes "['a']" plus a newline to
        // bin/enabled-extensions, and get prints that file back.
        write_file(m_bin / "gsettings",
            "#!/bin/sh\n" + body + "\n[ \"$2\" = org.gnome.shell ] && [ -f \"" + m_bin.string()
                + "/$3\" ] || exit 1\n"
                  "case \"$1\" in\n"
                  "  get) cat \""
                + m_bin.string()
                + "/$3\" ;;\n"
                  "  set) printf '%s\\n' \"$4\" > \""
                + m_bin.string()
                + "/$3\" ;;\n"
                  "  *) exit 1 ;;\n"
                  "esac\n");
        fs::permissions(m_bin / "gsettings", fs::perms::owner_all);
    }
    // The trailing newline matches what the script's set writes, so setting() always compares
    // against a value ending in a newline.
    void set_setting(const std::string& key, const std::string& value) { write_file(m_bin / key, value + "\n"); }
    std::string setting(const std::string& key) { return read_file(m_bin / key); }

    ScopedHome m_home;
    ScopedSessionBus m_bus;
    // Members initialise in declaration order, so m_bin exists before m_path reads it; /usr/bin
    // and /bin stay on PATH for the tools the scripts call.
    fs::path m_bin = make_temp_dir("quillmark-bin");
    ScopedEnv m_path { "PATH", m_bin.string() + ":/usr/bin:/bin" };
};

}

TEST(ExtensionFiles, MetadataNamesTheInstallersUuidWithItsKeysInOrder)
{
    // ordered_json keeps the file's key order, whereas plain json would sort the keys and hide any
    // reordering.
    auto metadata = nlohmann::ordered_json::parse(resource_text("metadata.json"));
    std::vector<std::string> keys;
    for (const auto& item : metadata.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "uuid", "name", "description", "shell-version", "version", "url" }));
    EXPECT_EQ(metadata["uuid"], std::string(extension_uuid));
    EXPECT_EQ(metadata["shell-version"], nlohmann::json({ "45", "46", "47", "48", "49", "50" }));
    // The resource must end with a newline.
    EXPECT_EQ(resource_text("metadata.json").back(), '\n');
    EXPECT_NE(
        resource_text("extension.js").find("export default class QuillmarkExtension extends Extension"), std::string_view::npos);
}

TEST(InstallExtension, WithoutGnomeExtensionsWritesBothFilesAndSaysWhy)
{
    ScopedHome home;
    // PATH names an empty folder, so gnome-extensions cannot be spawned, yet the files must still
    // be written and the older extension.js replaced.
    ScopedEnv path("PATH", make_temp_dir("quillmark-empty-path").string());
    write_file(home.path() / "stale", "");
    fs::create_directories(extension_folder(home));
    write_file(extension_folder(home) / "extension.js", "an older copy, replaced");

    auto result = install_extension();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "could not run gnome-extensions: No such file or directory");
    // Ties the literal above to gnome_extensions_spawn_error's formatting, so both change
    // together.
    EXPECT_EQ(result.error(), gnome_extensions_spawn_error("No such file or directory"));
    expect_files_written(home);
}

TEST(InstallExtension, AFolderThatCannotBeMadeGivesTheSystemsText)
{
    ScopedHome home;
    // A regular file named .local makes creating the folders below it fail with ENOTDIR; the error
    // is the bare system text with no prefix.
    write_file(home.path() / ".local", "a file where the folder should be");
    auto result = install_extension();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Not a directory");
}

// An extension an earlier version installed answered any program that asked; the window's start brings its files up
// to date, and leaves alone what is not an earlier installation.
TEST(RefreshInstalledExtension, TheWindowsStartBringsAnEarlierInstallationUpToDate)
{
    const std::string older_js = "// answers whoever asks\n";
    const std::string other_programs = "[\n  \"/opt/elsewhere/quillmark\"\n]\n";
    const std::string current_programs = installing_programs().dump(2) + "\n";
    const auto write_files = [](const fs::path& folder, const std::string& js, std::optional<std::string> programs) {
        fs::create_directories(folder);
        write_file(folder / "metadata.json", std::string(resource_text("metadata.json")));
        write_file(folder / "extension.js", js);
        if (programs)
            write_file(folder / "programs.json", *programs);
    };
    // Each case plants files, then states what the window's start must leave behind;
    // programs_after is read only when js_after is set.
    const struct {
        const char* name;
        std::function<void(const fs::path& folder)> plant;
        std::optional<std::string> js_after; // nothing: no folder at all
        std::optional<std::string> programs_after;
    } cases[] = {
        { "never installed", [](const fs::path&) {}, std::nullopt, std::nullopt },
        { "an earlier version", [&](const fs::path& folder) { write_files(folder, older_js, std::nullopt); },
            std::string(resource_text("extension.js")), current_programs },
        { "an earlier version with programs named",
            [&](const fs::path& folder) { write_files(folder, older_js, other_programs); },
            std::string(resource_text("extension.js")), other_programs },
        { "this version, installed for another copy of the program",
            [&](const fs::path& folder) { write_files(folder, std::string(resource_text("extension.js")), other_programs); },
            std::string(resource_text("extension.js")), other_programs },
        { "this version without its programs",
            [&](const fs::path& folder) { write_files(folder, std::string(resource_text("extension.js")), std::nullopt); },
            std::string(resource_text("extension.js")), current_programs },
        { "a FIFO in place of its code, which must not hold the window",
            [&](const fs::path& folder) {
                // The FIFO keeps other_programs beside it, so a refresh must replace the code
                // without rewriting the program list.
                write_files(folder, "", other_programs);
                fs::remove(folder / "extension.js");
                // A named pipe with mode 0600; opening it to read would block until a writer
                // appears, which is why the loop below checks the file type before reading.
                ASSERT_EQ(mkfifo((folder / "extension.js").c_str(), 0600), 0);
            },
            std::string(resource_text("extension.js")), other_programs },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedHome home;
        ScopedEnv no_first_run_choice("QUILLMARK_CAPTURE_MODE", "1");
        c.plant(extension_folder(home));
        HeadlessGui gui;
        ASSERT_TRUE(gui.create());
        // gui.create performs the refresh, so the folder exists afterwards exactly when files are
        // expected; in the never-installed case nothing may be created.
        ASSERT_EQ(fs::exists(extension_folder(home)), c.js_after.has_value());
        if (!c.js_after)
            continue;
        const std::pair<const char*, std::string> expected[] = { { "metadata.json", std::string(resource_text("metadata.json")) },
            { "extension.js", *c.js_after }, { "programs.json", c.programs_after.value_or("") } };
        for (const auto& [name, bytes] : expected) {
            // Checked first, so that a FIFO left in place fails the test instead of holding it.
            if (!fs::is_regular_file(fs::symlink_status(extension_folder(home) / name))) {
                ADD_FAILURE() << name << " is not a regular file";
                continue;
            }
            EXPECT_EQ(read_file(extension_folder(home) / name), bytes) << name;
        }
    }
}

TEST(RefreshInstalledExtension, WritesNothingThroughALinkInTheFoldersPlace)
{
    ScopedHome home;
    const fs::path elsewhere = home.path() / "elsewhere";
    fs::create_directories(elsewhere);
    write_file(elsewhere / "extension.js", "someone else's");
    fs::create_directories(extension_folder(home).parent_path());
    // The extension folder is a directory symlink to another folder holding its own extension.js.
    fs::create_directory_symlink(elsewhere, extension_folder(home));
    // The refresh reports success while leaving the link's target untouched, with no programs.json
    // added.
    ASSERT_TRUE(refresh_installed_extension());
    EXPECT_EQ(read_file(elsewhere / "extension.js"), "someone else's");
    EXPECT_FALSE(fs::exists(elsewhere / "programs.json"));
}

TEST_F(FakeGnomeExtensions, AFailingCommandGivesItsTrimmedMessage)
{
    // Standard output is ignored. Stderr has leading spaces, UTF-8 curly quotes, a trailing space,
    // a newline, the invalid byte 0377 and a final newline. The expected text shows that only
    // outer whitespace is trimmed, the inner " \n" is kept and the invalid byte becomes U+FFFD.
    use_command("echo 'Said on standard output, not part of the reason'; "
                "printf '  Extension \\342\\200\\234x\\342\\200\\235 does not exist \\n\\377\\n' >&2; exit 2");
    auto result = install_extension();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not switch it on: Extension \u201cx\u201d does not exist \n\uFFFD");
    // echo joins the arguments with spaces and ends with a newline, so this is exactly "enable
    // <uuid>".
    EXPECT_EQ(arguments(), "enable " + std::string(extension_uuid) + "\n");
    expect_files_written(m_home);
}

TEST_F(FakeGnomeExtensions, ASucceedingCommandWithNothingAnsweringSaysToLogInAgain)
{
    // The enable succeeds, but nothing owns the extension's name on the private bus, so every
    // probe fails; the time bound shows the installer waits through its probes instead of giving
    // up at once.
    use_command("exit 0");
    auto started = std::chrono::steady_clock::now();
    auto result = install_extension();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
        "Switched on, but the desktop has not loaded it yet. Log out and back in once, and it will start recording.");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900)) << "ten probes, 300 ms apart";
    expect_files_written(m_home);
}

TEST_F(FakeGnomeExtensions, TheBannersButtonInstallsAndTellsTheOutcomeOnTheStatusLine)
{
    use_command("echo '  Extension refused  ' >&2; exit 2");
    // In a Wayland session with nothing answering on the bus, the windows stay hidden and the
    // banner offers "Turn it on".
    ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
    ScopedEnv no_first_run_choice("QUILLMARK_CAPTURE_MODE", "1");
    HeadlessGui gui;
    auto app = gui.create();
    ASSERT_TRUE(app);
    gui.frame(*app);
    ASSERT_FALSE(app->windows_visible) << "nothing answers on this bus";
    ASSERT_TRUE(gui.find("Turn it on"));

    const Clock::time_point before = Clock::now();
    ASSERT_TRUE(gui.click(*app, "Turn it on"));
    // The installation runs as extension_job beside the window, and frames collect its outcome, so
    // the test keeps drawing frames until the job is gone.
    ASSERT_TRUE(poll_until(std::chrono::seconds(15), [&] {
        gui.frame(*app);
        return !app->extension_job;
    }));
    EXPECT_EQ(app->status, "Could not switch it on: Extension refused");
    EXPECT_EQ(arguments(), "enable " + std::string(extension_uuid) + "\n");
    EXPECT_FALSE(app->windows_visible);
    // extension_probed_at is stamped after the probes finish, so it lies at least 2900 ms after
    // the click.
    EXPECT_GE(app->extension_probed_at, before + std::chrono::milliseconds(2900)) << "set after the probes";
    expect_files_written(m_home);
    gui.frame(*app);
    EXPECT_TRUE(gui.find("Turn it on")) << "the banner stays while nothing answers";
}

// The installation runs beside the window's thread: frames go on while the enable command is held (it waits for
// the test's word), a second click meanwhile starts nothing, and the outcome is the one the window used to wait for.
TEST_F(FakeGnomeExtensions, TheWindowKeepsDrawingWhileItInstallsAndASecondClickStartsNothing)
{
    const fs::path runs = m_bin / "runs";
    const fs::path release = m_bin / "release";
    // The command appends "started" to the runs file, then spins until the release file exists, so
    // the test decides when the enable finishes.
    use_command("echo started >> '" + runs.string() + "'; while [ ! -e '" + release.string()
        + "' ]; do sleep 0.01; done; echo '  Extension refused  ' >&2; exit 2");
    ScopedEnv wayland("XDG_SESSION_TYPE", "wayland");
    ScopedEnv no_first_run_choice("QUILLMARK_CAPTURE_MODE", "1");
    HeadlessGui gui;
    auto app = gui.create();
    ASSERT_TRUE(app);
    gui.frame(*app);
    ASSERT_TRUE(gui.find("Turn it on"));

    ASSERT_TRUE(gui.click(*app, "Turn it on"));
    ASSERT_TRUE(app->extension_job) << "the installation is under way";
    // This click lands while extension_job is still set; the runs file later shows whether it
    // spawned another command.
    ASSERT_TRUE(gui.click(*app, "Turn it on"));
    // The frame must ask to be redrawn within 100 ms, so the window keeps polling the job instead
    // of sleeping until input.
    ASSERT_TRUE(gui.last_frame.repaint_within_ms);
    EXPECT_LE(*gui.last_frame.repaint_within_ms, 100) << "the window draws often while it waits";

    // Frames that begin once the command has started and end with the job still on were drawn while it was held:
    // a frame that waited for the command would outlast its timeout and end the job.
    int frames_while_held = 0;
    const bool drew = poll_until(std::chrono::seconds(60), [&] {
        const bool held = fs::exists(runs);
        gui.frame(*app);
        if (held && app->extension_job)
            ++frames_while_held;
        return frames_while_held >= 3 || !app->extension_job;
    });
    // The release file is written before any assertion, because a failing ASSERT returns at once
    // and would otherwise leave the command spinning.
    write_file(release, "");
    ASSERT_TRUE(drew);
    EXPECT_GE(frames_while_held, 3);

    const bool finished = poll_until(std::chrono::seconds(60), [&] {
        gui.frame(*app);
        return !app->extension_job;
    });
    ASSERT_TRUE(finished);
    EXPECT_EQ(app->status, "Could not switch it on: Extension refused");
    // A single line in runs means only one enable command ran across both clicks.
    EXPECT_EQ(read_file(runs), "started\n") << "the second click started nothing";
    EXPECT_FALSE(app->windows_visible);
}

// A running shell refuses to enable files it has not seen yet: the extension is then switched on in its
// settings for the next login, other extensions left exactly as they were.
struct RefusedCase {
    const char* name;
    const char* enabled_before;
    const char* disabled_before;
    const char* gsettings_first; // runs before the stand-in gsettings reads or writes
    // When false, the gsettings script is removed and PATH shrinks to the bin folder alone, so no
    // system gsettings can be found either.
    bool gsettings_on_path;
    // Even a successful fallback comes back as an error carrying log_in_again_text, since the
    // extension only loads at the next login.
    std::string result;
    const char* enabled_after;
    const char* disabled_after;
};

// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const RefusedCase& c, std::ostream* out)
{
    *out << c.name;
}

// Combines the fixture's scripts and private bus with one RefusedCase per instantiation.
class RefusedEnableCommand : public FakeGnomeExtensions, public testing::WithParamInterface<RefusedCase> { };

TEST_P(RefusedEnableCommand, SwitchesItOnInTheSettingsOrSaysWhyNot)
{
    const RefusedCase& c = GetParam();
    use_command("echo '" + refused_message + "' >&2; exit 2");
    // Replaces the fixture's default missing-schema script with this case's prefix.
    use_settings(c.gsettings_first);
    set_setting("enabled-extensions", c.enabled_before);
    set_setting("disabled-extensions", c.disabled_before);
    // The optional holds a PATH override only for cases without gsettings; it is restored when the
    // test ends.
    std::optional<ScopedEnv> only_our_bin;
    if (!c.gsettings_on_path) {
        fs::remove(m_bin / "gsettings");
        only_our_bin.emplace("PATH", m_bin.string());
    }

    auto result = install_extension();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.result);
    EXPECT_EQ(setting("enabled-extensions"), std::string(c.enabled_after) + "\n");
    EXPECT_EQ(setting("disabled-extensions"), std::string(c.disabled_after) + "\n");
    expect_files_written(m_home);
}

// The uuid is appended at the end of the enabled list, leaving other entries as printed (double
// quotes, an escaped tab, a near-identical uuid) and removing it from the disabled list, where an
// emptied list prints as "@as []". Each failure case (missing schema, the memory backend warning
// on stderr, a failing set, no gsettings) yields refused_text and leaves both lists unchanged.
INSTANTIATE_TEST_SUITE_P(Cases, RefusedEnableCommand,
    testing::Values(
        RefusedCase { "EmptyLists", "@as []", "@as []", "", true, log_in_again_text, "['quillmark@oskenfeld.com']", "@as []" },
        RefusedCase { "OtherExtensionsStayAsPrinted", "['a@b.c', \"it's@x.org\", 'tab\\there@y', 'quillmark@oskenfeld.co']",
            "['old@z']", "", true, log_in_again_text,
            "['a@b.c', \"it's@x.org\", 'tab\\there@y', 'quillmark@oskenfeld.co', 'quillmark@oskenfeld.com']", "['old@z']" },
        RefusedCase { "AlreadyEnabled", "['a@b.c', 'quillmark@oskenfeld.com']", "@as []", "", true, log_in_again_text,
            "['a@b.c', 'quillmark@oskenfeld.com']", "@as []" },
        RefusedCase { "TakenOutOfTheDisabledList", "['a@b.c']", "['d@e.f', 'quillmark@oskenfeld.com', 'g@h.i']", "", true,
            log_in_again_text, "['a@b.c', 'quillmark@oskenfeld.com']", "['d@e.f', 'g@h.i']" },
        RefusedCase { "TheOnlyDisabledOne", "@as []", "['quillmark@oskenfeld.com']", "", true, log_in_again_text,
            "['quillmark@oskenfeld.com']", "@as []" },
        RefusedCase { "NoShellSchema", "@as []", "@as []", "echo 'No such schema \u201corg.gnome.shell\u201d' >&2; exit 1", true,
            refused_text, "@as []", "@as []" },
        RefusedCase { "SettingsNotSaved", "@as []", "@as []",
            "echo \"GLib-GIO-Message: Using the 'memory' GSettings backend.\" >&2", true, refused_text, "@as []", "@as []" },
        RefusedCase { "WritingFails", "@as []", "@as []", "[ \"$1\" = set ] && exit 1", true, refused_text, "@as []", "@as []" },
        RefusedCase { "NoGsettings", "@as []", "@as []", "", false, refused_text, "@as []", "@as []" }),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(FakeGnomeExtensions, HungPeersHoldTheWindowLessThanEightSecondsInAll)
{
    // Something owns the extension's bus name but never answers, and the settings service hangs: every
    // probe and every gsettings call would wait for its whole time-out.
    ASSERT_TRUE(m_bus.ok());
    // Taking the extension's bus name without serving anything means probes reach an owner that
    // never replies, so each one runs to its time-out.
    auto silent_owner = sdbus::createSessionBusConnection("com.oskenfeld.Quillmark");
    use_command("echo 'Extension refused' >&2; exit 2");
    // exec replaces the shell with sleep, so each gsettings call hangs for 30 seconds unless the
    // installer stops waiting first.
    use_settings("exec sleep 30");
    set_setting("enabled-extensions", "@as []");
    set_setting("disabled-extensions", "@as []");

    auto started = std::chrono::steady_clock::now();
    auto result = install_extension();
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(result);
    // With the settings unusable, the error falls back to the shell's own refusal.
    EXPECT_EQ(result.error(), "Could not switch it on: Extension refused");
    // The installer must bound probes and gsettings calls so that together they stay under eight
    // seconds.
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(setting("enabled-extensions"), "@as []\n");
    expect_files_written(m_home);
}

TEST_F(FakeGnomeExtensions, AnEnableCommandThatHangsLeavesTheSettingsAlone)
{
    // The enable never finishes, so the installer's own time-out supplies the reason.
    use_command("exec sleep 30");
    // The settings work here, so an unchanged list shows the fallback never ran after a time-out,
    // as opposed to failing.
    use_settings("");
    set_setting("enabled-extensions", "@as []");
    set_setting("disabled-extensions", "@as []");
    auto result = install_extension();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not switch it on: gnome-extensions did not finish in time");
    EXPECT_EQ(setting("enabled-extensions"), "@as []\n");
}
