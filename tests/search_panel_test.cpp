// The search panel: the field, the status beside it, and results in place of the day.
#include "db/chunk_writes.h"
#include "db/records.h"
#include "screens/search_panel.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/support.h"
#include "widgets/widgets.h"

#include <chrono>
#include <ctime>
#include <gtest/gtest.h>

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

namespace {

// Shows each message in the status at the smallest and a large window size, with and without a search (and so
// with and without "Clear" beside the field), and hands check the drawn status, the window's width, and whether
// the message fits in the room between the field and the panel's 20 px margin.
template<class Check>
void for_each_status_shown(WindowFixture& fixture, const std::vector<std::string>& messages, Check check)
{
    for (const ImVec2 window : { ImVec2(980, 640), ImVec2(1920, 1080) }) {
        ImGui::SetCurrentContext(fixture.gui.context());
        ImGui::GetIO().DisplaySize = window;
        for (const char* search : { "", "report" }) {
            fixture.app->timeline_form.search_text = search;
            for (const std::string& message : messages) {
                SCOPED_TRACE(testing::Message() << message << " at " << window.x << ", search \"" << search << "\"");
                fixture.app->status = message;
                fixture.gui.frame(*fixture.app);
                auto status = fixture.gui.find("status");
                ASSERT_TRUE(status);
                // The room runs from the item left of the status (the painted field ends 12 px right of its edit)
                // to the panel's 20 px margin.
                auto clear = fixture.gui.find("Clear");
                const float left = clear ? clear->max.x : fixture.gui.find("##search")->max.x + 12;
                check(*status, message, window.x, measure_label(message, 12).x <= window.x - 20 - (left + 9));
            }
        }
    }
}

}

// A message that fits beside the search field stands on one line at the right end, in the smallest and a large
// window, with and without the "Clear" button beside the field.
TEST_F(WindowFixture, AStatusThatFitsStaysOnOneLine)
{
    const std::vector<std::string> messages = {
        "Recording.",
        "45m added.",
        "Saved /tmp/x/.local/share/Quillmark/quillmark-report.csv",
        "Could not check for updates: Could not resolve host: quillmark.oskenfeld.com",
    };
    const float line = measure_label("Ag", 12).y;
    for_each_status_shown(*this, messages, [&](const NotedWidget& status, const std::string&, float width, bool fits) {
        if (!fits)
            return;
        EXPECT_FLOAT_EQ(status.max.y - status.min.y, line);
        EXPECT_NEAR(status.max.x, width - 20, 1);
    });
}

// A message wider than the room beside the field breaks at spaces only, never after the full stop of a host or
// file name; a word wider than the whole room stands on a line of its own, inside the bar.
TEST_F(WindowFixture, AStatusWiderThanItsRoomBreaksOnlyAtSpaces)
{
    const std::vector<std::string> messages = {
        "Could not check for updates: Could not resolve host: quillmark.oskenfeld.com",
        "Could not check for updates: Could not resolve host: quillmark.oskenfeld.com while the desktop was offline",
        "Saved /tmp/a-home-folder-with-a-long-name/.local/share/Quillmark/quillmark-entries.csv",
    };
    int wrapped = 0;
    for_each_status_shown(*this, messages, [&](const NotedWidget& status, const std::string& message, float width, bool fits) {
        if (fits)
            return;
        ++wrapped;
        EXPECT_LE(status.max.x, width - 20 + 0.5f);
        // The lines are the texts drawn inside the status, in order; put back together with one space between them
        // they give the message.
        std::string joined;
        int lines = 0;
        for (const std::string& text : gui.texts()) {
            auto drawn = gui.find_text(text);
            if (text == message || !drawn || drawn->min.x < status.min.x - 0.5f || drawn->max.x > status.max.x + 0.5f
                || drawn->min.y < status.min.y - 0.5f || drawn->max.y > status.max.y + 0.5f)
                continue;
            joined += (lines++ == 0 ? "" : " ") + text;
        }
        EXPECT_GE(lines, 2);
        EXPECT_EQ(joined, message);
    });
    EXPECT_GE(wrapped, 4) << "too few messages were wider than their room to show anything";
}

TEST(SearchField, WidthIsClampedBetween180And380)
{
    EXPECT_FLOAT_EQ(search_field_width(100), 180);
    EXPECT_FLOAT_EQ(search_field_width(400), 310);
    EXPECT_FLOAT_EQ(search_field_width(2000), 380);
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
