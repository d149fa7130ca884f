// Outcomes of the window's background jobs as each frame takes them: update check, calendar refresh, Client Brief.
#include "app/central_panel.h"
#include "db/meetings.h"
#include "state/app_state.h"
#include "support/app_fixture.h"
#include "support/gui_driver.h"

#include <chrono>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Builds a successful read from the names of the calendars read and the number of meetings added.
// In Read the calendars come before the count.
CalendarRefreshOutcome read_outcome(std::int64_t added, std::vector<std::string> calendars)
{
    return { CalendarRefreshOutcome::Read { std::move(calendars), added } };
}

}

// The comparison is strict: exactly five seconds is not due, while five seconds and one nanosecond
// is.
TEST(ExtensionProbe, IsDueOnlyAfterMoreThanFiveSeconds)
{
    Clock::time_point start {};
    EXPECT_FALSE(probe_is_due(start, start + std::chrono::seconds(5)));
    EXPECT_TRUE(probe_is_due(start, start + std::chrono::seconds(5) + std::chrono::nanoseconds(1)));
    EXPECT_FALSE(probe_is_due(start, start + std::chrono::seconds(1)));
}

// Each case opens a fresh window. Its first frame starts the update check, and its second frame
// takes whatever came over the channel.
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
        // The status is still empty after the first frame because the check has not reported
        // anything yet.
        EXPECT_TRUE(fresh->update_job.has_value()) << "the check runs until its outcome is taken";
        EXPECT_EQ(fresh->status, "");
        // Sending delivers an outcome. Resetting the sender closes the channel without one, which
        // the window reports as stopped before finishing.
        if (c.outcome)
            gui.update_check_sender()->send(*c.outcome);
        else
            gui.update_check_sender().reset();
        // In every case the job is cleared once it is taken, but available_update is set only by
        // an Available outcome.
        gui.frame(*fresh);
        EXPECT_EQ(fresh->status, c.status);
        EXPECT_FALSE(fresh->update_job.has_value());
        EXPECT_EQ(fresh->available_update.has_value(), c.available);
        if (c.available) {
            EXPECT_EQ(fresh->available_update->version, "0.7.0");
        }
    }
}

// The status is preset to "before", so the cases that stay silent leave it as it was. These are an
// automatic refresh with nothing new, an automatic failure, and a channel closed without an
// outcome. NotStored is reported even when the refresh was automatic.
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
        // Putting the receiver into calendar_job makes the window act as if a refresh were
        // running. The next frame then takes the outcome from it.
        auto [sender, receiver] = make_one_shot<CalendarRefreshOutcome>();
        app->calendar_job.emplace(std::move(receiver));
        // In the else branch the sender is moved into a local that dies at the end of that
        // statement, closing the channel with nothing sent.
        if (c.outcome)
            sender.send(*c.outcome);
        else
            auto gone = std::move(sender);
        gui.frame(*app);
        EXPECT_EQ(app->status, c.status);
        EXPECT_FALSE(app->calendar_job.has_value());
    }
    // None of the outcomes above stored anything, because the window only reports what the job
    // did.
    EXPECT_EQ(meeting_count(app->store), 0) << "the job stores the meetings, not the window";
}

// The order matters. With no cal_choice set, nothing starts. With "desktop" set but
// QUILLMARK_CAPTURE_MODE present in the scope, nothing starts either. Only the frame after that
// scope ends starts an automatic refresh, which sets calendar_refreshed_at.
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
    app->start_calendar_refresh(CalendarRefreshStart::Asked);
    EXPECT_FALSE(app->calendar_refresh_manual);
    EXPECT_EQ(app->calendar_refreshed_at, started);
}

TEST_F(WindowFixture, ABriefOutcomeIsTakenOnlyOnTheClientBriefTab)
{
    auto [sender, receiver] = make_one_shot<BriefOutcome>();
    app->brief_job.emplace(std::move(receiver));
    sender.send(BriefOutcome { BriefOutcome::Written, "Dear client" });
    // On any tab other than Client Brief, the frame leaves a finished brief waiting in brief_job
    // and keeps the draft empty.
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
        // The tab is still ClientBrief, so each new receiver is taken on the next frame. A failure
        // or a closed channel sets only the status and keeps the draft written earlier.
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
