/*
 * Drives the Insights tab headlessly and checks the texts it draws. The fixture starts the app
 * with QUILLMARK_TAB set to "insights", and SetUp checks that this tab is active. Each test seeds
 * captured chunks through add, draws one frame with frame_texts, and checks each caption with
 * follows, because every figure is drawn right after its caption. The second test then steps the
 * Timeline back two days to show that every figure follows the Timeline's day.
 */
#include "base/local_time.h"
#include "db/chunk_writes.h"
#include "db/projects.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct InsightsPage : HeadlessAppTest {
    InsightsPage() : HeadlessAppTest({ { "QUILLMARK_TAB", "insights" } }) { }

    void SetUp() override
    {
        // Wrapping the base SetUp means a fatal failure there also ends this SetUp, before app is
        // dereferenced.
        ASSERT_NO_FATAL_FAILURE(HeadlessAppTest::SetUp());
        ASSERT_EQ(app->tab, Tab::Insights);
    }

    bool shows(const std::string& text) const { return gui.find_text(text).has_value(); }

    // The texts of one frame in drawing order.
    std::vector<std::string> frame_texts()
    {
        gui.frame(*app);
        return gui.texts();
    }

    // Builds the executable path as "/usr/bin/" plus app_name. A failed insert records a non-fatal
    // failure and returns 0, so the test goes on and fails later at its checks.
    std::int64_t add(
        std::int64_t start, std::int64_t seconds, const char* app_name, const char* title, const char* kind = "activity")
    {
        auto id = insert_captured_chunk(
            app->store, start, start + seconds, std::string("/usr/bin/") + app_name, app_name, title, kind);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
};

// Checks only the first occurrence of first. The at + 1 test stops a caption drawn last from being
// read past the end; for {"Tracked today", "0s"} the result is true.
bool follows(const std::vector<std::string>& texts, const std::string& first, const std::string& second)
{
    auto at = std::find(texts.begin(), texts.end(), first);
    return at != texts.end() && at + 1 != texts.end() && *(at + 1) == second;
}

}

TEST_F(InsightsPage, AnEmptyDayShowsZerosNoneAndBothNotes)
{
    auto texts = frame_texts();
    EXPECT_TRUE(follows(texts, "Tracked today", "0s"));
    EXPECT_TRUE(follows(texts, "Not filed yet", "0s"));
    EXPECT_TRUE(follows(texts, "App switches", "0"));
    EXPECT_TRUE(follows(texts, "Longest focus", "none"));
    EXPECT_TRUE(shows("Where the time went today"));
    EXPECT_TRUE(shows("Nothing recorded today yet."));
    EXPECT_TRUE(shows("Projects, last 7 days"));
    EXPECT_TRUE(shows("Nothing filed to a project yet."));
    // rfind with position 0 matches only a prefix, so this fails if any text starts with "Deepest
    // stretch".
    for (const std::string& text : texts)
        EXPECT_NE(text.rfind("Deepest stretch", 0), 0u) << text;
}

TEST_F(InsightsPage, ASeededDayAndTheWeekBeforeFollowTheTimelinesDay)
{
    const DayBounds today = local_day_bounds(0);
    const DayBounds earlier = local_day_bounds(-2);
    ASSERT_TRUE(create_project(app->store, "Acme"));
    const std::int64_t acme = projects(app->store).front().id;

    const std::int64_t editor = add(today.start + 3600, 3600, "Editor", "notes.txt");
    add(today.start + 7200, 1800, "Browser", "");
    // This one-second chunk shows that leftover seconds are dropped: 3600 + 1800 + 1 = 5401 s is
    // shown as "1h 30m", and the unfiled Browser time of 1801 s as "30m".
    add(today.start + 9000, 1, "Browser", "");
    // The idle chunk has no app name and its 600 s are left out of the total, which would
    // otherwise read 1h 40m.
    add(today.start + 9001, 600, "", "", "idle");
    ASSERT_TRUE(file_chunk(app->store, editor, acme, std::nullopt));
    // Two days back: one long stretch filed to Acme, and one eight days back that the week leaves out.
    const std::int64_t old = add(earlier.start + 3600, 7200, "Terminal", "");
    ASSERT_TRUE(file_chunk(app->store, old, acme, std::nullopt));
    const std::int64_t older = add(local_day_bounds(-8).start + 3600, 600, "Terminal", "");
    ASSERT_TRUE(file_chunk(app->store, older, acme, std::nullopt));

    auto texts = frame_texts();
    EXPECT_TRUE(follows(texts, "Tracked today", "1h 30m"));
    EXPECT_TRUE(follows(texts, "Not filed yet", "30m"));
    EXPECT_TRUE(follows(texts, "App switches", "2"));
    EXPECT_TRUE(follows(texts, "Longest focus", "1h 00m"));
    EXPECT_TRUE(shows("Deepest stretch: Editor  \u00b7  notes.txt"));
    EXPECT_TRUE(follows(texts, "Editor", "1h 00m")) << "the app rows, largest first";
    EXPECT_TRUE(follows(texts, "Browser", "30m"));
    // 3600 s filed today plus 7200 s two days back gives 3h. The 600 s chunk eight days back falls
    // outside the seven days.
    EXPECT_TRUE(follows(texts, "Acme", "3h 00m")) << "today and the six days before";
    EXPECT_FALSE(shows("Nothing recorded today yet."));

    // The Timeline stepped back two days: every figure is of that day.
    app->tab = Tab::Timeline;
    ASSERT_TRUE(gui.click(*app, "previous-day"));
    ASSERT_TRUE(gui.click(*app, "previous-day"));
    ASSERT_EQ(app->timeline_form.day_offset, -2);
    app->tab = Tab::Insights;
    texts = frame_texts();
    EXPECT_TRUE(follows(texts, "Tracked today", "2h 00m"));
    // The only chunk on that day is the filed Terminal stretch, so nothing is left unfiled.
    EXPECT_TRUE(follows(texts, "Not filed yet", "0s"));
    EXPECT_TRUE(follows(texts, "App switches", "0"));
    EXPECT_TRUE(shows("Deepest stretch: Terminal"));
    EXPECT_TRUE(follows(texts, "Terminal", "2h 00m"));
    EXPECT_FALSE(shows("Editor"));
    // 7200 s two days back plus 600 s eight days back gives 2h 10m. Both days now lie within the
    // seven days ending at day -2, and today's Editor hour is outside them.
    EXPECT_TRUE(follows(texts, "Acme", "2h 10m")) << "that day and the six before it";
}
