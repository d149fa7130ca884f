/*
 * Builds the window's AppState and runs each of its frames. create_app takes a store that
 * open_window_store opened ahead, or opens its own, then loads the wordmark, reads the theme
 * settings and starts the update check. update_app then runs once a frame: it retries the
 * checkpoint, reapplies the theme, takes job outcomes through the take_* functions, imports
 * dropped calendar files, and draws the chrome and panels. It also lowers frame.repaint_within_ms
 * while work is pending. Most of these steps write app.status, and take_recorder_failure holds
 * back while app.update_job is set so that the update outcome does not overwrite it.
 */
#include "app/app.h"

#include "app/panels.h"
#include "base/resources.h"
#include "capture/extension_installer.h"
#include "capture/probes.h"
#include "screens/calendar.h"
#include "screens/calendar_actions.h"
#include "screens/report_actions.h"
#include "screens/search_panel.h"

#include "base/local_time.h"
#include "base/text.h"
#include "db/chunk_ranges.h"
#include "db/kept_listing.h"
#include "db/store.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <imgui.h>
#include <stb_image.h>

namespace {

std::expected<Texture, std::string> load_wordmark(const CreationContext& context)
{
    auto bytes = resource_bytes("wordmark.png");
    int width = 0, height = 0, channels = 0;
    // The last argument asks for four channels, so the pixels are RGBA whatever the PNG stores,
    // and width times height times 4 bytes are handed on.
    unsigned char* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (!pixels) {
        const char* reason = stbi_failure_reason();
        return std::unexpected(std::string("Quillmark wordmark must be a valid PNG: ") + (reason ? reason : "unknown error"));
    }
    // Without create_texture the size is kept with a null handle. The pixels are freed right after
    // create_texture returns, so create_texture must copy what it needs.
    Texture texture { nullptr, width, height };
    if (context.create_texture)
        texture = context.create_texture(pixels, width, height, "quillmark-wordmark");
    stbi_image_free(pixels);
    return texture;
}

}

// Returns a copy of the frame's list, so the caller may loop over it while the frame changes.
std::vector<std::string> update_dropped_files(const WindowFrame& frame)
{
    return frame.dropped_files;
}

bool is_calendar_file(std::string_view path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    // Only a dot and three letters pass: "b.ICS" gives ".ICS", which is lowered to ".ics" and
    // matches; "b.icsx" and a bare "ics" are rejected.
    if (extension.size() != 4 || extension[0] != '.')
        return false;
    for (std::size_t i = 1; i < 4; ++i)
        extension[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(extension[i])));
    return extension == ".ics";
}

std::expected<Store, std::string> open_window_store()
{
    auto store = Store::open();
    // Today's listing is made only when the window starts on the Timeline, and its result is
    // dropped. An open failure is returned unchanged.
    if (store && tab_from_environment() == Tab::Timeline) {
        const DayBounds today = local_day_bounds(0);
        (void)kept_chunks_in_range(*store, today.start, today.end);
    }
    return store;
}

std::expected<std::unique_ptr<AppState>, StartError> create_app(const CreationContext& context, RecorderPingSender recorder_ping,
    WindowStart start, std::optional<std::expected<Store, std::string>> opened)
{
    // An opened value that holds an error is reported as that error; Store::open is not tried a
    // second time.
    auto store = opened ? std::move(*opened) : Store::open();
    if (!store)
        return std::unexpected(StartError { StartErrorKind::Store, "open database: " + store.error() });
    auto wordmark = load_wordmark(context);
    if (!wordmark)
        return std::unexpected(StartError { StartErrorKind::Wordmark, wordmark.error() });
    // A wordmark failure returns before this point, so the store opened above is dropped with it.
    auto app = std::make_unique<AppState>(std::move(*store));
    app->wordmark = *wordmark;
    app->recorder_ping = std::move(recorder_ping);
    app->start_minimized = start == WindowStart::Minimized;

    app->desktop_preference = context.desktop_preference;
    // The theme settings are read from the store only here; later frames build the palette from
    // appearance_form.
    app->appearance_form.theme_mode = theme_mode_from_setting(app->store.setting_or("theme_mode", "dark"));
    app->appearance_form.accent = parse_hex_color(app->store.setting_or("theme_accent", ""), default_accent);
    app->appearance_form.custom_bg = parse_hex_color(app->store.setting_or("theme_bg", ""), default_custom_bg);
    app->appearance_form.custom_text = parse_hex_color(app->store.setting_or("theme_text", ""), default_custom_text);
    apply_theme(context.gui,
        palette_for_mode(app->appearance_form.theme_mode, app->appearance_form.accent, app->appearance_form.custom_bg,
            app->appearance_form.custom_text, prefers_dark(context.desktop_preference)));

    app->tab = tab_from_environment();
    // The custom report range starts and ends on today.
    app->reports_form.custom_from = today_text();
    app->reports_form.custom_to = app->reports_form.custom_from;

    // The context's own check, when given, replaces the built-in one.
    app->update_job.emplace(context.start_update_check ? context.start_update_check() : start_update_check());
    // An extension an earlier version installed answers any program until its files are this version's; a failure
    // leaves it as it was, and "Turn it on" writes them again.
    (void)refresh_installed_extension();
    // On X11 the focus extension is never asked.
    app->windows_visible = !is_wayland() || extension_answers();
    // Stamps the probe time, so central_panel's next probe comes 5 seconds or more after start.
    app->extension_probed_at = Clock::now();
    return app;
}

void update_app(AppState& app, WindowFrame& frame)
{
    // The default is one repaint a second; the steps below lower it to 50 ms while an outcome is
    // awaited.
    frame.repaint_within_ms = 1000;
    // An erase whose checkpoint another connection's reader held up: the WAL may still hold what was erased.
    app.store.retry_checkpoint();
    app.desktop_preference = frame.desktop_preference;
    // The theme is reapplied every frame, so a change in the desktop's colour preference shows on
    // the next frame.
    apply_theme(ImGui::GetCurrentContext(),
        palette_for_mode(app.appearance_form.theme_mode, app.appearance_form.accent, app.appearance_form.custom_bg,
            app.appearance_form.custom_text, prefers_dark(app.desktop_preference)));
    if (app.start_minimized) {
        // The flag is cleared before the command is set, so the minimize is sent on the first
        // frame only.
        app.start_minimized = false;
        frame.commands.minimize = true;
    }
    poll_job(app.update_job, [&](std::optional<UpdateCheckOutcome> outcome) { take_update_outcome(app, std::move(outcome)); });
    take_recorder_failure(app);
    // In capture mode the calendar choice and the calendar refresh are both skipped.
    if (!capture_mode()) {
        if (calendar_choice_due(app)) {
            if (std::optional<std::string> answer = calendar_choice_frame(app))
                apply_calendar_choice(app, *answer);
        }
        poll_job(app.calendar_job,
            [&](std::optional<CalendarRefreshOutcome> outcome) { take_calendar_outcome(app, std::move(outcome)); });
        // A refresh is due when none has finished yet or 300 seconds have passed. Frames come at
        // most a second apart, so the refresh starts within about a second of that. It starts only
        // for the "desktop" choice and only when no calendar job runs.
        bool due = !app.calendar_refreshed_at || Clock::now() - *app.calendar_refreshed_at >= std::chrono::seconds(300);
        if (app.store.setting_or("cal_choice", "") == "desktop" && !app.calendar_job && due)
            app.start_calendar_refresh(CalendarRefreshStart::Automatic);
    }

    // The outcome of an export is told as soon as it comes.
    if (take_export_outcomes(app))
        frame.repaint_within_ms = 50;

    // Files that are not .ics are skipped. Each calendar file is imported in turn, so with several
    // files the status shows only the last import's result.
    for (const std::string& path : update_dropped_files(frame)) {
        if (!is_calendar_file(path))
            continue;
        app.status = import_ics_file(app.store, path);
        app.tab = Tab::Calendar;
    }

    resize_edges(frame);
    title_bar_panel(frame);
    lay_out_panels(app);

    // What the searches decrypted goes as soon as the text is blank; until the first search of a text finishes,
    // frames come often enough to show its hits at once.
    if (!search_is_active(app.timeline_form.search_text))
        app.search.forget();
    else if (app.tab == Tab::Timeline && app.search.waiting_for(app.timeline_form.search_text))
        frame.repaint_within_ms = 50;
    // The installation's outcome shows as soon as it comes.
    if (app.extension_job)
        frame.repaint_within_ms = 50;
    // A one-shot, like the minimize: cleared so that the close is asked for once.
    if (app.close_requested) {
        app.close_requested = false;
        frame.commands.close = true;
    }
}

void take_update_outcome(AppState& app, std::optional<UpdateCheckOutcome> outcome)
{
    // An empty outcome means the job ended without one.
    if (!outcome) {
        app.status = "Update check stopped before it finished.";
        return;
    }
    switch (outcome->kind) {
    case UpdateCheckOutcome::Available:
        app.status = format_text("Quillmark {} is ready to install.", outcome->release.version);
        // The release is kept for the install that follows.
        app.available_update = std::move(outcome->release);
        break;
    case UpdateCheckOutcome::UpToDate:
        app.status = "Quillmark is up to date.";
        break;
    case UpdateCheckOutcome::Failed:
        app.status = std::move(outcome->message);
        break;
    }
}

void take_recorder_failure(AppState& app)
{
    // While an update check runs, the reason waits and is told on a later frame.
    if (app.update_job)
        return;
    auto told = [](const std::string& failure) { return format_text("Could not start recording: {}.", failure); };
    std::string failure = app.recorder_ping.start_failure();
    // With the reason "X" told, the status reads "Could not start recording: X." When the failure
    // later comes back empty and that text is still shown, it becomes "Recording.". Any other
    // status is left alone. An unchanged reason, including the empty one at start, tells nothing.
    if (failure == app.told_recorder_failure)
        return;
    if (!failure.empty())
        app.status = told(failure);
    else if (app.status == told(app.told_recorder_failure))
        app.status = "Recording."; // mended while the window was open: the old reason is no longer true
    app.told_recorder_failure = std::move(failure);
}

void take_calendar_outcome(AppState& app, std::optional<CalendarRefreshOutcome> outcome)
{
    // An empty outcome is dropped without a word.
    if (!outcome)
        return;
    if (auto* failed = std::get_if<CalendarRefreshOutcome::Failed>(&outcome->value)) {
        // A failed automatic refresh stays silent, while a failed store is always told.
        if (app.calendar_refresh_manual)
            app.status = failed->message;
        return;
    }
    if (auto* not_stored = std::get_if<CalendarRefreshOutcome::NotStored>(&outcome->value)) {
        app.status = format_text("Could not store the meetings: {}", not_stored->message);
        return;
    }
    const auto& read = std::get<CalendarRefreshOutcome::Read>(outcome->value);
    // Calendars {"Work", "Home"} with 3 added give "3 new meetings from Work, Home."; with none
    // added, the line is shown only for a manual refresh.
    std::string names;
    for (const std::string& name : read.calendars) {
        if (!names.empty())
            names += ", ";
        names += name;
    }
    if (read.added > 0)
        app.status = format_text("{} new meetings from {}.", read.added, names);
    else if (app.calendar_refresh_manual)
        app.status = format_text("{} up to date.", names);
}

void take_brief_outcome(AppState& app, std::optional<BriefOutcome> outcome)
{
    if (!outcome) {
        app.status = "The Client Brief request stopped before it finished.";
        return;
    }
    // A written brief goes into the draft and bumps its count. Any other kind carries its message
    // in text.
    if (outcome->kind == BriefOutcome::Written) {
        app.brief_form.brief_draft = std::move(outcome->text);
        ++app.brief_form.brief_draft_count;
        app.status = "Your client brief is ready to review.";
    } else {
        app.status = std::move(outcome->text);
    }
}
