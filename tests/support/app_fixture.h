#pragma once

#include "app/app_state.h"
#include "base/durations.h"
#include "support/gui_driver.h"
#include "support/support.h"

#include <gtest/gtest.h>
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

// The window's state made by the headless driver in a fresh temporary HOME, with the given variables set for
// the fixture's lifetime, and today's bounds.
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

    // In this order: the variables are set before the driver exists and restored after the app is gone.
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
