// The Settings tab: its actions, and its cards through the headless window driver; updates against a local
// HTTPS server.
#include "base/text.h"
#include "capture/autostart.h"
#include "db/data_folder.h"
#include "screens/settings_actions.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/https_server.h"
#include "support/support.h"
#include "support/update_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct SettingsPage : HeadlessAppTest {
    // Opens the app on the settings tab, with no_session_bus passed alongside.
    SettingsPage() : HeadlessAppTest({ { "QUILLMARK_TAB", "settings" }, no_session_bus }) { }

    // Scrolls first because the page scrolls and a card out of view cannot be clicked. Returns
    // false if either step fails.
    bool click(std::string_view label) { return gui.scroll_to(*app, label) && gui.click(*app, label); }

    // Draws a fresh frame before looking, unlike a bare gui.find.
    bool shows(std::string_view label)
    {
        gui.frame(*app);
        return gui.find(label).has_value();
    }

    // Frames until the check is done.
    bool check_finishes()
    {
        // Draws a frame every 10 ms, for up to 10 s, until the window has taken the check's
        // outcome and emptied update_job.
        return poll_until(
            10s,
            [&] {
                gui.frame(*app);
                return !app->update_job;
            },
            10ms);
    }

    // take_all reports whether any ping waited and clears them, so this counts 0 or 1 since the
    // previous call.
    int pings() { return gui.ping_receiver().take_all() ? 1 : 0; }
};

}

// Accepted texts are whole numbers of 30 or more up to the int64 maximum, and leading '+' and
// zeros are dropped when stored. One past the maximum, a negative number, spaces, letters and the
// empty text leave 300 in place and send no ping.
TEST(IdleThreshold, StoresOnlyWholeNumbersOfAtLeastThirty)
{
    struct Case {
        const char* text;
        const char* stored; // what idle_secs holds afterwards; "300" is the value before
        bool pinged;
    };
    const Case cases[] = {
        { "45", "45", true },
        { "+045", "45", true },
        { "30", "30", true },
        { "9223372036854775807", "9223372036854775807", true },
        { "29", "300", false },
        { "", "300", false },
        { "4a", "300", false },
        { " 45", "300", false },
        { "45 ", "300", false },
        { "9223372036854775808", "300", false },
        { "-30", "300", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh home and store for each case, so that no earlier case's value carries over.
        ScopedHome home;
        auto store = Store::open();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->set_setting("idle_secs", "300"));
        auto [sender, receiver] = make_recorder_ping();
        std::string status;
        edit_idle_threshold(*store, sender, c.text, status);
        EXPECT_EQ(store->setting_or("idle_secs", ""), c.stored);
        EXPECT_EQ(status, "");
        EXPECT_EQ(receiver.take_all(), c.pinged);
    }
}

TEST_F(SettingsPage, TheIdleFieldShowsTheStoredValueAndKeepsOnlyValidEdits)
{
    auto stored = [&] { return app->store.setting_or("idle_secs", ""); };
    // The stored value is not a number, so the field shows 300.
    ASSERT_TRUE(app->store.set_setting("idle_secs", "not a number"));
    ASSERT_TRUE(click("##idle-seconds"));
    // The field showed 300; the click put the cursor after it.
    gui.type(*app, "5");
    EXPECT_EQ(stored(), "3005");
    EXPECT_EQ(pings(), 1);
    // "3005x" is not a number, so the stored value stays and no ping is sent.
    gui.type(*app, "x");
    EXPECT_EQ(stored(), "3005");
    EXPECT_EQ(pings(), 0);
    // Two backspaces remove the x and the 5, which leaves 300 to store.
    gui.press_key(*app, ImGuiKey_Backspace);
    gui.press_key(*app, ImGuiKey_Backspace);
    EXPECT_EQ(stored(), "300");
    EXPECT_EQ(pings(), 1);
    // Deleting down to 3: 30 is taken, 3 is not, and the 3 stays in the field for the next digit.
    gui.press_key(*app, ImGuiKey_Backspace);
    EXPECT_EQ(stored(), "30");
    gui.press_key(*app, ImGuiKey_Backspace);
    EXPECT_EQ(stored(), "30");
    // The 3 kept in the field followed by the new 1 gives 31.
    gui.type(*app, "1");
    EXPECT_EQ(stored(), "31");
}

TEST_F(SettingsPage, TypingOverTheWholeIdleFieldStoresTheNewNumber)
{
    auto stored = [&] { return app->store.setting_or("idle_secs", ""); };
    ASSERT_TRUE(app->store.set_setting("idle_secs", "300"));
    ASSERT_TRUE(click("##idle-seconds"));
    // Selects the whole field so that the typed text replaces it.
    gui.press_shortcut(*app, ImGuiKey_A);
    // "4" alone is below the minimum: it is not stored, but it stays in the field for the "5".
    gui.type(*app, "4");
    EXPECT_EQ(stored(), "300");
    EXPECT_EQ(pings(), 0);
    gui.type(*app, "5");
    EXPECT_EQ(stored(), "45");
    EXPECT_EQ(pings(), 1);

    // 29 is never stored; leaving the field shows the stored 45 again, and typing goes on from it.
    gui.press_shortcut(*app, ImGuiKey_A);
    gui.type(*app, "2");
    gui.type(*app, "9");
    EXPECT_EQ(stored(), "45");
    EXPECT_EQ(pings(), 0);
    // Enter leaves the field, which goes back to showing the stored 45.
    gui.press_key(*app, ImGuiKey_Enter);
    EXPECT_EQ(stored(), "45");
    ASSERT_TRUE(click("##idle-seconds"));
    // Puts the cursor after 45, so typing 0 gives 450.
    gui.press_key(*app, ImGuiKey_End);
    gui.type(*app, "0");
    EXPECT_EQ(stored(), "450");
}

TEST_F(SettingsPage, AutostartFollowsTheFileAndTellsEachOutcome)
{
    const std::string box = "Start with my computer, already recording";
    ASSERT_TRUE(click(box));
    EXPECT_TRUE(autostart_enabled());
    EXPECT_EQ(app->status, "Quillmark will start in the taskbar and record from log in.");
    ASSERT_TRUE(click(box));
    EXPECT_FALSE(autostart_enabled());
    EXPECT_EQ(app->status, "Quillmark will only record while it is open.");

    // The entry is read every frame: a file put there from outside ticks the box.
    ASSERT_TRUE(set_autostart(true));
    ASSERT_TRUE(click(box));
    EXPECT_FALSE(autostart_enabled());

    // A file where the autostart folder should be.
    fs::remove_all(home.path() / ".config" / "autostart");
    write_file(home.path() / ".config" / "autostart", "in the way");
    ASSERT_TRUE(click(box));
    EXPECT_TRUE(app->status.starts_with("Could not change that: ")) << app->status;
    EXPECT_GT(app->status.size(), std::string("Could not change that: ").size());
    EXPECT_FALSE(autostart_enabled());
}

TEST_F(SettingsPage, TheSyncBoxWritesBothSettings)
{
    // Starts from the file choice to show that ticking the box replaces it with desktop.
    ASSERT_TRUE(app->store.set_setting("cal_choice", "file"));
    const std::string box = "Sync my calendar automatically";
    ASSERT_TRUE(click(box));
    EXPECT_EQ(app->store.setting_or("cal_choice", ""), "desktop");
    EXPECT_EQ(app->store.setting_or("show_calendar", ""), "1");
    // Either a refresh is still running or it has already finished.
    EXPECT_TRUE(app->calendar_job || app->calendar_refreshed_at) << "a refresh was started";
    EXPECT_TRUE(app->calendar_refresh_manual);

    // Unticking writes none and 0, and says that calendar reading has stopped.
    ASSERT_TRUE(click(box));
    EXPECT_EQ(app->store.setting_or("cal_choice", ""), "none");
    EXPECT_EQ(app->store.setting_or("show_calendar", ""), "0");
    EXPECT_EQ(app->status, "Quillmark has stopped reading your calendar.");
}

TEST_F(SettingsPage, ThisComputerNamesTheDataFolderAndTheVersion)
{
    // Scrolls to the card's heading so its lines are drawn in view.
    ASSERT_TRUE(gui.scroll_to(*app, "Quillmark 0.6.6"));
    EXPECT_TRUE(gui.find(home.data_folder().string()));
    EXPECT_TRUE(gui.find("Installed version 0.6.6"));
}

TEST_F(SettingsPage, TheUpdatesCardShowsOneOfThreeStatesInOrder)
{
    struct Case {
        bool running;
        bool known;
        UpdateCard card;
        const char* shown;
    };
    // A running check wins whether or not a release is known. The offer shows only when no check
    // runs and a release is known.
    const Case cases[] = {
        { true, true, UpdateCard::Checking, "Checking for an update…" },
        { true, false, UpdateCard::Checking, "Checking for an update…" },
        { false, true, UpdateCard::Offer, "Download and install 0.7.0" },
        { false, false, UpdateCard::Check, "Check for updates" },
    };
    for (const Case& c : cases) {
        // Each case starts with no job and no release, so nothing from the previous case remains.
        app->update_job.reset();
        std::optional<OneShotSender<UpdateCheckOutcome>> held;
        if (c.running) {
            // The sender is kept in held for the case, so the job counts as still running.
            auto [sender, receiver] = make_one_shot<UpdateCheckOutcome>();
            held.emplace(std::move(sender));
            app->update_job.emplace(std::move(receiver));
        }
        app->available_update.reset();
        if (c.known)
            app->available_update = Release { "0.7.0", {} };
        EXPECT_EQ(update_card(*app), c.card);
        EXPECT_TRUE(gui.scroll_to(*app, c.shown)) << c.shown;
        for (const char* other : { "Checking for an update…", "Check for updates", "Download and install" }) {
            // "Download and install" is skipped when the shown label starts with it, as the
            // offer's label does.
            if (std::string_view(other) != c.shown && !std::string_view(c.shown).starts_with(other)) {
                EXPECT_FALSE(gui.find(other)) << other << " beside " << c.shown;
            }
        }
    }
}

struct UpdatesCard : SettingsPage {
    LocalHttpsServer server;

    void SetUp() override
    {
        SettingsPage::SetUp();
        ASSERT_TRUE(server.ok());
        // Both endpoints point at the local server, trust its CA file and time out after 5 s.
        app->endpoints.feed = { server.base(), server.ca_file().string(), 5s };
        app->endpoints.download = { server.base() + "/", server.ca_file().string(), 5s };
    }

    // A package that only notes it ran.
    fs::path started() const { return home.path() / "started"; }
    // A shell script that only creates the started file, so the test can tell whether it ran.
    std::string package() const { return format_text("#!/bin/sh\ntouch '{}'\n", started().string()); }

    // The feed names version with a package of these bytes whose published digest is digest.
    void publish(std::string_view version, const std::string& bytes, const std::string& digest)
    {
        // The same package is listed for both platforms, so the feed serves whichever one the test
        // runs on.
        nlohmann::json package = { { "url", server.base() + "/q.run" }, { "sha256", digest } };
        nlohmann::json feed = { { "version", version }, { "platforms", { { "windows", package }, { "linux", package } } } };
        server.set_routes({ { "/releases/stable.json", route(200, feed.dump()) }, { "/q.run", route(200, bytes) } });
    }
};

TEST_F(UpdatesCard, UpToDateThenANewerVersionIsOfferedAndAFailedInstallKeepsTheButton)
{
    // Right after the window opens the start-up check runs.
    ASSERT_TRUE(gui.scroll_to(*app, "Checking for an update…"));
    EXPECT_FALSE(gui.find("Check for updates"));
    // Ends the start-up check as up to date, which lets the Check for updates button appear.
    gui.update_check_sender()->send({ UpdateCheckOutcome::UpToDate, {}, {} });
    gui.frame(*app);
    EXPECT_EQ(app->status, "Quillmark is up to date.");
    ASSERT_TRUE(shows("Check for updates"));

    // The published digest belongs to other bytes, so verification of the package must fail.
    publish("0.7.0", "#!/bin/sh\n", sha256_hex("other bytes"));
    ASSERT_TRUE(click("Check for updates"));
    ASSERT_TRUE(app->update_job);
    // The check may already have finished by the time this frame is drawn.
    EXPECT_TRUE(shows("Checking for an update…") || !app->update_job);
    ASSERT_TRUE(check_finishes());
    EXPECT_EQ(app->status, "Quillmark 0.7.0 is ready to install.");
    ASSERT_TRUE(gui.scroll_to(*app, "Download and install 0.7.0"));
    EXPECT_FALSE(gui.find("Check for updates"));

    ASSERT_TRUE(click("Download and install"));
    // The failed install leaves the window open, keeps the offer, and never runs the script.
    EXPECT_EQ(app->status, "Update verification failed. Nothing was installed.");
    EXPECT_FALSE(gui.last_frame.commands.close);
    EXPECT_TRUE(shows("Download and install 0.7.0"));
    EXPECT_FALSE(fs::exists(started()));
}

TEST_F(UpdatesCard, ASuccessfulInstallClosesTheWindow)
{
    const std::string bytes = package();
    // This time the digest matches the served bytes.
    publish("0.7.0", bytes, sha256_hex(bytes));
    gui.update_check_sender()->send({ UpdateCheckOutcome::UpToDate, {}, {} });
    ASSERT_TRUE(click("Check for updates"));
    ASSERT_TRUE(check_finishes());
    ASSERT_TRUE(click("Download and install"));
    EXPECT_EQ(app->status, "Verified 0.7.0 is installing. Quillmark will close and reopen from the updated app.");
    // The window is asked to close, the script runs, and the package is kept under the data
    // folder, named by its version.
    EXPECT_TRUE(gui.last_frame.commands.close);
    EXPECT_TRUE(poll_until(5s, [&] { return fs::exists(started()); }));
    EXPECT_EQ(read_file(home.data_folder() / "updates" / "quillmark-0.7.0.run"), bytes);
}

// A newer version whose text could not be a file name is not offered: its control characters never reach the
// status line or a button, and its package is never fetched.
TEST_F(UpdatesCard, AFeedVersionThatIsNoFileNameIsNeverOfferedNorDownloaded)
{
    gui.update_check_sender()->send({ UpdateCheckOutcome::UpToDate, {}, {} });
    const std::string bytes = package();
    // Versions carrying a newline, an escape sequence, a direction override, a NUL, or slashes
    // with parent steps.
    for (const std::string& version : { std::string("0.7.0\nInstall now"), std::string("0.7.0\x1b[2J\a"),
             std::string("0.7.0\u202e"), std::string("0.7.0") + '\0' + "hidden", std::string("1.0/../../x") }) {
        SCOPED_TRACE(version);
        publish(version, bytes, sha256_hex(bytes));
        ASSERT_TRUE(click("Check for updates"));
        ASSERT_TRUE(check_finishes());
        EXPECT_EQ(app->status, "Could not check for updates: the release feed names an unusable version");
        EXPECT_FALSE(app->available_update);
        EXPECT_TRUE(shows("Check for updates"));
        EXPECT_FALSE(gui.find("Download and install"));
    }
    // Every request was for the feed, so the package address was never fetched.
    for (const std::string& request : server.requests())
        EXPECT_TRUE(request.starts_with("GET /releases/stable.json ")) << request;
    // No updates folder was created, so nothing was saved.
    EXPECT_FALSE(fs::exists(home.data_folder() / "updates"));
    EXPECT_FALSE(fs::exists(started()));
}
