// Every write a page starts, with the store refusing writes: the status line says "Could not ...: {}" with the
// store's reason instead of the success text, nothing is stored, and nothing on the page or in the jobs acts as
// if the change had been made.
#include "app/panels.h"
#include "base/text.h"
#include "db/chunk_writes.h"
#include "db/privacy.h"
#include "screens/appearance_actions.h"
#include "screens/brief_actions.h"
#include "screens/calendar_actions.h"
#include "screens/privacy_actions.h"
#include "screens/report_actions.h"
#include "screens/settings_actions.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/store_support.h"

#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::StartsWith;

namespace {

// The fixture is built with no_session_bus. stored() gives each case a snapshot of the store to
// compare before and after.
struct RefusedWritesTest : HeadlessAppTest {
    RefusedWritesTest() : HeadlessAppTest({ no_session_bus }) { }

    // What the pages could have written: every setting and the rows of the tables the actions touch.
    std::string stored()
    {
        // Settings are joined in key order so equal tables give equal text. The counts of rules,
        // chunks and projects change if any of the actions inserts or deletes a row.
        return query_text(app->store, "SELECT group_concat(key || '=' || value, ';') FROM (SELECT * FROM setting ORDER BY key)")
            + format_text(" rules={} chunks={} projects={}", query_int(app->store, "SELECT count(*) FROM app_rule"),
                query_int(app->store, "SELECT count(*) FROM chunk"), query_int(app->store, "SELECT count(*) FROM project"));
    }
};

}

// Each case sets up, while writes still work, the state its action changes. It then runs the
// action with writes refused and checks the status prefix, the store's reason, the unchanged
// snapshot and its own extra checks.
TEST_F(RefusedWritesTest, EveryPageWriteThatFailsSaysSoAndClaimsNothing)
{
    // Stored as a secret setting before the cases; the two key-removal cases check that it is
    // still there.
    const std::string saved_key = "sk-test-Saved123";
    // A request that started after all would go nowhere.
    app->endpoints.api = { "https://127.0.0.1:9", "", std::chrono::milliseconds(200) };
    ASSERT_TRUE(app->store.set_secret_setting(brief_key_setting, saved_key));
    // Gives "remove a privacy rule" an existing rule for /usr/bin/editor to fail to remove.
    ASSERT_TRUE(set_app_level(app->store, "/usr/bin/editor", "editor", PrivacyLevel::AppOnly));
    // A chunk within the fixture's day, so the chunk count in stored() would drop if an erase got
    // through.
    ASSERT_TRUE(
        insert_captured_chunk(app->store, day.start + 3600, day.start + 3660, "/usr/bin/mail", "Mail", "inbox", "activity"));
    // "a calendar's box" ticks the first calendar and leaves the second unticked.
    const std::vector<DesktopCalendar> calendars { { "work-uid", "Work" }, { "home-uid", "Home" } };

    struct Case {
        const char* action;
        // Run while writes still succeed: the state from which the action is a change.
        std::function<void(AppState&)> before;
        std::function<void(AppState&, HeadlessGui&)> act;
        // The status must start with this prefix; the refusal's reason follows it.
        const char* failure;
        // What must still hold afterwards, besides the unchanged store and status.
        std::function<void(AppState&, HeadlessGui&)> still;
    };
    auto nothing = [](AppState&) {};
    // For the cases that turn syncing on: a refresh must not start when the choice was not saved.
    auto no_refresh = [](AppState& a, HeadlessGui&) { EXPECT_FALSE(a.calendar_job) << "a refresh started"; };
    auto no_check = [](AppState&, HeadlessGui&) {};
    // Builds a before step that sets cal_choice and show_calendar together, so that the action is
    // a real change from that state.
    auto calendar = [](std::string_view choice, std::string_view shown) {
        return [=](AppState& a) { ASSERT_TRUE(a.store.set_settings({ { "cal_choice", choice }, { "show_calendar", shown } })); };
    };
    // The form shows the saved key with Remember ticked, matching what the store holds.
    auto remembered = [&](AppState& a) {
        a.brief_form.brief_key_text = saved_key;
        a.brief_form.remember_key = true;
    };
    // All cases share one app. Refused writes leave the store unchanged, so each case starts from
    // the state left by its own before step and the earlier successful ones.
    const Case cases[] = {
        { "Forget saved key", remembered, [](AppState& a, HeadlessGui&) { forget_saved_key(a); },
            "Could not remove the saved key: ",
            [&](AppState& a, HeadlessGui&) {
                EXPECT_EQ(std::string_view(a.store.secret_setting(brief_key_setting)), saved_key);
                EXPECT_EQ(std::string_view(a.brief_form.brief_key_text), saved_key);
                EXPECT_TRUE(a.brief_form.remember_key);
            } },
        { "untick Remember", remembered, [](AppState& a, HeadlessGui&) { set_remember_key(a, false); },
            "Could not remove the saved key: ",
            [](AppState& a, HeadlessGui&) { EXPECT_TRUE(a.brief_form.remember_key) << "the box says the key is gone"; } },
        { "Generate Client Brief, remembering a new key",
            [](AppState& a) {
                a.brief_form.brief_key_text = "sk-test-New456";
                a.brief_form.remember_key = true;
            },
            [](AppState& a, HeadlessGui&) { generate_brief(a, "Approved filed time only:"); },
            "Could not save your key: ", [](AppState& a, HeadlessGui&) { EXPECT_FALSE(a.brief_job) << "a request started"; } },
        { "Sync my calendar automatically, off", calendar("desktop", "1"),
            [](AppState& a, HeadlessGui&) { change_calendar_sync(a, false); }, "Could not change that: ", no_check },
        { "Sync my calendar automatically, on", calendar("none", "0"),
            [](AppState& a, HeadlessGui&) { change_calendar_sync(a, true); }, "Could not change that: ", no_refresh },
        { "idle threshold", nothing,
            [](AppState& a, HeadlessGui&) { edit_idle_threshold(a.store, a.recorder_ping, "45", a.status); },
            "Could not change that: ",
            [](AppState&, HeadlessGui& g) { EXPECT_FALSE(g.ping_receiver().take_all()) << "the recorder was told"; } },
        { "Round up to", nothing, [](AppState& a, HeadlessGui&) { choose_rounding(a.store, 1, 15, a.status); },
            "Could not save: ", no_check },
        { "Keep these up to date, off", calendar("desktop", "1"),
            [](AppState& a, HeadlessGui&) { set_keep_up_to_date(a, false); }, "Could not save your choice: ", no_check },
        { "Keep these up to date, on", calendar("file", "0"), [](AppState& a, HeadlessGui&) { set_keep_up_to_date(a, true); },
            "Could not save your choice: ", no_refresh },
        { "a calendar's box", calendar("desktop", "1"),
            [&](AppState& a, HeadlessGui&) {
                store_calendar_ticks(a, calendars, { true, false });
            },
            "Could not save your choice: ", no_refresh },
        { "Show my meetings on the timeline", calendar("desktop", "1"),
            [](AppState& a, HeadlessGui&) { set_show_meetings(a.store, false, a.status); },
            "Could not save your choice: ", no_check },
        { "theme mode", nothing, [](AppState& a, HeadlessGui& g) { choose_theme_mode(a, g.context(), ThemeMode::Light); },
            "Could not save your theme: ", no_check },
        { "accent swatch", nothing, [](AppState& a, HeadlessGui& g) { choose_accent(a, g.context(), accent_choices[3].color); },
            "Could not save your theme: ", no_check },
        { "own colours preset", nothing,
            [](AppState& a, HeadlessGui& g) { choose_colour_preset(a, g.context(), colour_preset_choices[2]); },
            "Could not save your theme: ", no_check },
        { "strict mode", nothing, [](AppState& a, HeadlessGui&) { set_strict_mode(a.store, true, a.recorder_ping, a.status); },
            "Could not change strict mode: ", no_check },
        { "privacy rule, App name only",
            [](AppState& a) {
                a.privacy_form.rule_program = "/usr/bin/mail";
                a.privacy_form.rule_level = 1;
            },
            [](AppState& a, HeadlessGui&) { add_privacy_rule(a.store, a.privacy_form, a.recorder_ping, a.status); },
            "Could not add the rule: ",
            [](AppState& a, HeadlessGui&) { EXPECT_EQ(a.privacy_form.rule_program, "/usr/bin/mail"); } },
        { "privacy rule, Never record",
            [](AppState& a) {
                a.privacy_form.rule_program = "/usr/bin/mail";
                a.privacy_form.rule_level = 2;
            },
            [](AppState& a, HeadlessGui&) { add_privacy_rule(a.store, a.privacy_form, a.recorder_ping, a.status); },
            "Could not add the rule: ",
            [](AppState& a, HeadlessGui&) { EXPECT_EQ(a.privacy_form.rule_program, "/usr/bin/mail"); } },
        { "remove a privacy rule", nothing,
            [](AppState& a, HeadlessGui&) { remove_privacy_rule(a.store, "/usr/bin/editor", a.recorder_ping, a.status); },
            "Could not remove the rule: ", no_check },
        { "Pause tracking", nothing, [](AppState& a, HeadlessGui&) { toggle_pause(false, a.store, a.recorder_ping, a.status); },
            "Could not pause recording: ",
            [](AppState&, HeadlessGui& g) { EXPECT_FALSE(g.ping_receiver().take_all()) << "the recorder was told"; } },
        { "Erase this day", nothing, [](AppState& a, HeadlessGui&) { erase_shown_day(a.store, 0, a.recorder_ping, a.status); },
            "Could not erase the day: ", no_check },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Stops the whole test if a before step's ASSERT failed, since the action would then start
        // from the wrong state.
        ASSERT_NO_FATAL_FAILURE(c.before(*app));
        // Drains pings from earlier cases and before steps, so each ping check sees only what this
        // action sent.
        gui.ping_receiver().take_all();
        // A marker status, so an action that never touches the status fails the StartsWith check.
        app->status = "before";
        const std::string before = stored();
        {
            // Writes are refused only inside this block. The next case's before step runs after it
            // ends and can still write.
            RefusedWrites refused(app->store);
            c.act(*app, gui);
        }
        EXPECT_THAT(app->status, StartsWith(c.failure));
        // The status must carry the refusal's own reason text, not only a generic failure.
        EXPECT_THAT(app->status, HasSubstr("disk says no"));
        // The snapshot is taken again after the refusal has ended and must equal the one taken
        // before the action.
        EXPECT_EQ(stored(), before);
        c.still(*app, gui);
    }
}
