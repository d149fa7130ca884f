#pragma once

#include "base/local_time.h"
#include "state/app_state.h"
#include "support/gui_driver.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <optional>
#include <string>

// An environment variable as the app finds it when it starts: set to the value, or unset when there is none.
struct EnvSetting {
    std::string name;
    std::optional<std::string> value;
};

// A session bus address that leads nowhere: a calendar refresh finds no bus at once instead of looking for one.
inline const EnvSetting no_session_bus { "DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmark-test-bus" };

// What frames run back to back, as a window that is given input all the time runs them, until a check held.
struct FrameGaps {
    // The longest time between the ends of two frames (the first counted from the start), less the time the
    // thread was ready but other programs held every processor: a busy machine is not the window being held.
    std::chrono::milliseconds longest { 0 };
    int frames { 0 };
    // The check held before the deadline.
    bool held { false };
};

// Runs frames until the check (made after each frame) holds or the deadline passes.
inline FrameGaps frames_until_held(
    HeadlessGui& gui, AppState& app, std::chrono::milliseconds timeout, const std::function<bool()>& check)
{
    using Steady = std::chrono::steady_clock;
    FrameGaps gaps;
    auto last = Steady::now();
    auto last_waited = time_waiting_for_a_processor();
    const auto deadline = last + timeout;
    while (Steady::now() < deadline) {
        gui.frame(app);
        const auto now = Steady::now();
        const auto waited = time_waiting_for_a_processor();
        gaps.longest = std::max(
            gaps.longest, std::chrono::duration_cast<std::chrono::milliseconds>(now - last - std::max(waited - last_waited, {})));
        last = now;
        last_waited = waited;
        ++gaps.frames;
        if (check()) {
            gaps.held = true;
            break;
        }
    }
    return gaps;
}

// No export of any kind runs or waits to be taken.
inline bool exports_done(const AppState& app)
{
    return std::none_of(app.exports.slots.begin(), app.exports.slots.end(), [](const auto& slot) { return slot.has_value(); });
}

// The window's state made by the headless driver in a fresh temporary HOME, with the given variables set for
// the fixture's lifetime, and today's bounds. The local clock reads about noon, so that the day the test
// places entries on is the day the window shows however long the test takes.
//
//     struct SettingsPage : HeadlessAppTest {
//         SettingsPage() : HeadlessAppTest({ { "QUILLMARK_TAB", "settings" }, no_session_bus }) { }
//     };
//
// A fixture that does more in SetUp starts with ASSERT_NO_FATAL_FAILURE(HeadlessAppTest::SetUp()).
struct HeadlessAppTest : testing::Test {
    explicit HeadlessAppTest(std::initializer_list<EnvSetting> settings = {}) : environment(scoped(settings)) { }

    void SetUp() override
    {
        app = gui.create();
        ASSERT_TRUE(app);
        day = local_day_bounds(0);
    }

    // Runs frames until every export started has told its outcome.
    bool finish_exports()
    {
        return frames_until_held(gui, *app, std::chrono::seconds(30), [&] { return exports_done(*app); }).held;
    }

    // In this order: the variables are set before the driver exists and restored after the app is gone.
    ScopedTimeZone zone { zone_at_noon_now() };
    ScopedHome home;
    std::list<ScopedEnv> environment;
    HeadlessGui gui;
    std::unique_ptr<AppState> app;
    DayBounds day;

private:
    static std::list<ScopedEnv> scoped(std::initializer_list<EnvSetting> settings)
    {
        std::list<ScopedEnv> set;
        for (const EnvSetting& setting : settings)
            set.emplace_back(setting.name, setting.value);
        return set;
    }
};

// The window as it first starts, with no tab asked for, after its first frame.
struct WindowFixture : HeadlessAppTest {
    WindowFixture() : HeadlessAppTest({ { "QUILLMARK_TAB", std::nullopt } }) { }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(HeadlessAppTest::SetUp());
        gui.frame(*app);
    }
};
