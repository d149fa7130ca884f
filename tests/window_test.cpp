// The real program's window under Xvfb with openbox, on a private session bus.
#include "base/text.h"
#include "db/chunk_ranges.h"
#include "db/chunk_writes.h"
#include "db/meetings.h"
#include "db/projects.h"
#include "db/records.h"
#include "db/store.h"
#include "support/gui_driver.h"
#include "support/support.h"
#include "theme/theme.h"
#include "widgets/widgets.h"

#include <ctime>
#include <gtest/gtest.h>
#include <limits>
#include <sdbus-c++/sdbus-c++.h>
#include <sstream>

using namespace std::chrono_literals;

namespace {

struct Geometry {
    int x { 0 }, y { 0 }, width { 0 }, height { 0 };
};

std::string trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The running program's window, its place on the screen, and the pointer.
struct WindowTest : testing::Test {
    // Entries placed later today stay on the day the window shows.
    ScopedTimeZone zone { zone_at_noon_now() };
    ScopedHome home;
    ScopedXServer x { ScopedXServer::WindowManager::Openbox };
    ScopedSessionBus bus { services_at_home(home) };
    std::optional<Subprocess> app;
    std::filesystem::path log;
    std::string window;
    // A first start asks where meetings come from, over the whole window; the other tests start as a user who
    // already answered.
    bool ask_calendar_choice { false };

    void SetUp() override
    {
        ASSERT_TRUE(x.ok());
        ASSERT_TRUE(bus.ok());
    }

    std::vector<std::string> environment() const
    {
        // One llvmpipe thread: parallel tests on a small machine would otherwise fight over every core.
        return { "XDG_CACHE_HOME=" + (home.path() / ".cache").string(), "MESA_SHADER_CACHE_DISABLE=true", "LP_NUM_THREADS=1" };
    }

    void start(const std::vector<std::string>& arguments = {}, std::vector<std::string> extra = {})
    {
        log = home.path() / "quillmark.log";
        if (!ask_calendar_choice) {
            auto store = Store::open();
            ASSERT_TRUE(store) << store.error();
            if (store->setting_or("cal_choice", "").empty()) {
                ASSERT_TRUE(store->set_setting("cal_choice", "none"));
            }
        }
        std::vector<std::string> argv { QUILLMARK_BINARY };
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env = environment();
        env.insert(env.end(), extra.begin(), extra.end());
        app = Subprocess::start(argv, env, log);
        ASSERT_TRUE(app);
        bool found = poll_until(
            60s,
            [&] {
                auto search = run_and_capture({ "xdotool", "search", "--name", "^Quillmark$" }, {}, 5s);
                window = trimmed(search.out.substr(0, search.out.find('\n')));
                return search.status == 0 && !window.empty();
            },
            50ms);
        ASSERT_TRUE(found) << read_file(log);
    }

    Geometry geometry() const
    {
        auto shell = run_and_capture({ "xdotool", "getwindowgeometry", "--shell", window }, {}, 5s);
        Geometry g;
        std::istringstream lines(shell.out);
        for (std::string line; std::getline(lines, line);) {
            auto eq = line.find('=');
            if (eq == std::string::npos)
                continue;
            std::string key = line.substr(0, eq);
            int value = std::atoi(line.c_str() + eq + 1);
            if (key == "X")
                g.x = value;
            else if (key == "Y")
                g.y = value;
            else if (key == "WIDTH")
                g.width = value;
            else if (key == "HEIGHT")
                g.height = value;
        }
        return g;
    }

    // The colour of one screen pixel as "#rrggbb".
    std::string pixel(int px, int py) const
    {
        auto text = run_and_capture({ "import", "-window", "root", "-crop",
                                        "1x1+" + std::to_string(px) + "+" + std::to_string(py), "-depth", "8", "txt:-" },
            {}, 10s);
        auto hash = text.out.find('#', text.out.find('\n'));
        if (hash == std::string::npos)
            return {};
        std::string hex = text.out.substr(hash, 7);
        for (char& c : hex)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return hex;
    }

    // Polls until the pixel at a window position shows the colour.
    bool shows(int wx, int wy, const std::string& color)
    {
        return poll_until(
            60s,
            [&] {
                Geometry g = geometry();
                return pixel(g.x + wx, g.y + wy) == color;
            },
            100ms);
    }

    void click_at(int wx, int wy)
    {
        Geometry g = geometry();
        run_and_capture({ "xdotool", "mousemove", std::to_string(g.x + wx), std::to_string(g.y + wy) }, {}, 5s);
        run_and_capture({ "xdotool", "click", "1" }, {}, 5s);
    }

    void screenshot(const std::string& name)
    {
        run_and_capture({ "import", "-window", window, artifact_path(name).string() }, {}, 10s);
    }

    std::string window_property(const char* name) { return run_and_capture({ "xprop", "-id", window, name }, {}, 5s).out; }
};

// Colours of the default dark theme at points of the window.
constexpr const char* surface = "#181a1e"; // title bar, navigation
constexpr int nav_row_centre_y = 132; // of the first row; each row is 46 px lower
constexpr int nav_row_step = 46;

}

TEST_F(WindowTest, StartsDrawsEveryTabAndTheCloseButtonEndsWithZero)
{
    start();
    // The first frame has been drawn once the title bar shows the theme's surface.
    ASSERT_TRUE(shows(300, 10, surface)) << read_file(log);
    Geometry g = geometry();
    EXPECT_EQ(g.width, 1240);
    EXPECT_EQ(g.height, 860);

    const char* names[]
        = { "timeline", "insights", "projects", "reports", "brief", "calendar", "appearance", "settings", "privacy" };
    for (int row = 0; row < 9; ++row) {
        int y = nav_row_centre_y + row * nav_row_step;
        click_at(90, y);
        // The current row's bar at its left edge is drawn in the accent.
        ASSERT_TRUE(shows(1, y, "#a370ff")) << names[row];
        screenshot(std::string("window-") + names[row] + ".png");
    }

    click_at(20, 21);
    auto status = app->wait_for_exit(10s);
    ASSERT_TRUE(status) << "still running after the close button";
    EXPECT_EQ(*status, 0) << read_file(log);
}

TEST_F(WindowTest, MinimizedStartIconifiesTheWindow)
{
    start({ "--minimized" });
    bool iconic = poll_until(
        60s, [&] { return window_property("WM_STATE").find("Iconic") != std::string::npos; }, 100ms);
    EXPECT_TRUE(iconic) << window_property("WM_STATE");
}

TEST_F(WindowTest, ADroppedCalendarFileIsImported)
{
    start();
    ASSERT_TRUE(shows(300, 10, surface)) << read_file(log);
    std::filesystem::path file = home.path() / "drop me.ics";
    write_file(file,
        "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:drop-1@example.org\r\nSUMMARY:Dropped\r\n"
        "DTSTART:20261215T090000Z\r\nDTEND:20261215T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n");
    Geometry g = geometry();
    auto dropped = run_and_capture({ XDND_DROP, window, std::to_string(g.x + 600), std::to_string(g.y + 400),
                                       "file://" + home.path().string() + "/drop%20me.ics" },
        {}, 20s);
    ASSERT_EQ(dropped.status, 0) << dropped.err;
    auto store = Store::open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(poll_until(30s, [&] { return meeting_count(*store) == 1; }));
    // The Calendar tab is shown after the import.
    EXPECT_TRUE(shows(1, nav_row_centre_y + 5 * nav_row_step, "#a370ff"));
    screenshot("window-after-drop.png");
}

TEST_F(WindowTest, AFirstStartAsksWhereMeetingsComeFromAndTheCalendarTabFollowsTheAnswer)
{
    for (const char* name : { "Work", "Family" })
        write_file(home.path() / ".config/evolution/sources" / format_text("quillmark-{}.source", name),
            format_text(
                "[Data Source]\nDisplayName={}\nEnabled=true\nParent=local-stub\n\n[Calendar]\nBackendName=local\n", name));
    ask_calendar_choice = true;
    start();

    // The same frames without a window give the dialog's layout, once the calendars are listed.
    HeadlessGui gui;
    gui.ask_calendar_choice = true;
    auto headless = gui.create();
    ASSERT_TRUE(headless);
    ASSERT_TRUE(poll_until(
        60s,
        [&] {
            gui.frame(*headless);
            return gui.find("   Work").has_value();
        },
        20ms));
    // The dialog takes its new size and place in the frames after its content changed.
    gui.frame(*headless);
    gui.frame(*headless);
    const NotedWidget use_these = *gui.find("Use these");
    const int centre_y = static_cast<int>((use_these.min.y + use_these.max.y) / 2);
    ASSERT_TRUE(shows(static_cast<int>(use_these.min.x) + 4, centre_y, color_hex(button_colors(ButtonResponse {}).fill)))
        << "the dialog lists the calendars: " << read_file(log);
    screenshot("first-run-calendar-choice.png");

    click_at(static_cast<int>((use_these.min.x + use_these.max.x) / 2), centre_y);
    ASSERT_TRUE(poll_until(30s, [&] { return headless->store.setting_or("cal_choice", "") == "desktop"; }));
    EXPECT_EQ(headless->store.setting_or("show_calendar", ""), "1");
    // The Timeline is shown, and nothing covers the window any more.
    ASSERT_TRUE(shows(300, 10, surface));
    EXPECT_TRUE(shows(1, nav_row_centre_y, "#a370ff"));

    const int calendar_row = nav_row_centre_y + 5 * nav_row_step;
    click_at(90, calendar_row);
    ASSERT_TRUE(shows(1, calendar_row, "#a370ff"));
    headless->tab = Tab::Calendar;
    ASSERT_TRUE(headless->store.set_setting("cal_choice", "desktop"));
    gui.frame(*headless);
    auto family = gui.find("Family");
    ASSERT_TRUE(family);
    // Inside the first card, left of the calendar's box: the card's own fill.
    EXPECT_TRUE(shows(static_cast<int>(family->min.x) - 7, static_cast<int>((family->min.y + family->max.y) / 2), surface));
    screenshot("calendar-tab-after-choosing.png");
}

TEST_F(WindowTest, TheMaximiseButtonMaximisesAndRestores)
{
    start();
    ASSERT_TRUE(shows(300, 10, surface)) << read_file(log);
    auto maximised = [&] { return window_property("_NET_WM_STATE").find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos; };
    click_at(60, 21);
    EXPECT_TRUE(poll_until(30s, maximised, 100ms)) << window_property("_NET_WM_STATE");
    // A maximised window still has its buttons in the same place.
    ASSERT_TRUE(shows(300, 10, surface));
    click_at(60, 21);
    EXPECT_TRUE(poll_until(
        30s, [&] { return !maximised(); }, 100ms))
        << window_property("_NET_WM_STATE");
}

namespace {

std::string at(int x, int y)
{
    return std::to_string(x) + " " + std::to_string(y);
}

// The close button's circle where the glyph is not, fully opaque only while the pointer is over it.
constexpr int close_circle_x = 24, close_circle_y = 21;
constexpr const char* close_hovered = "#ff5f57";

}

// A press and release that arrive together (a fast click, a touchpad tap) must not leave the window following
// the pointer: once the window has seen the pointer reach the close button, it must still be where it was.
TEST_F(WindowTest, AFastClickOnTheTitleBarLeavesTheWindowInPlace)
{
    start();
    ASSERT_TRUE(shows(300, 10, surface)) << read_file(log);
    const Geometry before = geometry();
    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        // One xdotool run, so that the press, the release and the move away come in one burst.
        std::string burst = "mousemove " + at(before.x + 300 + 90 * attempt, before.y + 20) + " click 1 mousemove "
            + at(before.x + close_circle_x, before.y + close_circle_y);
        auto run = run_and_capture({ "sh", "-c", "exec xdotool " + burst }, {}, 10s);
        ASSERT_EQ(run.status, 0) << run.err;
        ASSERT_TRUE(poll_until(
            30s, [&] { return pixel(before.x + close_circle_x, before.y + close_circle_y) == close_hovered; }, 100ms))
            << "the close button never showed the pointer";
        Geometry after = geometry();
        EXPECT_EQ(after.x, before.x);
        EXPECT_EQ(after.y, before.y);
        run_and_capture({ "xdotool", "mousemove", std::to_string(before.x + 600), std::to_string(before.y + 400) }, {}, 5s);
        ASSERT_TRUE(poll_until(
            30s, [&] { return pixel(before.x + close_circle_x, before.y + close_circle_y) != close_hovered; }, 100ms));
    }
    screenshot("window-after-fast-clicks.png");
}

TEST_F(WindowTest, ADoubleClickOnTheTitleBarTogglesMaximisedAtAnySpeed)
{
    start();
    ASSERT_TRUE(shows(300, 10, surface)) << read_file(log);
    auto maximised = [&] { return window_property("_NET_WM_STATE").find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos; };
    // Milliseconds between the two clicks: 1 puts both clicks into one burst of events.
    for (const char* delay : { "1", "150" }) {
        SCOPED_TRACE(delay);
        for (bool want : { true, false }) {
            Geometry g = geometry();
            run_and_capture({ "xdotool", "mousemove", std::to_string(g.x + 500), std::to_string(g.y + 20) }, {}, 5s);
            auto run = run_and_capture({ "xdotool", "click", "--repeat", "2", "--delay", delay, "1" }, {}, 10s);
            ASSERT_EQ(run.status, 0) << run.err;
            EXPECT_TRUE(poll_until(
                30s, [&] { return maximised() == want; }, 100ms))
                << window_property("_NET_WM_STATE");
            // The title bar is drawn again before the next double click.
            ASSERT_TRUE(shows(300, 10, surface));
        }
    }
}

// Keys and text that arrive together, as xdotool or a fast typist sends them, all reach the field, in their order.
TEST_F(WindowTest, FastTypingReachesTheSearchFieldAndTheIdleFieldWhole)
{
    {
        auto store = Store::open();
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store->set_setting("idle_secs", "300"));
    }
    start();
    ASSERT_TRUE(shows(300, 10, surface)) << read_file(log);

    // Where the fields lie, from the same frames without a window.
    HeadlessGui gui;
    auto headless = gui.create();
    ASSERT_TRUE(headless);
    gui.frame(*headless);
    gui.frame(*headless);
    const std::optional<NotedWidget> search = gui.find("##search");
    headless->tab = Tab::Settings;
    gui.frame(*headless);
    gui.frame(*headless);
    const std::optional<NotedWidget> idle = gui.find("##idle-seconds");
    ASSERT_TRUE(search && idle);
    ASSERT_LT(idle->max.y, 860 - 28) << "the idle field is on the page without scrolling";
    auto centre_of = [&](const NotedWidget& widget) {
        click_at(static_cast<int>((widget.min.x + widget.max.x) / 2), static_cast<int>((widget.min.y + widget.max.y) / 2));
    };
    auto sh = [](const std::string& commands) {
        auto run = run_and_capture({ "sh", "-c", commands }, {}, 20s);
        EXPECT_EQ(run.status, 0) << commands << ": " << run.err;
    };
    // What the focused field holds, copied out through the clipboard.
    auto field_text = [&](const std::string& want) {
        std::string copied;
        poll_until(
            20s,
            [&] {
                sh("xdotool key ctrl+a ctrl+c");
                copied = run_and_capture({ "xclip", "-o", "-selection", "clipboard" }, {}, 5s).out;
                return copied == want;
            },
            200ms);
        return copied;
    };

    centre_of(*search);
    // Not the same key twice in a row: SDL takes a release and a press of one key less than 2 ms apart for the
    // key held down and repeating.
    sh("xdotool type --delay 0 reportxd; xdotool key --delay 0 Left BackSpace; xdotool type --delay 0 e");
    EXPECT_EQ(field_text("reported"), "reported");
    sh("xdotool key --delay 0 ctrl+a; xdotool type --delay 0 'notes 45'");
    EXPECT_EQ(field_text("notes 45"), "notes 45");
    screenshot("fast-typing-search.png");

    click_at(90, nav_row_centre_y + 7 * nav_row_step);
    ASSERT_TRUE(shows(1, nav_row_centre_y + 7 * nav_row_step, "#a370ff"));
    auto store = Store::open();
    ASSERT_TRUE(store);
    auto idle_becomes = [&](const std::string& want) {
        poll_until(
            10s, [&] { return store->setting_or("idle_secs", "") == want; }, 100ms);
        return store->setting_or("idle_secs", "");
    };
    centre_of(*idle);
    sh("xdotool key ctrl+a; xdotool type --delay 0 45");
    EXPECT_EQ(idle_becomes("45"), "45");
    sh("xdotool key --delay 0 ctrl+a; xdotool type --delay 0 120; xdotool key --delay 0 BackSpace; xdotool type --delay 0 5");
    EXPECT_EQ(idle_becomes("125"), "125");
    screenshot("fast-typing-idle.png");
}

TEST_F(WindowTest, DraggingTheTitleBarMovesTheWindowAndDraggingTheRightEdgeResizesIt)
{
    start();
    ASSERT_TRUE(shows(300, 10, surface)) << read_file(log);
    const Geometry before = geometry();
    auto xdotool = [](const std::string& commands) {
        auto run = run_and_capture({ "sh", "-c", "exec xdotool " + commands }, {}, 10s);
        EXPECT_EQ(run.status, 0) << run.err;
    };

    xdotool("mousemove " + at(before.x + 400, before.y + 20) + " mousedown 1");
    xdotool("mousemove " + at(before.x + 300, before.y - 20));
    EXPECT_TRUE(poll_until(
        30s,
        [&] {
            Geometry g = geometry();
            return g.x == before.x - 100 && g.y == before.y - 40;
        },
        100ms))
        << geometry().x << "," << geometry().y;
    xdotool("mouseup 1");
    // Released: moving on over the close button leaves the window where the drag put it.
    const Geometry moved = geometry();
    xdotool("mousemove " + at(moved.x + close_circle_x, moved.y + close_circle_y));
    ASSERT_TRUE(poll_until(
        30s, [&] { return pixel(moved.x + close_circle_x, moved.y + close_circle_y) == close_hovered; }, 100ms));
    EXPECT_EQ(geometry().x, moved.x);
    EXPECT_EQ(geometry().y, moved.y);

    xdotool("mousemove " + at(moved.x + moved.width - 2, moved.y + 400) + " mousedown 1");
    xdotool("mousemove " + at(moved.x + moved.width + 118, moved.y + 400));
    EXPECT_TRUE(poll_until(
        30s,
        [&] {
            Geometry g = geometry();
            return g.width == moved.width + 120 && g.x == moved.x && g.height == moved.height;
        },
        100ms))
        << geometry().width;
    xdotool("mouseup 1");
    screenshot("window-after-drags.png");
}

TEST_F(WindowTest, AStoreThatCannotOpenStopsWithOpenDatabase)
{
    std::filesystem::create_directories(home.path() / ".local/share");
    write_file(home.data_folder(), "a file where the data folder should be");
    auto run = run_and_capture({ QUILLMARK_BINARY }, environment(), 30s);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.err.rfind("open database", 0), 0u) << run.err;
}

TEST(WindowWithoutDisplay, TellsTheErrorAndExitsOne)
{
    ScopedHome home;
    ScopedEnv no_display("DISPLAY", std::nullopt);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    for (const char* driver : { "SDL_VIDEODRIVER=x11", "SDL_QUILLMARK_UNUSED=1" }) {
        auto run = run_and_capture({ QUILLMARK_BINARY }, { driver }, 30s);
        EXPECT_EQ(run.status, 1) << driver;
        // SDL's own probing may print before it.
        EXPECT_TRUE(run.err.rfind("Error: ", 0) == 0 || run.err.find("\nError: ") != std::string::npos) << run.err;
    }
}

namespace {

// The window's pixels, read through ImageMagick as raw RGB.
struct WindowPixels {
    int width { 0 };
    int height { 0 };
    std::string rgb;

    std::string at(int px, int py) const
    {
        std::size_t i = (static_cast<std::size_t>(py) * width + px) * 3;
        if (i + 2 >= rgb.size())
            return {};
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", static_cast<unsigned char>(rgb[i]),
            static_cast<unsigned char>(rgb[i + 1]), static_cast<unsigned char>(rgb[i + 2]));
        return hex;
    }

    // The left bar of a timeline block: three pixels side by side in the block's edge colour.
    std::optional<std::pair<int, int>> find_bar(const std::string& color) const
    {
        for (int py = 0; py < height; ++py)
            for (int px = 0; px + 2 < width; ++px)
                if (at(px, py) == color && at(px + 1, py) == color && at(px + 2, py) == color)
                    return std::pair { px, py };
        return std::nullopt;
    }

    // Runs of at least 30 pixels of the button face colour on one row, as (first x, last x).
    std::vector<std::pair<int, int>> runs(int py, const std::string& color) const
    {
        std::vector<std::pair<int, int>> found;
        int start = -1;
        for (int px = 0; px <= width; ++px) {
            bool inside = px < width && at(px, py) == color;
            if (inside && start < 0)
                start = px;
            if (!inside && start >= 0) {
                if (px - start >= 30)
                    found.emplace_back(start, px - 1);
                start = -1;
            }
        }
        return found;
    }
};

std::string hex_of(Color color)
{
    return color_hex(color);
}

}

TEST_F(WindowTest, TimelineShowsTheRecordedXtermAndFilesItToAProject)
{
    // Ten minutes of hand-planned editor time later today, filed to Acme: a tall block to click, below the
    // recorded blocks, so that the strip the selection brings up at the bottom does not cover those.
    const std::int64_t editor_start = std::time(nullptr) + 60;
    {
        auto store = Store::open();
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(create_project(*store, "Acme"));
        auto id = insert_captured_chunk(
            *store, editor_start, editor_start + 600, "/usr/bin/editor", "Editor", "design notes", "activity");
        ASSERT_TRUE(id);
        ASSERT_TRUE(file_chunk(*store, *id, projects(*store).at(0).id, std::nullopt));
    }
    start();
    ASSERT_TRUE(shows(300, 10, surface)) << read_file(log);

    // The recorder beside the window records the xterm while it is in front.
    auto xterm = Subprocess::start({ "xterm", "-T", "timeline test" });
    ASSERT_TRUE(xterm);
    auto store = Store::open();
    ASSERT_TRUE(store);
    auto recorded = [&](std::string_view app, std::int64_t seconds) -> std::optional<TimeChunk> {
        for (const TimeChunk& chunk : chunks_in_range(*store, 0, std::numeric_limits<std::int64_t>::max()))
            if (chunk.app == app && chunk.kind == ChunkKind::Activity && chunk.end - chunk.start >= seconds)
                return chunk;
        return std::nullopt;
    };
    // The xterm starts and takes the focus slowly on a busy machine.
    ASSERT_TRUE(poll_until(
        180s, [&] { return recorded("xterm", 5).has_value(); }, 200ms))
        << read_file(log);
    xterm->terminate();
    run_and_capture({ "xdotool", "windowactivate", "--sync", window }, {}, 10s);
    const std::int64_t acme = projects(*store).at(0).id;

    const std::string xterm_edge = hex_of(name_color("xterm"));
    const std::string own_edge = hex_of(name_color("Editor"));
    WindowPixels pixels;
    auto capture = [&] {
        Geometry g = geometry();
        pixels.width = g.width;
        pixels.height = g.height;
        pixels.rgb = run_and_capture({ "import", "-window", window, "-depth", "8", "rgb:-" }, {}, 20s).out;
        return pixels.rgb.size() == static_cast<std::size_t>(g.width) * g.height * 3;
    };
    std::optional<std::pair<int, int>> xterm_bar;
    std::optional<std::pair<int, int>> own_bar;
    ASSERT_TRUE(poll_until(
        60s,
        [&] {
            if (!capture())
                return false;
            xterm_bar = pixels.find_bar(xterm_edge);
            own_bar = pixels.find_bar(own_edge);
            return xterm_bar && own_bar;
        },
        250ms))
        << "the Timeline paints both blocks";
    screenshot("timeline-recorded-xterm.png");

    // "File it" is the first button face of the strip that a selection brings up at the bottom of the page.
    const std::string face = "#2b2c37";
    std::optional<std::pair<int, int>> file_it;
    int file_it_y = 0;
    auto strip_shows = [&] {
        return poll_until(
            30s,
            [&] {
                if (!capture())
                    return false;
                for (int py = pixels.height - 1; py > pixels.height - 140; --py) {
                    auto found = pixels.runs(py, face);
                    if (found.size() >= 3) {
                        file_it = found.front();
                        file_it_y = py;
                        return true;
                    }
                }
                return false;
            },
            250ms);
    };
    const std::int64_t xterm_id = recorded("xterm", 5)->id;
    auto xterm_filed = [&] {
        for (const TimeChunk& chunk : chunks_in_range(*store, 0, std::numeric_limits<std::int64_t>::max()))
            if (chunk.id == xterm_id)
                return chunk.project_id == acme;
        return false;
    };
    auto xdotool = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "xdotool");
        run_and_capture(arguments, {}, 5s);
    };

    // A plain click loads the filed block's project into the pickers; a Ctrl-click adds the xterm block. The
    // toolkit reads Ctrl when it handles the click, so a busy machine that takes the key's release first makes
    // it a plain click: the gesture is repeated then (filing the xterm alone files it to no project).
    bool filed = false;
    for (int attempt = 0; attempt < 3 && !filed; ++attempt) {
        click_at(own_bar->first + 40, own_bar->second + 20);
        ASSERT_TRUE(strip_shows()) << "a click selects the block";
        Geometry g = geometry();
        xdotool({ "keydown", "ctrl" });
        ASSERT_TRUE(capture());
        xdotool(
            { "mousemove", std::to_string(g.x + xterm_bar->first + 40), std::to_string(g.y + xterm_bar->second), "click", "1" });
        ASSERT_TRUE(capture());
        xdotool({ "keyup", "ctrl" });
        ASSERT_TRUE(strip_shows());
        screenshot("timeline-picked-blocks.png");
        click_at((file_it->first + file_it->second) / 2, file_it_y);
        filed = poll_until(10s, xterm_filed, 200ms);
    }
    EXPECT_TRUE(filed) << "filing wrote the project";
}

TEST_F(WindowTest, InsightsReportsAndPrivacyShowTheRecordedXtermAndTheReportExportsOnAClick)
{
    start();
    ASSERT_TRUE(shows(300, 10, surface)) << read_file(log);
    // In the screen's corner beside the window, so the clicks reach the window.
    auto xterm = Subprocess::start({ "xterm", "-T", "pages test", "-geometry", "24x5-0-0" });
    ASSERT_TRUE(xterm);
    auto store = Store::open();
    ASSERT_TRUE(store);
    auto recorded = [&] {
        for (const TimeChunk& chunk : chunks_in_range(*store, 0, std::numeric_limits<std::int64_t>::max()))
            if (chunk.app == "xterm" && chunk.kind == ChunkKind::Activity && chunk.end - chunk.start >= 3)
                return true;
        return false;
    };
    ASSERT_TRUE(poll_until(180s, recorded, 200ms)) << read_file(log);

    WindowPixels pixels;
    auto capture = [&] {
        Geometry g = geometry();
        pixels.width = g.width;
        pixels.height = g.height;
        pixels.rgb = run_and_capture({ "import", "-window", window, "-depth", "8", "rgb:-" }, {}, 20s).out;
        return pixels.rgb.size() == static_cast<std::size_t>(g.width) * g.height * 3;
    };
    auto paints = [&](const std::string& color) {
        return poll_until(
            60s, [&] { return capture() && pixels.find_bar(color).has_value(); }, 250ms);
    };

    // Insights: the xterm's bar among the apps of the day, while the recorder still records it.
    click_at(90, nav_row_centre_y + 1 * nav_row_step);
    EXPECT_TRUE(paints(hex_of(name_color("xterm")))) << "the app bar of the xterm";
    screenshot("insights-recorded-xterm.png");

    // Reports: the xterm's unfiled time is a bar of the table.
    click_at(90, nav_row_centre_y + 3 * nav_row_step);
    EXPECT_TRUE(paints(hex_of(name_color("Not filed")))) << "the table's bar";
    screenshot("reports-recorded-xterm.png");

    // "Export this report" is the first button face of the lowest row that holds three of them; with a short
    // table that row stands right below it, in the window's upper half.
    const std::string face = "#2b2c37";
    std::optional<std::pair<int, int>> export_button;
    int export_y = 0;
    ASSERT_TRUE(poll_until(
        30s,
        [&] {
            if (!capture())
                return false;
            for (int py = pixels.height - 1; py > 0; --py) {
                auto found = pixels.runs(py, face);
                if (found.size() >= 3) {
                    export_button = found.front();
                    export_y = py;
                    return true;
                }
            }
            return false;
        },
        250ms));
    const auto report_file = home.data_folder() / "quillmark-report.csv";
    click_at((export_button->first + export_button->second) / 2, export_y);
    ASSERT_TRUE(poll_until(
        10s, [&] { return std::filesystem::exists(report_file); }, 100ms))
        << "the click exports";
    EXPECT_EQ(read_file(report_file).rfind("project,seconds,hours\n\"Not filed\",", 0), 0u) << read_file(report_file);
    screenshot("reports-exported.png");

    click_at(90, nav_row_centre_y + 8 * nav_row_step);
    ASSERT_TRUE(shows(1, nav_row_centre_y + 8 * nav_row_step, "#a370ff"));
    screenshot("privacy-recorded-xterm.png");
    xterm->terminate();
}
TEST_F(WindowTest, EachThemeModeAndAnOwnColourPresetDrawTheirPages)
{
    struct Case {
        const char* name;
        const char* mode;
        Color bg;
        Color text;
    };
    // Without a desktop portal on the bus the System mode is dark.
    const Case cases[] = {
        { "system", "system", rgb(0x0C0E12), rgb(0xE9EDF3) },
        { "dark", "dark", rgb(0x0C0E12), rgb(0xE9EDF3) },
        { "light", "light", rgb(0xFFFFFF), rgb(0x14171D) },
        { "warm-paper", "custom", rgb(0xF7F3EC), rgb(0x26221E) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto store = Store::open();
            ASSERT_TRUE(store) << store.error();
            ASSERT_TRUE(store->set_setting("theme_mode", c.mode));
            ASSERT_TRUE(store->set_setting("theme_bg", color_hex(c.bg)));
            ASSERT_TRUE(store->set_setting("theme_text", color_hex(c.text)));
        }
        start({}, { "QUILLMARK_TAB=appearance" });
        const std::string title_bar = color_hex(derive_palette(c.bg, c.text, default_accent).surface);
        ASSERT_TRUE(shows(300, 10, title_bar)) << read_file(log);
        screenshot(std::string("theme-") + c.name + "-appearance.png");
        // The Settings and Client Brief pages in the same look.
        click_at(90, nav_row_centre_y + 7 * nav_row_step);
        ASSERT_TRUE(shows(1, nav_row_centre_y + 7 * nav_row_step, "#a370ff"));
        screenshot(std::string("theme-") + c.name + "-settings.png");
        click_at(90, nav_row_centre_y + 4 * nav_row_step);
        ASSERT_TRUE(shows(1, nav_row_centre_y + 4 * nav_row_step, "#a370ff"));
        screenshot(std::string("theme-") + c.name + "-brief.png");
        click_at(20, 21);
        auto status = app->wait_for_exit(10s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 0) << read_file(log);
    }
}

namespace {

// The desktop portal's colour-scheme setting, answered from the test's own thread: 1 dark, 2 light.
class StandInPortal {
public:
    explicit StandInPortal(std::uint32_t color_scheme)
    {
        m_connection = sdbus::createSessionBusConnection("org.freedesktop.portal.Desktop");
        m_object = sdbus::createObject(*m_connection, "/org/freedesktop/portal/desktop");
        m_object->registerMethod("org.freedesktop.portal.Settings", "ReadOne", "ss", "v", [color_scheme](sdbus::MethodCall call) {
            auto reply = call.createReply();
            reply << sdbus::Variant(color_scheme);
            reply.send();
        });
        m_object->finishRegistration();
        m_connection->enterEventLoopAsync();
    }
    ~StandInPortal()
    {
        m_connection->leaveEventLoop();
        m_object.reset();
    }

private:
    std::unique_ptr<sdbus::IConnection> m_connection;
    std::unique_ptr<sdbus::IObject> m_object;
};

}

TEST_F(WindowTest, TheSystemModeStartsInALightDesktopsColours)
{
    StandInPortal portal(2);
    {
        auto store = Store::open();
        ASSERT_TRUE(store) << store.error();
        ASSERT_TRUE(store->set_setting("theme_mode", "system"));
    }
    start({}, { "QUILLMARK_TAB=appearance" });
    const std::string light_surface = color_hex(derive_palette(rgb(0xFFFFFF), rgb(0x14171D), default_accent).surface);
    ASSERT_TRUE(shows(300, 10, light_surface)) << read_file(log);
    screenshot("theme-system-light-desktop-appearance.png");
}
