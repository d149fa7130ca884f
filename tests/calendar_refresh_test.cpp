// The desktop calendar refresh as the window runs it, against a stand-in calendar service on a private bus: the
// meetings are read and stored on the job's own thread and connection, so the window goes on drawing.
#include "base/text.h"
#include "db/meetings.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/calendar_support.h"
#include "support/gui_driver.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace std::chrono_literals;

namespace {

struct CalendarRefreshWindow : HeadlessAppTest {
    CalendarRefreshWindow() : HeadlessAppTest({ { "QUILLMARK_CAPTURE_MODE", std::nullopt } }) { }

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(HeadlessAppTest::SetUp());
        ASSERT_TRUE(bus.ok());
    }

    // One calendar named name that answers every query with these objects.
    void serve(const std::string& name, std::vector<std::string> objects)
    {
        StandInConfig config;
        config.sources = sources_of({ { "busy", calendar_source_file(name) } });
        config.open_calendar = { { "busy", open_reply("/stand/in/busy", stand_in_names::factory) } };
        config.calendars["/stand/in/busy"] = StandInCalendar { .objects = std::move(objects) };
        service.emplace(std::move(config));
        ASSERT_TRUE(wait_for_bus_name(stand_in_names::factory, 10s));
    }

    ScopedSessionBus bus { SessionBusOptions { {}, false } };
    std::optional<StandInCalendarService> service;
};

}

TEST_F(CalendarRefreshWindow, TwoHundredThousandMeetingsNeverLeaveTheWindowWithoutAFrame)
{
    // A shared calendar far busier than any person's: 200,000 meetings over the sixty days a refresh reads. The
    // shown day is left free, so that the frames measure the storing and not the first drawing of thousands.
    constexpr int count = 200'000;
    std::vector<std::string> objects;
    objects.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int other_day = i % 58 < 29 ? i % 58 - 29 : i % 58 - 28;
        const std::int64_t start = day.start + other_day * 86'400 + (i / 58) * 24;
        objects.push_back(
            ics_event(format_text("meeting-{}@example.org", i), format_text("Meeting {}", i), start, start + 1'500));
    }
    ASSERT_NO_FATAL_FAILURE(serve("Busy team", std::move(objects)));

    // The refresh the window starts on its own, in its next frame.
    ASSERT_TRUE(app->store.set_setting("cal_choice", "desktop"));
    const auto started = std::chrono::steady_clock::now();
    bool started_one = false;
    const FrameGaps gaps = frames_until_held(gui, *app, 120s, [&] {
        started_one = started_one || app->calendar_job.has_value();
        return started_one && !app->calendar_job.has_value();
    });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(gaps.held) << "the refresh did not finish";
    std::cout << "refresh of " << count << " meetings: " << took.count() << " ms, " << gaps.frames << " frames, longest gap "
              << gaps.longest.count() << " ms\n";
    RecordProperty("longest_frame_gap_ms", static_cast<int>(gaps.longest.count()));
    EXPECT_LE(gaps.longest, 100ms);
    EXPECT_EQ(app->status, "200000 new meetings from Busy team.");
    EXPECT_EQ(meeting_count(app->store), count);
}
