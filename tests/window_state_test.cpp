#include "app/app_state.h"
#include "app/central_panel.h"
#include "app/panels.h"
#include "capture/recorder.h"
#include "db/chunk_writes.h"
#include "db/meetings.h"
#include "db/privacy.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/store.h"
#include "screens/calendar.h"
#include "screens/calendar_actions.h"
#include "screens/search.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/support.h"

#include <ctime>
#include <gtest/gtest.h>
#include <imgui.h>
#include <sqlite3.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

// A fresh HOME, a headless GUI and the window's state built by create_app.
struct WindowFixture : HeadlessAppTest {
    WindowFixture() : HeadlessAppTest({ { "QUILLMARK_TAB", std::nullopt } }) { }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(HeadlessAppTest::SetUp());
        gui.frame(*app);
    }
};

void write_settings(std::initializer_list<std::pair<const char*, const char*>> settings)
{
    auto store = Store::open();
    ASSERT_TRUE(store) << store.error();
    for (const auto& [key, value] : settings)
        ASSERT_TRUE(store->set_setting(key, value));
}

}

TEST_F(WindowFixture, EveryTabRowShowsItsPageAndClearsTheSelection)
{
    for (const NavRow& row : nav_rows) {
        SCOPED_TRACE(row.label);
        app->timeline_form.selected_chunks = { 4, 7 };
        ASSERT_TRUE(gui.click(*app, row.label));
        EXPECT_EQ(app->tab, row.tab);
        EXPECT_TRUE(app->timeline_form.selected_chunks.empty());
        PageHeader header = page_header_of(row.tab);
        EXPECT_EQ(header.title.empty(), row.tab == Tab::Timeline);
    }
    // The current row clicked again keeps its tab and still clears the selection.
    app->timeline_form.selected_chunks = { 9 };
    ASSERT_TRUE(gui.click(*app, "Privacy"));
    EXPECT_EQ(app->tab, Tab::Privacy);
    EXPECT_TRUE(app->timeline_form.selected_chunks.empty());
}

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

// A button at the right end of a row inside a card keeps the card's 14 px margin, as every other item of the card
// does, instead of touching or crossing the card's outline.
TEST(CardRows, ButtonsAtTheRightEndStayInsideTheCardMargin)
{
    // The central panel keeps 22 px inside the window's right edge; the card spans the rest.
    constexpr float card_right = 1240 - 22;
    struct Case {
        const char* tab;
        void (*fill)(Store&);
        const char* button;
    };
    const Case cases[] = {
        { "projects", [](Store& store) { ASSERT_TRUE(create_project(store, "Acme")); }, "delete-project-1" },
        { "privacy", [](Store& store) { ASSERT_TRUE(set_app_level(store, "/usr/bin/xterm", "xterm", PrivacyLevel::Full)); },
            "remove-0" },
        { "calendar", [](Store& store) { ASSERT_TRUE(store_meeting(store, 1000, 4600, "Standup", "s@x")); },
            "Remove all meetings" },
    };
    for (const Case& c : cases) {
        ScopedHome home;
        ScopedEnv tab { "QUILLMARK_TAB", c.tab };
        HeadlessGui gui;
        auto app = gui.create();
        ASSERT_TRUE(app);
        c.fill(app->store);
        gui.frame(*app);
        gui.frame(*app);
        auto button = gui.find(c.button);
        ASSERT_TRUE(button) << c.tab;
        // Half a pixel for the rounding of measured text widths.
        EXPECT_LE(button->max.x, card_right - 14 + 0.5f) << c.tab;
        // Still at the right end, a scroll bar's width at most away from the margin.
        EXPECT_GE(button->max.x, card_right - 14 - 20) << c.tab;
    }
}

TEST(TabFromText, ComparesExactly)
{
    struct Case {
        const char* text;
        Tab tab;
    };
    const Case cases[] = {
        { nullptr, Tab::Timeline },
        { "", Tab::Timeline },
        { "timeline", Tab::Timeline },
        { "insights", Tab::Insights },
        { "projects", Tab::Projects },
        { "reports", Tab::Reports },
        { "brief", Tab::ClientBrief },
        { "calendar", Tab::Calendar },
        { "appearance", Tab::Appearance },
        { "settings", Tab::Settings },
        { "privacy", Tab::Privacy },
        { "BRIEF", Tab::Timeline },
        { "brief ", Tab::Timeline },
        { " brief", Tab::Timeline },
        { "client brief", Tab::Timeline },
        { "\xff\xfe", Tab::Timeline },
    };
    for (const Case& c : cases)
        EXPECT_EQ(tab_from_text(c.text), c.tab) << (c.text ? c.text : "(unset)");
}

TEST(CreateApp, TakesTheFirstTabFromTheEnvironment)
{
    ScopedHome home;
    HeadlessGui gui;
    for (const auto& [value, tab] : { std::pair { "brief", Tab::ClientBrief }, std::pair { "BRIEF", Tab::Timeline },
             std::pair { "brief ", Tab::Timeline }, std::pair { "privacy", Tab::Privacy } }) {
        ScopedEnv env("QUILLMARK_TAB", value);
        auto app = gui.create();
        ASSERT_TRUE(app);
        EXPECT_EQ(app->tab, tab) << '"' << value << '"';
    }
}

TEST(CreateApp, ReadsTheThemeSettings)
{
    struct Case {
        const char* mode;
        const char* accent;
        ThemeMode expected_mode;
        bool dark;
        std::uint32_t accent_color;
    };
    const Case cases[] = {
        { "light", "", ThemeMode::Light, false, 0xA370FF },
        { "LIGHT", "", ThemeMode::Dark, true, 0xA370FF },
        { "dark", "#4891dc", ThemeMode::Dark, true, 0x4891DC },
        { "system", "#FFF", ThemeMode::System, true, 0xA370FF },
        { "custom", "zz", ThemeMode::Custom, true, 0xA370FF },
        { "", "", ThemeMode::Dark, true, 0xA370FF },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ScopedHome home;
        write_settings({ { "theme_mode", c.mode }, { "theme_accent", c.accent } });
        HeadlessGui gui;
        auto app = gui.create();
        ASSERT_TRUE(app);
        EXPECT_EQ(app->appearance_form.theme_mode, c.expected_mode);
        EXPECT_EQ(app->appearance_form.accent, rgb(c.accent_color));
        EXPECT_EQ(current_theme().is_dark, c.dark);
        EXPECT_EQ(current_theme().accent, rgb(c.accent_color));
        // The palette is applied before the first frame, into the toolkit's style too.
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[ImGuiCol_Text]), im_color(current_theme().text));
    }
}

TEST(CreateApp, OwnColoursAndTheDesktopPreference)
{
    ScopedHome home;
    write_settings({ { "theme_mode", "custom" }, { "theme_bg", "#fafafa" }, { "theme_text", " #101010 " } });
    HeadlessGui gui;
    auto app = gui.create();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->appearance_form.custom_bg, rgb(0xFAFAFA));
    EXPECT_EQ(app->appearance_form.custom_text, rgb(0x101010));
    EXPECT_FALSE(current_theme().is_dark);

    // In the System mode each frame follows the desktop's preference.
    app->appearance_form.theme_mode = ThemeMode::System;
    gui.desktop_preference = ColorPreference::Light;
    gui.frame(*app);
    EXPECT_EQ(current_theme().bg, rgb(0xFFFFFF));
    gui.desktop_preference = ColorPreference::Dark;
    gui.frame(*app);
    EXPECT_EQ(current_theme().bg, rgb(0x0C0E12));
}

TEST_F(WindowFixture, StartsWithTheInitialValues)
{
    EXPECT_EQ(app->timeline_form.manual_minutes, "30");
    EXPECT_FLOAT_EQ(app->timeline_form.zoom, 2.0f);
    EXPECT_TRUE(app->timeline_form.zoom_fit);
    EXPECT_FALSE(app->timeline_form.manual_open);
    EXPECT_EQ(app->reports_form.range_preset, RangePreset::Last7Days);
    EXPECT_EQ(app->privacy_form.rule_level, 2);
    EXPECT_EQ(app->timeline_form.day_offset, 0);
    EXPECT_EQ(app->reports_form.custom_from, today_text());
    EXPECT_EQ(app->reports_form.custom_to, today_text());
    EXPECT_EQ(app->reports_form.custom_from.size(), 10u);
    EXPECT_TRUE(app->windows_visible);
    EXPECT_TRUE(app->status.empty());
    EXPECT_EQ(app->wordmark.width, 1959);
    EXPECT_EQ(app->wordmark.height, 559);
}

TEST(CreateApp, TheSavedBriefKeyIsDecryptedOnlyOnceTheClientBriefOpens)
{
    ScopedHome home;
    const std::string saved = "sk-test-" + std::string(48, '7');
    {
        auto store = Store::open();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->set_secret_setting("brief_openai_key", saved));
    }
    HeadlessGui gui;
    auto app = gui.create();
    ASSERT_TRUE(app);
    // Every other page may be shown without the key ever being decrypted.
    for (Tab tab : { Tab::Timeline, Tab::Insights, Tab::Projects, Tab::Reports, Tab::Calendar, Tab::Appearance, Tab::Settings,
             Tab::Privacy }) {
        app->tab = tab;
        gui.frame(*app);
    }
    EXPECT_EQ(std::string_view(app->brief_form.brief_key_text), "");
    EXPECT_FALSE(app->brief_form.saved_key_read);

    app->tab = Tab::ClientBrief;
    gui.frame(*app);
    EXPECT_EQ(std::string_view(app->brief_form.brief_key_text), saved);
    EXPECT_TRUE(left_out_of_core_dumps(app->brief_form.brief_key_text.data()));
    EXPECT_TRUE(gui.find("Forget saved key"));
}

TEST(CreateApp, AStoreThatCannotOpenStopsWithOpenDatabase)
{
    ScopedHome home;
    // A file where the data folder should be.
    std::filesystem::create_directories(home.path() / ".local/share");
    write_file(home.data_folder(), "not a folder");
    HeadlessGui gui;
    auto made = create_app(gui.creation_context(), RecorderPingSender(), false);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().rfind("open database", 0), 0u) << made.error();
}

TEST_F(WindowFixture, AMinimizedStartMinimizesInTheFirstFrameOnly)
{
    auto minimized = gui.create(true);
    ASSERT_TRUE(minimized);
    gui.frame(*minimized);
    EXPECT_TRUE(gui.last_frame.commands.minimize);
    EXPECT_FALSE(minimized->start_minimized);
    gui.frame(*minimized);
    EXPECT_FALSE(gui.last_frame.commands.minimize);
    gui.frame(*app);
    EXPECT_FALSE(gui.last_frame.commands.minimize);
}

TEST_F(WindowFixture, EveryFrameAsksForARepaintWithinASecond)
{
    gui.frame(*app);
    EXPECT_EQ(gui.last_frame.repaint_within_ms, 1000);
}

TEST_F(WindowFixture, TheWindowButtonsSendTheirCommands)
{
    ASSERT_TRUE(gui.click(*app, "close"));
    // The click lands in the release frame.
    EXPECT_TRUE(gui.last_frame.commands.close);
    EXPECT_FALSE(gui.last_frame.commands.start_move);

    ASSERT_TRUE(gui.click(*app, "minimise"));
    EXPECT_TRUE(gui.last_frame.commands.minimize);

    gui.maximized = false;
    ASSERT_TRUE(gui.click(*app, "maximise"));
    EXPECT_EQ(gui.last_frame.commands.set_maximized, std::optional<bool>(true));
    gui.maximized = true;
    ASSERT_TRUE(gui.click(*app, "maximise"));
    EXPECT_EQ(gui.last_frame.commands.set_maximized, std::optional<bool>(false));
}

TEST_F(WindowFixture, TheTitleBarMovesOnPressAndTogglesMaximisedOnDoubleClick)
{
    ASSERT_TRUE(gui.hover(*app, "titlebar-drag"));
    gui.move_to(600, 20);
    gui.press(*app);
    EXPECT_TRUE(gui.last_frame.commands.start_move);
    EXPECT_FALSE(gui.last_frame.commands.set_maximized);
    gui.release(*app);
    EXPECT_FALSE(gui.last_frame.commands.start_move);

    // Let the double-click time (0.3 s) pass so that the next two presses make the pair.
    for (int i = 0; i < 30; ++i)
        gui.frame(*app);
    EXPECT_FALSE(gui.last_frame.commands.set_maximized);
    gui.maximized = false;
    gui.press(*app);
    EXPECT_FALSE(gui.last_frame.commands.set_maximized);
    gui.release(*app);
    gui.press(*app);
    EXPECT_EQ(gui.last_frame.commands.set_maximized, std::optional<bool>(true));
    gui.release(*app);

    // A second double click at once, within the double-click time of the first: a third press alone does
    // nothing, the fourth restores.
    gui.maximized = true;
    gui.press(*app);
    EXPECT_FALSE(gui.last_frame.commands.set_maximized);
    gui.release(*app);
    gui.press(*app);
    EXPECT_EQ(gui.last_frame.commands.set_maximized, std::optional<bool>(false));
    gui.release(*app);
}

TEST_F(WindowFixture, ResizeHandlesExistOnlyWhileNotMaximised)
{
    gui.frame(*app);
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(gui.find("resize" + std::to_string(i))) << i;
    auto corner = gui.find("resize0");
    EXPECT_FLOAT_EQ(corner->max.x - corner->min.x, 6);
    EXPECT_FLOAT_EQ(corner->max.y - corner->min.y, 6);

    gui.move_to(1239, 400);
    gui.press(*app);
    EXPECT_EQ(gui.last_frame.commands.start_resize, std::optional<ResizeDirection>(ResizeDirection::East));
    gui.release(*app);

    gui.maximized = true;
    gui.frame(*app);
    EXPECT_FALSE(gui.find("resize0"));
    gui.press(*app);
    EXPECT_FALSE(gui.last_frame.commands.start_resize);
    gui.release(*app);
}

TEST_F(WindowFixture, TheSearchFieldTakesTypedTextAndClearEmptiesIt)
{
    ASSERT_TRUE(gui.click(*app, "##search"));
    gui.type(*app, "report ü");
    EXPECT_EQ(app->timeline_form.search_text, "report ü");
    gui.frame(*app);
    ASSERT_TRUE(gui.click(*app, "Clear"));
    EXPECT_EQ(app->timeline_form.search_text, "");
    gui.frame(*app);
    EXPECT_FALSE(gui.find("Clear"));
}

// A status longer than the room beside the search field wraps inside the bar instead of running off the window.
TEST_F(WindowFixture, ALongStatusStaysInsideTheSearchBar)
{
    app->timeline_form.search_text = "report";
    app->status = "Could not check for updates: Could not resolve host: quillmark.oskenfeld.com while the desktop "
                  "was offline and every network was down";
    gui.frame(*app);
    gui.frame(*app);
    auto status = gui.find("status");
    auto clear = gui.find("Clear");
    ASSERT_TRUE(status && clear);
    // The search panel keeps 20 px inside the window's right edge.
    EXPECT_LE(status->max.x, 1240 - 20 + 0.5f);
    EXPECT_GT(status->min.x, clear->max.x);
    // Two lines, within the 56 px bar.
    EXPECT_GT(status->max.y - status->min.y, 20);
    EXPECT_LE(status->max.y - status->min.y, 56);

    app->status = "Draft copied.";
    gui.frame(*app);
    status = gui.find("status");
    ASSERT_TRUE(status);
    EXPECT_NEAR(status->max.x, 1240 - 20, 1) << "a short status stands at the right end";
}

TEST(SearchField, WidthIsClampedBetween180And380)
{
    EXPECT_FLOAT_EQ(search_field_width(100), 180);
    EXPECT_FLOAT_EQ(search_field_width(400), 310);
    EXPECT_FLOAT_EQ(search_field_width(2000), 380);
}

TEST(StyledButton, IsAtLeast30By31AndADisabledOneDoesNotClick)
{
    HeadlessGui gui;
    ButtonResponse last;
    auto draw = [&] { last = styled_button("x"); };
    gui.frame(draw);
    auto widget = gui.find("x");
    ASSERT_TRUE(widget);
    EXPECT_GE(widget->max.x - widget->min.x, 30);
    EXPECT_GE(widget->max.y - widget->min.y, 31);

    bool clicked = false;
    auto enabled = [&] { clicked |= styled_button("Go").clicked; };
    ASSERT_TRUE(gui.click(enabled, "Go"));
    EXPECT_TRUE(clicked);

    clicked = false;
    auto disabled = [&] { clicked |= button_enabled_if(false, "Go").clicked; };
    ASSERT_TRUE(gui.click(disabled, "Go"));
    EXPECT_FALSE(clicked);
}

namespace {

constexpr const char* two_meetings = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
                                     "BEGIN:VEVENT\r\nUID:standup-1@example.org\r\nSUMMARY:Standup\r\n"
                                     "DTSTART:20261215T090000Z\r\nDTEND:20261215T091500Z\r\nEND:VEVENT\r\n"
                                     "BEGIN:VEVENT\r\nUID:review-2@example.org\r\nSUMMARY:Review\r\n"
                                     "DTSTART:20261216T140000Z\r\nDTEND:20261216T150000Z\r\nEND:VEVENT\r\n"
                                     "END:VCALENDAR\r\n";

}

TEST_F(WindowFixture, DroppedCalendarFilesAreImportedAndShowTheCalendar)
{
    std::filesystem::path upper = home.path() / "Team.ICS";
    std::filesystem::path other = home.path() / "notes.txt";
    std::filesystem::path none = home.path() / "ics";
    write_file(upper, two_meetings);
    write_file(other, two_meetings);
    write_file(none, two_meetings);

    gui.next_drops = { other.string(), none.string() };
    gui.frame(*app);
    EXPECT_EQ(app->tab, Tab::Timeline);
    EXPECT_EQ(app->status, "");
    EXPECT_EQ(meeting_count(app->store), 0);

    gui.next_drops = { upper.string() };
    gui.frame(*app);
    EXPECT_EQ(app->tab, Tab::Calendar);
    EXPECT_EQ(app->status, "2 meetings imported (0 already there).");
    EXPECT_EQ(meeting_count(app->store), 2);

    // With several files the status shows the last one's text.
    app->tab = Tab::Timeline;
    gui.next_drops = { upper.string(), (home.path() / "gone.ics").string() };
    gui.frame(*app);
    EXPECT_EQ(app->tab, Tab::Calendar);
    EXPECT_EQ(app->status, "Could not read " + (home.path() / "gone.ics").string());
    EXPECT_EQ(meeting_count(app->store), 2);
}

TEST(ImportIcsFile, TellsWhatHappened)
{
    ScopedHome home;
    auto store = Store::open();
    ASSERT_TRUE(store);
    std::filesystem::path good = home.path() / "a.ics";
    std::filesystem::path empty = home.path() / "empty.ics";
    std::filesystem::path binary = home.path() / "binary.ics";
    std::filesystem::path folder = home.path() / "folder.ics";
    write_file(good, two_meetings);
    write_file(empty, "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n");
    write_file(binary, std::string("BEGIN:VCALENDAR\r\n\xff\xfe\r\n", 21));
    std::filesystem::create_directories(folder);

    EXPECT_EQ(import_ics_file(*store, good.string()), "2 meetings imported (0 already there).");
    EXPECT_EQ(import_ics_file(*store, good.string()), "0 meetings imported (2 already there).");
    EXPECT_EQ(import_ics_file(*store, empty.string()), "No meetings with a start and end time in that file.");
    EXPECT_EQ(import_ics_file(*store, binary.string()), "Could not read " + binary.string());
    EXPECT_EQ(import_ics_file(*store, folder.string()), "Could not read " + folder.string());
    EXPECT_EQ(import_ics_file(*store, (home.path() / "missing.ics").string()),
        "Could not read " + (home.path() / "missing.ics").string());
    EXPECT_EQ(meeting_count(*store), 2);
}

TEST(ReadCalSources, SplitsTrimsAndDropsEmptyPieces)
{
    ScopedHome home;
    auto store = Store::open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(read_cal_sources(*store).empty());
    ASSERT_TRUE(store->set_setting("cal_sources", " work , ,home,,\tsports\t,"));
    EXPECT_EQ(read_cal_sources(*store), (std::vector<std::string> { "work", "home", "sports" }));
}

TEST(ExtensionProbe, IsDueOnlyAfterMoreThanFiveSeconds)
{
    Clock::time_point start {};
    EXPECT_FALSE(probe_is_due(start, start + std::chrono::seconds(5)));
    EXPECT_TRUE(probe_is_due(start, start + std::chrono::seconds(5) + std::chrono::nanoseconds(1)));
    EXPECT_FALSE(probe_is_due(start, start + std::chrono::seconds(1)));
}

TEST_F(WindowFixture, UpdateCheckOutcomesAreToldOnTheStatusLine)
{
    struct Case {
        std::optional<UpdateCheckOutcome> outcome; // nothing: the job ended without one
        const char* status;
        bool available;
    };
    UpdateCheckOutcome newer { UpdateCheckOutcome::Available, Release { "0.7.0", {} }, "" };
    UpdateCheckOutcome same { UpdateCheckOutcome::UpToDate, {}, "" };
    UpdateCheckOutcome failed { UpdateCheckOutcome::Failed, {}, "Could not check for updates: timed out" };
    const Case cases[] = {
        { newer, "Quillmark 0.7.0 is ready to install.", true },
        { same, "Quillmark is up to date.", false },
        { failed, "Could not check for updates: timed out", false },
        { std::nullopt, "Update check stopped before it finished.", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        auto fresh = gui.create();
        ASSERT_TRUE(fresh);
        gui.frame(*fresh);
        EXPECT_TRUE(fresh->update_job.has_value()) << "the check runs until its outcome is taken";
        EXPECT_EQ(fresh->status, "");
        if (c.outcome)
            gui.update_check_sender()->send(*c.outcome);
        else
            gui.update_check_sender().reset();
        gui.frame(*fresh);
        EXPECT_EQ(fresh->status, c.status);
        EXPECT_FALSE(fresh->update_job.has_value());
        EXPECT_EQ(fresh->available_update.has_value(), c.available);
        if (c.available) {
            EXPECT_EQ(fresh->available_update->version, "0.7.0");
        }
    }
}

namespace {

CalendarRefreshOutcome read_outcome(std::int64_t added, std::vector<std::string> calendars)
{
    return { CalendarRefreshOutcome::Read { std::move(calendars), added } };
}

}

TEST_F(WindowFixture, CalendarRefreshOutcomesTellWhatWasStoredAndStaySilentUnlessAsked)
{
    struct Case {
        const char* why;
        bool manual;
        std::optional<CalendarRefreshOutcome> outcome;
        const char* status; // the status before is "before"
    };
    const Case cases[] = {
        { "one new meeting from two calendars", false, read_outcome(1, { "Work", "Home" }), "1 new meetings from Work, Home." },
        { "nothing new, automatic", false, read_outcome(0, { "Work", "Home" }), "before" },
        { "nothing new, asked for", true, read_outcome(0, { "Work", "Home" }), "Work, Home up to date." },
        { "failed, automatic", false, CalendarRefreshOutcome { CalendarRefreshOutcome::Failed { "no service" } }, "before" },
        { "failed, asked for", true, CalendarRefreshOutcome { CalendarRefreshOutcome::Failed { "no service" } }, "no service" },
        { "not stored, automatic", false, CalendarRefreshOutcome { CalendarRefreshOutcome::NotStored { "disk I/O error" } },
            "Could not store the meetings: disk I/O error" },
        { "ended without an outcome", true, std::nullopt, "before" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        app->status = "before";
        app->calendar_refresh_manual = c.manual;
        auto [sender, receiver] = make_one_shot<CalendarRefreshOutcome>();
        app->calendar_job.emplace(std::move(receiver));
        if (c.outcome)
            sender.send(*c.outcome);
        else
            auto gone = std::move(sender);
        gui.frame(*app);
        EXPECT_EQ(app->status, c.status);
        EXPECT_FALSE(app->calendar_job.has_value());
    }
    EXPECT_EQ(meeting_count(app->store), 0) << "the job stores the meetings, not the window";
}

TEST_F(WindowFixture, AutomaticCalendarRefreshRunsOnlyForTheDesktopChoiceAndNotWhileOneRuns)
{
    gui.frame(*app);
    EXPECT_FALSE(app->calendar_job.has_value()) << "no choice made yet";
    ASSERT_TRUE(app->store.set_setting("cal_choice", "desktop"));
    {
        ScopedEnv capture("QUILLMARK_CAPTURE_MODE", "");
        gui.frame(*app);
        EXPECT_FALSE(app->calendar_job.has_value()) << "capture mode starts nothing";
    }
    gui.frame(*app);
    ASSERT_TRUE(app->calendar_job.has_value());
    EXPECT_FALSE(app->calendar_refresh_manual);
    auto started = app->calendar_refreshed_at;
    ASSERT_TRUE(started);

    // A manual start while one runs changes nothing, not even the manual flag.
    app->start_calendar_refresh(true);
    EXPECT_FALSE(app->calendar_refresh_manual);
    EXPECT_EQ(app->calendar_refreshed_at, started);
}

TEST_F(WindowFixture, ABriefOutcomeIsTakenOnlyOnTheClientBriefTab)
{
    auto [sender, receiver] = make_one_shot<BriefOutcome>();
    app->brief_job.emplace(std::move(receiver));
    sender.send(BriefOutcome { BriefOutcome::Written, "Dear client" });
    app->tab = Tab::Settings;
    gui.frame(*app);
    EXPECT_TRUE(app->brief_job.has_value());
    EXPECT_EQ(app->brief_form.brief_draft, "");
    app->tab = Tab::ClientBrief;
    gui.frame(*app);
    EXPECT_FALSE(app->brief_job.has_value());
    EXPECT_EQ(app->brief_form.brief_draft, "Dear client");
    EXPECT_EQ(app->status, "Your client brief is ready to review.");

    struct Case {
        std::optional<BriefOutcome> outcome;
        const char* status;
    };
    const Case cases[] = {
        { BriefOutcome { BriefOutcome::Failed, "The OpenAI API refused the request (401)." },
            "The OpenAI API refused the request (401)." },
        { std::nullopt, "The Client Brief request stopped before it finished." },
    };
    for (const Case& c : cases) {
        auto [next_sender, next_receiver] = make_one_shot<BriefOutcome>();
        app->brief_job.emplace(std::move(next_receiver));
        if (c.outcome)
            next_sender.send(*c.outcome);
        else
            auto gone = std::move(next_sender);
        gui.frame(*app);
        EXPECT_EQ(app->status, c.status);
        EXPECT_EQ(app->brief_form.brief_draft, "Dear client") << "a failure keeps the draft";
    }
}

TEST_F(WindowFixture, ANonBlankSearchShowsTheResultsInPlaceOfTheDay)
{
    std::int64_t now = std::time(nullptr);
    ASSERT_TRUE(insert_captured_chunk(
        app->store, now - 600, now - 300, "/usr/bin/editor", "editor", "quarterly report.txt", chunk_kind::activity));
    ASSERT_TRUE(insert_captured_chunk(app->store, now - 300, now - 60, "/usr/bin/term", "term", "make", chunk_kind::activity));

    app->timeline_form.search_text = "   ";
    gui.frame(*app);
    EXPECT_FALSE(gui.find("search-heading")) << "blanks keep the day";

    // The search runs on a thread of its own: frames go on until its hits are shown.
    auto frames_until_heading = [&] {
        return poll_until(std::chrono::seconds(20), [&] {
            gui.frame(*app);
            return gui.find("search-heading").has_value();
        });
    };
    app->timeline_form.search_text = "report";
    gui.frame(*app);
    EXPECT_TRUE(gui.find("Searching every day you have ever recorded."));
    EXPECT_TRUE(frames_until_heading());
    EXPECT_EQ(search_heading(1, app->timeline_form.search_text), "1 results for \"report\"");
    EXPECT_TRUE(gui.find("search-heading"));
    EXPECT_FALSE(gui.find("No match."));

    app->timeline_form.search_text = " nothing like it ";
    EXPECT_TRUE(frames_until_heading());
    EXPECT_EQ(search_heading(0, app->timeline_form.search_text), "0 results for \"nothing like it\"");
    EXPECT_TRUE(gui.find("No match."));

    // Other tabs are not affected.
    app->tab = Tab::Insights;
    gui.frame(*app);
    EXPECT_FALSE(gui.find("search-heading"));
}
