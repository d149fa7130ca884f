/*
 * Turns the Settings tab's choices into store writes and app-state changes, with no drawing of its
 * own. Each action writes settings, calls the autostart helper or starts a calendar refresh or
 * update check, and reports any failure in a status string. The update actions share
 * app.update_job and app.available_update, and update_card reads the same two fields to pick the
 * card's control.
 */
#include "screens/settings_actions.h"

#include "base/integers.h"
#include "base/text.h"
#include "capture/autostart.h"
#include "eds/calendar_refresh.h"

std::optional<std::int64_t> idle_threshold_from_text(std::string_view text)
{
    std::optional<std::int64_t> value = parse_setting_integer(text);
    // A text that does not parse and a value below 30 both give nothing, so "29" and "3o" are
    // refused alike.
    if (!value || *value < 30)
        return std::nullopt;
    return value;
}

void edit_idle_threshold(Store& store, RecorderPingSender& recorder_ping, std::string_view text, std::string& status)
{
    std::optional<std::int64_t> seconds = idle_threshold_from_text(text);
    if (!seconds)
        return;
    // The setting is written from the parsed number, not from the typed text, so a text such as
    // "+045" is stored as "45".
    if (auto written = store.set_setting("idle_secs", std::to_string(*seconds)); !written) {
        status = format_text("Could not change that: {}", written.error());
        return;
    }
    // The recorder is pinged only after the write succeeds.
    recorder_ping.send();
}

void change_autostart(bool on, std::string& status)
{
    if (auto changed = set_autostart(on); !changed)
        status = format_text("Could not change that: {}", changed.error());
    else
        status
            = on ? "Quillmark will start in the taskbar and record from log in." : "Quillmark will only record while it is open.";
}

void change_calendar_sync(AppState& app, bool on)
{
    // Both keys go in one set_settings call; when it fails, neither the refresh nor the stopped
    // message follows.
    if (auto written = app.store.set_settings({ { "cal_choice", on ? "desktop" : "none" }, { "show_calendar", on ? "1" : "0" } });
        !written) {
        app.status = format_text("Could not change that: {}", written.error());
        return;
    }
    if (on)
        app.start_calendar_refresh(CalendarRefreshStart::Asked);
    else
        app.status = "Quillmark has stopped reading your calendar.";
}

void connect_online_account(std::string& status)
{
    if (auto opened = open_online_accounts(); !opened)
        status = opened.error();
    else
        status = format_text("Sign in there, in {}, and your calendar appears here.", "Settings, under Online Accounts");
}

UpdateCard update_card(const AppState& app)
{
    if (app.update_job)
        return UpdateCard::Checking;
    if (app.available_update)
        return UpdateCard::Offer;
    return UpdateCard::Check;
}

void check_for_updates_now(AppState& app)
{
    // A press while a check runs does nothing, so at most one job is held.
    if (app.update_job)
        return;
    app.update_job.emplace(start_update_check(app.endpoints.feed));
}

void install_offered_update(AppState& app)
{
    if (!app.available_update)
        return;
    // The release is copied out before installing; its version fills the success message.
    const Release release = *app.available_update;
    if (auto installed = install_update(release, app.endpoints.download); !installed) {
        app.status = installed.error();
        return;
    }
    app.status = format_text("Verified {} is installing. Quillmark will close and reopen from the updated app.", release.version);
    // Asks the app to close once the install reports success.
    app.close_requested = true;
}
