// The real desktop calendar service (Evolution Data Server), started by bus activation on a private session bus
// whose environment points every folder of the service into a temporary home.
#include "base/text.h"
#include "db/meetings.h"
#include "db/records.h"
#include "db/store.h"
#include "eds/calendar_refresh.h"
#include "eds/eds.h"
#include "state/calendar_refresh_job.h"
#include "support/calendar_support.h"
#include "support/store_support.h"
#include "support/support.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <iostream>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Collects the uid of each calendar in the order given, duplicates kept, so a test can check
// membership with std::count.
std::vector<std::string> uids_of(const std::vector<DesktopCalendar>& calendars)
{
    std::vector<std::string> uids;
    for (const auto& calendar : calendars)
        uids.push_back(calendar.uid);
    return uids;
}

// Keeps the reply's order, so a test that must not depend on the order of the meetings sorts the
// result first.
std::vector<std::string> titles_of(const std::vector<IcsMeeting>& meetings)
{
    std::vector<std::string> titles;
    for (const auto& meeting : meetings)
        titles.push_back(meeting.title);
    return titles;
}

// 2026-12-07 00:00 UTC: the middle of every range below.
constexpr std::int64_t base = 1796601600;

}

// Members are built in declaration order, and the test relies on it: home exists before bus, whose
// initializer writes the source files into that home, so the service finds them when it starts.
// The capture variable is cleared before the bus starts.
class CalendarService : public ::testing::Test {
protected:
    // Writes four sources: two enabled local calendars, one switched off, and one enabled but
    // naming a backend that does not exist. The broken one is named so that it sorts last.
    static SessionBusOptions options_for(const ScopedHome& home)
    {
        const fs::path sources = home.path() / ".config/evolution/sources";
        write_file(sources / "quillmark-work.source", calendar_source_file("Work", "local", true));
        write_file(sources / "quillmark-team.source", calendar_source_file("team meetings", "local", true));
        write_file(sources / "quillmark-off.source", calendar_source_file("Switched off", "local", false));
        write_file(sources / "quillmark-broken.source", calendar_source_file("Zz broken", "quillmark-no-such-backend", true));
        return services_at_home(home);
    }

    // The first listing can fail or come back without the files read, so this retries every 100 ms
    // for up to 30 s, each listing given 10 s. It waits only for the two working calendars; the
    // switched-off and broken ones are not awaited.
    void SetUp() override
    {
        ASSERT_TRUE(bus.ok());
        // The registry is started by the first call and reads the source files as it starts.
        bool listed = poll_until(
            std::chrono::seconds(30),
            [] {
                auto calendars = list_desktop_calendars(std::chrono::seconds(10));
                if (!calendars)
                    return false;
                auto uids = uids_of(*calendars);
                return std::count(uids.begin(), uids.end(), "quillmark-work")
                    && std::count(uids.begin(), uids.end(), "quillmark-team");
            },
            std::chrono::milliseconds(100));
        ASSERT_TRUE(listed) << "the calendar service did not list the test calendars";
    }

    // Fails unless the service reports adding exactly as many events as were given, so a partly
    // added batch is caught here rather than as a missing meeting later.
    void create_events(const std::string& uid, const std::vector<std::string>& events)
    {
        ASSERT_EQ(add_calendar_events(uid, events), events.size());
    }

    ScopedHome home;
    ScopedEnv capture { "QUILLMARK_CAPTURE_MODE", std::nullopt };
    ScopedSessionBus bus { options_for(home) };
};

TEST_F(CalendarService, ListsEnabledCalendarsInNameOrder)
{
    auto calendars = list_desktop_calendars();
    ASSERT_TRUE(calendars) << calendars.error();
    auto uids = uids_of(*calendars);
    EXPECT_EQ(std::count(uids.begin(), uids.end(), "quillmark-off"), 0) << "a disabled source is left out";
    std::vector<DesktopCalendar> ours;
    for (const auto& calendar : *calendars)
        if (calendar.uid.starts_with("quillmark-"))
            ours.push_back(calendar);
    // The expected order shows that names are compared without regard to case: in byte order
    // "Work" would come before "team meetings". The broken calendar is still listed, because
    // listing does not open it.
    EXPECT_EQ(ours,
        (std::vector<DesktopCalendar> {
            { "quillmark-team", "team meetings" }, { "quillmark-work", "Work" }, { "quillmark-broken", "Zz broken" } }));
    // Sorting a copy and comparing it with the original checks that the list already arrives in
    // sort_calendars_by_name order.
    auto names = *calendars;
    sort_calendars_by_name(names);
    EXPECT_EQ(names, *calendars);
    // Nothing that is not a calendar: the service's own address book and birthday calendar are left out.
    EXPECT_EQ(std::count(uids.begin(), uids.end(), "system-address-book"), 0);
    EXPECT_EQ(std::count(uids.begin(), uids.end(), "birthdays"), 0);
    EXPECT_EQ(calendar_choices().value(), *calendars);
}

TEST_F(CalendarService, ReadsTheMeetingsOfARangeFromTheChosenCalendars)
{
    // Of these, only "work-in" and the series fall in the range of one day either side of base:
    // the others lie five days out. The series starts ten days before and repeats daily thirty
    // times, so one of its days falls in the range.
    create_events("quillmark-work",
        {
            ics_event("work-in", "Work inside", base, base + 1800),
            ics_event("work-before", "Work before", base - 5 * 86400, base - 5 * 86400 + 1800),
            ics_event("work-after", "Work after", base + 5 * 86400, base + 5 * 86400 + 3600),
            ics_event("work-series", "Daily series", base - 10 * 86400 + 3600, base - 10 * 86400 + 5400,
                "RRULE:FREQ=DAILY;COUNT=30\r\n"),
        });
    create_events("quillmark-team", { ics_event("team-in", "Team inside", base + 7200, base + 9000) });

    const std::int64_t from = base - 86400;
    const std::int64_t to = base + 86400;
    auto work = desktop_events(from, to, { "quillmark-work" });
    ASSERT_TRUE(work) << work.error();
    EXPECT_EQ(work->calendars, (std::vector<std::string> { "Work" }));
    auto titles = titles_of(work->meetings);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string> { "Daily series", "Work inside" }));
    for (const IcsMeeting& meeting : work->meetings) {
        if (meeting.uid == "work-series") {
            // The series comes back once, with the start of its first occurrence rather than that
            // of the day inside the range.
            EXPECT_EQ(meeting.start, base - 10 * 86400 + 3600) << "a series is one meeting at its own start";
        }
    }

    // Every calendar: the broken one is dropped quietly while the others read.
    auto all = desktop_events(from, to, {});
    ASSERT_TRUE(all) << all.error();
    // Superset checks leave room for other calendars the service may list alongside the test ones.
    EXPECT_THAT(all->calendars, ::testing::IsSupersetOf({ "team meetings", "Work" }));
    EXPECT_THAT(all->calendars, ::testing::Not(::testing::Contains("Zz broken")));
    EXPECT_THAT(titles_of(all->meetings), ::testing::IsSupersetOf({ "Team inside", "Work inside", "Daily series" }));
    auto team_position = std::find(all->calendars.begin(), all->calendars.end(), "team meetings");
    auto work_position = std::find(all->calendars.begin(), all->calendars.end(), "Work");
    // Comparing the two positions checks that "team meetings" is read before "Work", which matches
    // the name order of the listing.
    EXPECT_LT(team_position, work_position) << "calendars are read in list order";

    // With only the broken calendar chosen, the call fails with a message naming it. With only the
    // switched-off one chosen, it fails as if nothing were switched on.
    auto broken = desktop_events(from, to, { "quillmark-broken" });
    ASSERT_FALSE(broken);
    EXPECT_THAT(broken.error(), StartsWith("No calendar would open. Zz broken: could not open the calendar: "));
    EXPECT_EQ(desktop_events(from, to, { "quillmark-off" }).error(), "None of your calendars are switched on.");

    // The refresh job stores what it reads in the data folder it is given.
    std::optional<Store> store = open_store_or_fail();
    ASSERT_TRUE(store);
    // The job gets the sending end and runs detached, so the test learns that it finished only
    // from the one outcome it sends; wait blocks until that outcome arrives.
    auto [sender, receiver] = make_one_shot<CalendarRefreshOutcome>();
    std::thread(
        calendar_refresh_job, CalendarRefreshRequest { std::move(sender), home.data_folder(), { "quillmark-team" }, from, to })
        .detach();
    auto taken = receiver.wait();
    ASSERT_EQ(taken.state, TakeState::Ready);
    auto* read = std::get_if<CalendarRefreshOutcome::Read>(&taken.value->value);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->calendars, (std::vector<std::string> { "team meetings" }));
    EXPECT_EQ(read->added, 1);
    // Exactly one row must be stored: the single meeting of the one chosen calendar.
    const std::vector<StoredMeeting> stored = meetings_in_range(*store, from, to);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].summary, "Team inside");
    EXPECT_EQ(stored[0].start, base + 7200);
}

TEST_F(CalendarService, ReadsSixtyDaysOfTwoBusyCalendarsWithinASecond)
{
    const std::int64_t from = base - 30 * 86400;
    for (const char* uid : { "quillmark-work", "quillmark-team" }) {
        std::vector<std::string> events;
        for (int i = 0; i < 500; ++i) {
            // Worked example: i = 499 gives day 499 % 60 = 19, slot 499 / 60 = 8, so a start at
            // from + 19 days + 8 h + 4 h. All 500 starts per calendar fall in distinct half-hour
            // slots within the sixty days, so all 1000 must come back.
            std::int64_t start = from + (i % 60) * 86400 + 8 * 3600 + (i / 60) * 1800;
            events.push_back(ics_event(format_text("{}-{}", uid, i), format_text("Meeting {}", i), start, start + 1500));
        }
        create_events(uid, events);
    }
    auto started = std::chrono::steady_clock::now();
    auto events = desktop_events(from, from + 60 * 86400, { "quillmark-work", "quillmark-team" });
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_TRUE(events) << events.error();
    EXPECT_EQ(events->meetings.size(), 1000u);
    std::cout << "desktop_events over 60 days of 2 x 500 events: " << took.count() << " ms\n";
    RecordProperty("desktop_events_ms", static_cast<int>(took.count()));
    // The goal is one second; the bound leaves room for a busy test machine.
    EXPECT_LT(took, std::chrono::seconds(3));
}
