// The recording chip and the pause button: what they write, send and tell.
#include "app/panels.h"
#include "capture/recorder.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/support.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <thread>

using namespace std::chrono_literals;

TEST_F(WindowFixture, PauseWritesTheSettingPingsAndResumeUndoesIt)
{
    gui.ping_receiver().take_all();
    ASSERT_TRUE(gui.find("Recording"));
    ASSERT_TRUE(gui.click(*app, "Pause tracking"));
    EXPECT_EQ(app->store.setting_or("paused", "0"), "1");
    EXPECT_TRUE(gui.ping_receiver().take_all());
    EXPECT_EQ(app->status, "Paused. Nothing is being recorded.");
    gui.frame(*app);
    EXPECT_TRUE(gui.find("Paused"));
    EXPECT_FALSE(gui.find("Pause tracking"));
    EXPECT_TRUE(gui.find("status"));

    ASSERT_TRUE(gui.click(*app, "Resume"));
    EXPECT_EQ(app->store.setting_or("paused", "0"), "0");
    EXPECT_TRUE(gui.ping_receiver().take_all());
    EXPECT_EQ(app->status, "Recording.");
    gui.frame(*app);
    EXPECT_TRUE(gui.find("Recording"));
}

// The window's own recorder thread, on the window's ping channel, with a folder where the lock file goes.
TEST_F(WindowFixture, ARecorderThatCannotStartIsToldOnceAndTheChipStopsClaimingIt)
{
    std::filesystem::create_directories(home.data_folder() / "recording.lock");
    std::thread recorder(capture_thread_main, std::move(gui.ping_receiver()));
    const std::string told = "Could not start recording: recording.lock in the data folder is a folder.";

    EXPECT_TRUE(poll_until(10s, [&] {
        gui.frame(*app);
        return gui.find("Not recording").has_value();
    }));
    EXPECT_FALSE(gui.find("Recording"));
    EXPECT_TRUE(gui.find("Pause tracking"));
    // The update check of the start is told first, so that it does not hide the reason a moment later.
    EXPECT_EQ(app->status, "");
    gui.update_check_sender()->send({ UpdateCheckOutcome::UpToDate, {}, "" });
    gui.frame(*app);
    EXPECT_EQ(app->status, told);
    EXPECT_TRUE(gui.find_text(told));

    // Told once: what the user does next replaces it for good.
    app->status = "Saved Acme";
    gui.frame(*app);
    EXPECT_EQ(app->status, "Saved Acme");
    // Paused says what the user chose.
    ASSERT_TRUE(app->store.set_setting("paused", "1"));
    gui.frame(*app);
    EXPECT_TRUE(gui.find("Paused"));
    EXPECT_FALSE(gui.find("Not recording"));

    app.reset(); // the window closes: the thread stops trying
    recorder.join();
}

TEST_F(WindowFixture, ARecorderThatStartsAfterAllReplacesOnlyItsOwnStaleReason)
{
    // The test plays the recorder thread on the window's channel.
    RecorderPingReceiver& recorder = gui.ping_receiver();
    gui.update_check_sender()->send({ UpdateCheckOutcome::UpToDate, {}, "" });
    recorder.tell_start_failure("the database file is read-only");
    gui.frame(*app);
    EXPECT_EQ(app->status, "Could not start recording: the database file is read-only.");
    recorder.tell_start_failure("");
    gui.frame(*app);
    EXPECT_EQ(app->status, "Recording.");
    EXPECT_TRUE(gui.find("Recording"));

    recorder.tell_start_failure("recording.lock in the data folder is a folder");
    gui.frame(*app);
    app->status = "Saved Acme";
    recorder.tell_start_failure("");
    gui.frame(*app);
    EXPECT_EQ(app->status, "Saved Acme") << "a newer message stays";
}

TEST_F(WindowFixture, OnlyExactlyOneReadsAsPaused)
{
    for (const char* value : { "1 ", "yes", "01", "0", "" }) {
        ASSERT_TRUE(app->store.set_setting("paused", value));
        gui.frame(*app);
        EXPECT_TRUE(gui.find("Pause tracking")) << '"' << value << '"';
        EXPECT_TRUE(gui.find("Recording")) << '"' << value << '"';
    }
}

TEST_F(WindowFixture, APauseThatCannotBeWrittenSaysSoAndSendsNothing)
{
    // Another connection takes the settings table away, so the write fails.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((home.data_folder() / "marrowby.db").c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "ALTER TABLE setting RENAME TO setting_gone", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(other);
    gui.ping_receiver().take_all();

    toggle_pause(false, app->store, app->recorder_ping, app->status);
    EXPECT_EQ(app->status.rfind("Could not pause recording: ", 0), 0u) << app->status;
    EXPECT_FALSE(gui.ping_receiver().take_all());
    toggle_pause(true, app->store, app->recorder_ping, app->status);
    EXPECT_EQ(app->status.rfind("Could not resume recording: ", 0), 0u) << app->status;
}
