// The Client Brief tab through the headless window driver, against a local HTTPS server in place of the API.
#include "base/local_time.h"
#include "base/text.h"
#include "db/chunk_writes.h"
#include "db/projects.h"
#include "screens/brief_actions.h"
#include "state/app_state.h"
#include "support/brief_reply.h"
#include "support/gui_driver.h"
#include "support/https_server.h"
#include "support/store_support.h"
#include "support/support.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

// The JSON body of a request the server received, and the value of one of its headers.
nlohmann::json request_body(const std::string& request)
{
    auto blank_line = request.find("\r\n\r\n");
    // Parses what follows the blank line, or the whole request when there is none. With exceptions
    // off, bad JSON gives a discarded value, so is_object fails instead of throwing.
    return nlohmann::json::parse(request.substr(blank_line == std::string::npos ? 0 : blank_line + 4), nullptr, false);
}

std::string file_bytes(const std::filesystem::path& path)
{
    // A file that does not exist reads as empty.
    return std::filesystem::exists(path) ? read_file(path) : std::string();
}

// Members are built in declaration order, so the home and the tab variable are set before the gui
// and the server exist. app, created in SetUp, is destroyed before them.
struct BriefPage : testing::Test {
    ScopedHome home;
    ScopedEnv tab { "QUILLMARK_TAB", "brief" };
    HeadlessGui gui;
    LocalHttpsServer server;
    std::unique_ptr<AppState> app;

    void SetUp() override
    {
        ASSERT_TRUE(server.ok());
        app = gui.create();
        ASSERT_TRUE(app);
        // Sends the app's API calls to the local server, trusting its CA file, with 5s as the
        // third field.
        app->endpoints.api = { server.base(), server.ca_file().string(), 5s };
    }

    // Today's time filed to a project (and task) from today's midnight plus from_minute.
    void file_today(std::string_view project, std::string_view task, std::int64_t from_minute, std::int64_t seconds)
    {
        Store& store = app->store;
        // Minutes after local midnight today; for example, from_minute 60 starts the time at
        // 01:00.
        const std::int64_t start = local_day_bounds(0).start + from_minute * 60;
        // A captured chunk is inserted first and then filed to the project, and to the task when
        // one is named.
        auto chunk = insert_captured_chunk(store, start, start + seconds, "/usr/bin/editor", "Editor", "notes", "activity");
        ASSERT_TRUE(chunk);
        const std::int64_t project_id = project_id_named(store, project);
        std::optional<std::int64_t> task_id;
        if (!task.empty()) {
            ASSERT_TRUE(add_task(store, project_id, task));
            // add_task does not hand back an id here, so the task is found by name among the
            // project's tasks.
            for (const Task& t : tasks_of_project(store, project_id))
                if (t.name == task)
                    task_id = t.id;
        }
        ASSERT_TRUE(file_chunk(store, *chunk, project_id, task_id));
    }

    // Scrolls the label into view first, so widgets below the fold can be clicked.
    bool click(std::string_view label) { return gui.scroll_to(*app, label) && gui.click(*app, label); }

    void type_into(std::string_view field, std::string_view text)
    {
        ASSERT_TRUE(click(field)) << field;
        gui.type(*app, text);
    }

    // Frames until the status line reads the text (or the deadline passes).
    bool status_becomes(std::string_view text)
    {
        // Draws a frame on each 10 ms poll, which lets the page take a finished outcome, until the
        // status matches or 10 s pass.
        return poll_until(
            10s,
            [&] {
                gui.frame(*app);
                return app->status == text;
            },
            10ms);
    }
};

}

TEST(FiledLinesText, CountsWithThePluralAndNamesTheRange)
{
    struct Case {
        std::size_t count;
        RangePreset preset;
        const char* text;
    };
    // Only a count of 1 takes the singular. Zero is plural, and the range is named by its preset
    // label.
    const Case cases[] = {
        { 0, RangePreset::ThisMonth, "0 filed lines in This month." },
        { 1, RangePreset::Today, "1 filed line in Today." },
        { 2, RangePreset::Custom, "2 filed lines in Custom." },
        { 11, RangePreset::Last7Days, "11 filed lines in Last 7 days." },
    };
    for (const Case& c : cases)
        EXPECT_EQ(filed_lines_text(c.count, c.preset), c.text);
}

TEST_F(BriefPage, SendsExactlyThePreviewAndShowsTheDraftThatComesBack)
{
    // 5,400 s at 01:00 on a task, and 45 s at 04:00 without one. The preview shows these as 1h 30m
    // and 45s, and the line without a task has no Task part.
    file_today("Harbour site", "Design", 60, 5400);
    file_today("Harbour site", "", 240, 45);
    server.set_routes({ { "/v1/responses", route(200, brief_reply("Summary\nAll went well.")) } });

    ASSERT_TRUE(click("Today"));
    EXPECT_EQ(app->reports_form.range_preset, RangePreset::Today);
    // The goal is trimmed in the prompt: "  Weekly update " appears as "Weekly update".
    type_into("##brief-goal", "  Weekly update ");
    const std::string prompt = "Goal: Weekly update\n\nApproved filed time only:\n"
                               "- Project: Harbour site | Task: Design | Duration: 1h 30m\n"
                               "- Project: Harbour site | Duration: 45s\n";
    // The preview follows the keystrokes in the same frame.
    EXPECT_TRUE(gui.find(prompt));
    EXPECT_TRUE(gui.find("2 filed lines in Today."));

    // Spaces, tabs and the newline around the key are trimmed, so the header carries the bare key.
    type_into("##brief-key", " \tsk-test-Secret123\n");
    ASSERT_TRUE(click("Generate Client Brief"));
    // This status is set as soon as the button is clicked. The request itself finishes later,
    // across frames.
    EXPECT_EQ(app->status, "Writing a brief from the preview you approved.");
    ASSERT_TRUE(status_becomes("Your client brief is ready to review.")) << app->status;
    // The job is cleared once its outcome has been taken.
    EXPECT_FALSE(app->brief_job);
    EXPECT_EQ(app->brief_form.brief_draft, "Summary\nAll went well.");

    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    nlohmann::json body = request_body(requests[0]);
    ASSERT_TRUE(body.is_object());
    EXPECT_EQ(body["input"], prompt);
    EXPECT_NE(requests[0].find("Authorization: Bearer sk-test-Secret123\r\n"), std::string::npos);
    // Without the box ticked nothing is saved.
    EXPECT_EQ(app->store.setting_or("brief_openai_key", ""), "");

    // The draft card shows and copies the draft.
    gui.frame(*app);
    ASSERT_TRUE(gui.find("Your draft"));
    ASSERT_TRUE(click("Copy draft"));
    EXPECT_EQ(app->status, "Draft copied.");
    EXPECT_STREQ(ImGui::GetClipboardText(), "Summary\nAll went well.");
}

TEST_F(BriefPage, AReplysControlCharactersReachNeitherTheDraftNorTheClipboard)
{
    file_today("Harbour site", "Design", 60, 5400);
    // The reply holds a NUL, an escape, a bell and a CR LF.
    const std::string hostile = std::string("Summary") + '\0' + " after a NUL\x1b[31m red\x07\r\nNext";
    server.set_routes({ { "/v1/responses", route(200, brief_reply(hostile)) } });
    ASSERT_TRUE(click("Today"));
    type_into("##brief-key", "sk-test-Secret123");
    ASSERT_TRUE(click("Generate Client Brief"));
    ASSERT_TRUE(status_becomes("Your client brief is ready to review.")) << app->status;
    // The NUL, escape and bell are dropped, and CR LF becomes LF. The printable "[31m" that
    // followed the escape remains.
    const std::string clean = "Summary after a NUL[31m red\nNext";
    EXPECT_EQ(app->brief_form.brief_draft, clean);
    ASSERT_TRUE(click("Copy draft"));
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), clean);
}

TEST_F(BriefPage, FailuresGoToTheStatusLineAndKeepTheDraft)
{
    file_today("Acme", "", 30, 600);
    app->brief_form.brief_draft = "earlier draft";
    app->brief_form.brief_key_text = "sk-test-Secret123";

    struct Case {
        LocalHttpsServer::Route reply;
        const char* status_start;
    };
    const Case cases[] = {
        { route(401, "{\"error\":\"bad key\"}"), "OpenAI did not accept the request: " },
        { route(200, "not json"), "OpenAI returned an unreadable response: " },
        { route(200, "{\"output\":[]}"), "OpenAI returned no written brief." },
    };
    for (const Case& c : cases) {
        server.set_routes({ { "/v1/responses", c.reply } });
        ASSERT_TRUE(click("Generate Client Brief"));
        // Waits for the job to end instead of for a status, because each failure has its own text.
        ASSERT_TRUE(poll_until(
            10s,
            [&] {
                gui.frame(*app);
                return !app->brief_job;
            },
            10ms));
        EXPECT_TRUE(app->status.starts_with(c.status_start)) << app->status;
        // The key never shows on the status line.
        EXPECT_EQ(app->status.find("Secret123"), std::string::npos) << app->status;
        EXPECT_EQ(app->brief_form.brief_draft, "earlier draft");
    }

    // A request whose thread ended without an outcome.
    auto [sender, receiver] = make_one_shot<BriefOutcome>();
    app->brief_job.emplace(std::move(receiver));
    {
        auto dropped = std::move(sender);
    }
    gui.frame(*app);
    EXPECT_EQ(app->status, "The Client Brief request stopped before it finished.");
    EXPECT_FALSE(app->brief_job);
    EXPECT_EQ(app->brief_form.brief_draft, "earlier draft");
}

TEST_F(BriefPage, WithoutRowsOrWithABlankKeyNothingIsSent)
{
    // No filed time in the last 7 days: the button is disabled and the note says why.
    gui.frame(*app);
    // The default range is the last 7 days, which holds no filed time in a fresh home.
    EXPECT_TRUE(gui.find("0 filed lines in Last 7 days."));
    EXPECT_TRUE(gui.find("File at least one project entry in this range before creating a brief."));
    app->brief_form.brief_key_text = "sk-test-Secret123";
    // The click lands, but the disabled button starts no job and sets no status.
    ASSERT_TRUE(click("Generate Client Brief"));
    EXPECT_FALSE(app->brief_job);
    EXPECT_EQ(app->status, "");

    file_today("Acme", "", 30, 600);
    // A blank key with remember ticked stores nothing and sends nothing.
    app->brief_form.brief_key_text = " \t ";
    app->brief_form.remember_key = true;
    ASSERT_TRUE(click("Generate Client Brief"));
    EXPECT_EQ(app->status, "Add your own OpenAI API key before generating a Client Brief.");
    EXPECT_FALSE(app->brief_job);
    EXPECT_EQ(app->store.setting_or("brief_openai_key", ""), "");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(BriefPage, RememberUntickAndForgetTheSavedKey)
{
    file_today("Acme", "", 30, 600);
    server.set_routes({ { "/v1/responses", route(200, brief_reply("Done.")) } });
    type_into("##brief-key", "  sk-test-Secret123  ");
    ASSERT_TRUE(click("Remember this encrypted on this computer"));
    EXPECT_TRUE(app->brief_form.remember_key);
    // Ticking alone stores nothing; the request stores the trimmed key.
    EXPECT_EQ(app->store.setting_or("brief_openai_key", ""), "");
    ASSERT_TRUE(click("Generate Client Brief"));
    ASSERT_TRUE(status_becomes("Your client brief is ready to review."));
    // secret_setting reads back the trimmed key, while setting_or gives the sealed form that is
    // stored.
    EXPECT_EQ(app->store.secret_setting("brief_openai_key"), "sk-test-Secret123");

    // Unticking deletes it at once, and "Forget saved key" goes with it.
    ASSERT_TRUE(gui.find("Forget saved key"));
    ASSERT_TRUE(click("Remember this encrypted on this computer"));
    EXPECT_FALSE(app->brief_form.remember_key);
    // The default "gone" tells a missing row apart from a stored empty value.
    EXPECT_EQ(app->store.setting_or("brief_openai_key", "gone"), "gone");
    gui.frame(*app);
    EXPECT_FALSE(gui.find("Forget saved key"));

    // Saved again, then forgotten: nothing of it is left in the database or its log.
    ASSERT_TRUE(click("Remember this encrypted on this computer"));
    ASSERT_TRUE(click("Generate Client Brief"));
    ASSERT_TRUE(status_becomes("Your client brief is ready to review."));
    // The sealed form is read raw so the file scan below can look for it as well as for the plain
    // key.
    const std::string sealed = app->store.setting_or("brief_openai_key", "");
    ASSERT_FALSE(sealed.empty());
    ASSERT_TRUE(click("Forget saved key"));
    EXPECT_EQ(app->status, "The saved API key was removed from this computer.");
    EXPECT_EQ(app->brief_form.brief_key_text, "");
    EXPECT_FALSE(app->brief_form.remember_key);
    gui.frame(*app);
    EXPECT_FALSE(gui.find("Forget saved key"));
    // The database file exists and has content, so the absence checks below are meaningful.
    ASSERT_FALSE(file_bytes(home.data_folder() / "marrowby.db").empty());
    // Both the main file and its write-ahead log are scanned.
    for (const char* name : { "marrowby.db", "marrowby.db-wal" }) {
        const std::string bytes = file_bytes(home.data_folder() / name);
        EXPECT_EQ(bytes.find(sealed), std::string::npos) << name;
        EXPECT_EQ(bytes.find("sk-test-Secret123"), std::string::npos) << name;
    }
}

TEST_F(BriefPage, ForgettingTheKeyWhileAnotherConnectionReadsSaysItIsGoneAndEmptiesTheLogLater)
{
    // The key is gone once its row is. The log that still holds it cannot be emptied while another connection reads;
    // that is no failure of the forgetting, and a later frame empties it once the reader lets go.
    ASSERT_TRUE(app->store.set_secret_setting(brief_key_setting, "sk-test-Secret123"));
    const std::string sealed = app->store.setting_or(brief_key_setting, "");
    gui.frame(*app);
    ASSERT_TRUE(gui.find("Forget saved key"));
    // A second connection in an open read transaction holds the log, so it cannot be emptied yet.
    std::optional<Store> reader = open_store_or_fail();
    ASSERT_TRUE(reader && reader->execute("BEGIN"));
    ASSERT_EQ(reader->setting_or(brief_key_setting, ""), sealed);

    ASSERT_TRUE(click("Forget saved key"));
    EXPECT_EQ(app->status, "The saved API key was removed from this computer.");
    EXPECT_EQ(std::string_view(app->brief_form.brief_key_text), "");
    EXPECT_FALSE(app->brief_form.remember_key);
    EXPECT_EQ(app->store.setting_or(brief_key_setting, "gone"), "gone");
    // The row is gone, but the log still waits to be emptied.
    EXPECT_TRUE(app->store.checkpoint_pending());
    gui.frame(*app);
    EXPECT_FALSE(gui.find("Forget saved key"));

    ASSERT_TRUE(reader->execute("COMMIT"));
    // After the reader commits, frames go on retrying until the log has been emptied.
    EXPECT_TRUE(poll_until(5s, [&] {
        gui.frame(*app);
        return !app->store.checkpoint_pending();
    }));
    const std::string bytes = database_bytes(home.data_folder());
    EXPECT_EQ(bytes.find(sealed), std::string::npos);
    EXPECT_EQ(bytes.find("sk-test-Secret123"), std::string::npos);
}

TEST_F(BriefPage, AnOutcomeWaitsForItsTab)
{
    file_today("Acme", "", 30, 600);
    // With another tab shown, the sent outcome is not taken, even over two frames.
    app->tab = Tab::Settings;
    auto [sender, receiver] = make_one_shot<BriefOutcome>();
    app->brief_job.emplace(std::move(receiver));
    sender.send({ BriefOutcome::Written, "new draft" });
    gui.frame(*app);
    gui.frame(*app);
    EXPECT_TRUE(app->brief_job) << "taken while another tab was shown";
    EXPECT_EQ(app->brief_form.brief_draft, "");

    // Back on the brief tab, the next frame takes the outcome.
    app->tab = Tab::ClientBrief;
    gui.frame(*app);
    EXPECT_FALSE(app->brief_job);
    EXPECT_EQ(app->status, "Your client brief is ready to review.");
    EXPECT_EQ(app->brief_form.brief_draft, "new draft");
    gui.frame(*app);
    // The draft card appears in the frame after the draft is set.
    EXPECT_TRUE(gui.find("Your draft"));

    // Emptying the draft by hand hides its card.
    app->brief_form.brief_draft.clear();
    gui.frame(*app);
    EXPECT_FALSE(gui.find("Your draft"));
}

TEST_F(BriefPage, ANewDraftReplacesTheOneBeingEdited)
{
    file_today("Acme", "", 30, 600);
    app->brief_form.brief_draft = "old draft";
    gui.frame(*app);
    // Gives the draft field the keyboard and types into it, so the field holds an edit in
    // progress.
    ASSERT_TRUE(click("##brief-draft"));
    gui.type(*app, "!");
    ASSERT_EQ(app->brief_form.brief_draft, "old draft!");

    // The new draft arrives while the field still has the keyboard.
    auto [sender, receiver] = make_one_shot<BriefOutcome>();
    app->brief_job.emplace(std::move(receiver));
    sender.send({ BriefOutcome::Written, "new draft" });
    // The outcome is taken while the field still has focus. The later "?" must not land on the old
    // text, so the draft reads exactly "new draft".
    gui.frame(*app);
    gui.type(*app, "?");
    gui.frame(*app);
    EXPECT_EQ(app->brief_form.brief_draft, "new draft");
}

TEST_F(BriefPage, RangeButtonsShareTheReportsRange)
{
    for (const char* label : { "Today", "Yesterday", "Last 7 days", "Last 30 days", "This month" }) {
        // Each button sets the preset shared with the Reports tab, and the count line names it.
        ASSERT_TRUE(click(label)) << label;
        EXPECT_TRUE(gui.find(format_text("0 filed lines in {}.", label))) << label;
    }
    EXPECT_EQ(app->reports_form.range_preset, RangePreset::ThisMonth);
    // Custom, chosen on the Reports tab, is not offered here but is what the brief uses.
    app->reports_form.range_preset = RangePreset::Custom;
    gui.frame(*app);
    EXPECT_TRUE(gui.find("0 filed lines in Custom."));
}

TEST_F(BriefPage, WhileARequestRunsTheButtonWaitsAndCannotBePressed)
{
    file_today("Acme", "", 30, 600);
    app->brief_form.brief_key_text = "sk-test-Secret123";
    auto [sender, receiver] = make_one_shot<BriefOutcome>();
    app->brief_job.emplace(std::move(receiver));
    // While a job runs, the button reads "Writing your brief…", and clicking it sends nothing and
    // sets no status.
    ASSERT_TRUE(click("Writing your brief…"));
    EXPECT_FALSE(gui.find("Generate Client Brief"));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(app->status, "");
    // One frame takes the failed outcome, and the next draws the Generate button again.
    sender.send({ BriefOutcome::Failed, "OpenAI did not accept the request: 401" });
    gui.frame(*app);
    gui.frame(*app);
    EXPECT_TRUE(gui.find("Generate Client Brief"));
}
