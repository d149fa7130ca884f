#include "base/resources.h"
#include "capture/extension_installer.h"
#include "main/central_panel.h"
#include "support/gui_driver.h"
#include "support/support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

fs::path extension_folder(const ScopedHome& home)
{
    return home.path() / ".local/share/gnome-shell/extensions" / std::string(extension_uuid);
}

void expect_files_written(const ScopedHome& home)
{
    EXPECT_EQ(read_file(extension_folder(home) / "metadata.json"), resource_text("metadata.json"));
    EXPECT_EQ(read_file(extension_folder(home) / "extension.js"), resource_text("extension.js"));
}

// A stand-in gnome-extensions on PATH that notes its arguments and ends as the script says; a private
// session bus where nothing answers for the extension.
class FakeGnomeExtensions : public testing::Test {
protected:
    void use_command(const std::string& body)
    {
        write_file(m_bin / "gnome-extensions",
            "#!/bin/sh\necho \"$@\" > '" + (m_bin / "arguments").string() + "'\n" + body + "\n");
        fs::permissions(m_bin / "gnome-extensions", fs::perms::owner_all);
    }
    std::string arguments() { return read_file(m_bin / "arguments"); }

    ScopedHome m_home;
    ScopedSessionBus m_bus;
    fs::path m_bin = make_temp_dir("quillmark-bin");
    ScopedEnv m_path { "PATH", m_bin.string() + ":/usr/bin:/bin" };
};

}

TEST(ExtensionFiles, MetadataNamesTheInstallersUuidWithItsKeysInOrder)
{
    auto metadata = nlohmann::ordered_json::parse(resource_text("metadata.json"));
    std::vector<std::string> keys;
    for (const auto& item : metadata.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string> { "uuid", "name", "description", "shell-version", "version", "url" }));
    EXPECT_EQ(metadata["uuid"], std::string(extension_uuid));
    EXPECT_EQ(metadata["shell-version"], nlohmann::json({ "45", "46", "47", "48", "49", "50" }));
    EXPECT_EQ(resource_text("metadata.json").back(), '\n');
    EXPECT_NE(resource_text("extension.js").find("export default class QuillmarkExtension extends Extension"),
        std::string_view::npos);
}

TEST(InstallExtension, WithoutHomeWritesNothing)
{
    ScopedHome home;
    ScopedEnv no_home("HOME", std::nullopt);
    auto result = install_extension();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "no home directory");
    EXPECT_FALSE(fs::exists(home.path() / ".local"));
}

TEST(InstallExtension, WithoutGnomeExtensionsWritesBothFilesAndSaysWhy)
{
    ScopedHome home;
    ScopedEnv path("PATH", make_temp_dir("quillmark-empty-path").string());
    write_file(home.path() / "stale", "");
    fs::create_directories(extension_folder(home));
    write_file(extension_folder(home) / "extension.js", "an older copy, replaced");

    auto result = install_extension();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "could not run gnome-extensions: No such file or directory");
    EXPECT_EQ(result.error(), gnome_extensions_spawn_error("No such file or directory"));
    expect_files_written(home);
}

TEST(InstallExtension, AFolderThatCannotBeMadeGivesTheSystemsText)
{
    ScopedHome home;
    write_file(home.path() / ".local", "a file where the folder should be");
    auto result = install_extension();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Not a directory");
}

TEST_F(FakeGnomeExtensions, AFailingCommandGivesItsTrimmedMessage)
{
    use_command("printf '  Extension \\342\\200\\234x\\342\\200\\235 does not exist \\n\\377\\n' >&2; exit 2");
    auto result = install_extension();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not switch it on: Extension \u201cx\u201d does not exist \n\uFFFD");
    EXPECT_EQ(arguments(), "enable " + std::string(extension_uuid) + "\n");
    expect_files_written(m_home);
}

TEST_F(FakeGnomeExtensions, ASucceedingCommandWithNothingAnsweringSaysToLogInAgain)
{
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
    EXPECT_EQ(app->status, "Could not switch it on: Extension refused");
    EXPECT_EQ(arguments(), "enable " + std::string(extension_uuid) + "\n");
    EXPECT_FALSE(app->windows_visible);
    EXPECT_GE(app->extension_probed_at, before + std::chrono::milliseconds(2900)) << "set after the probes";
    expect_files_written(m_home);
    gui.frame(*app);
    EXPECT_TRUE(gui.find("Turn it on")) << "the banner stays while nothing answers";
}
