/*
 * Draws the page area. On Wayland each frame first takes a finished extension installation. When
 * no installation runs, it probes the focus extension again after more than 5 seconds, and it
 * shows the banner while windows are not visible. Then the page of app.tab is drawn, with its
 * header from a table indexed by Tab. The probe time and windows_visible are shared with
 * create_app, which sets them at start, and with take_extension_outcome, which resets the probe
 * clock.
 */
#include "app/central_panel.h"

#include "app/app.h"
#include "capture/extension_installer.h"
#include "capture/probes.h"
#include "screens/pages.h"
#include "screens/search_panel.h"
#include "widgets/widgets.h"

#include <imgui.h>

namespace {

// Indexed by Tab's numeric value, so the order must follow the enum, with Timeline's empty entry
// first. The static_assert checks only the count, not the order.
constexpr PageHeader headers[] = {
    { "", "" },
    { "Insights", "What your time actually did, which a timesheet never tells you." },
    { "Projects", "Teach Quillmark which app belongs to which project and it files the time itself." },
    { "Reports", "Any stretch of days, grouped the way you bill it, out as a file anything can read." },
    { "Client Brief", "Turn time you already filed into a clean update, without ever sending your captured activity." },
    { "Calendar", "Your meetings on the timeline, beside what you were actually doing." },
    { "Appearance", "Quillmark sits on your screen all day. Make it look like something you want there." },
    { "Settings", "How Quillmark runs, and what it is allowed to read." },
    { "Privacy", "You decide what is allowed to exist on disk." },
};
static_assert(std::size(headers) == static_cast<std::size_t>(Tab::Privacy) + 1, "one header per tab");

}

PageHeader page_header_of(Tab tab)
{
    return headers[static_cast<std::size_t>(tab)];
}

bool probe_is_due(Clock::time_point probed_at, Clock::time_point now)
{
    // Strictly more than 5 seconds, so a probe exactly 5 seconds old is not yet due.
    return now - probed_at > std::chrono::seconds(5);
}

bool turn_on_extension(ExtensionJob& job)
{
    // Returns start_job's answer, which the button ignores.
    return start_job(job, [] { return install_extension(); });
}

void take_extension_outcome(std::string& status, bool& windows_visible, Clock::time_point& extension_probed_at,
    std::optional<std::expected<std::string, std::string>> outcome)
{
    // The clock restarts even on an empty outcome, so the next probe waits another 5 seconds.
    extension_probed_at = Clock::now();
    if (!outcome)
        return;
    // Success text or error text alike goes to the status line; only success makes windows count
    // as visible.
    windows_visible = outcome->has_value();
    status = *outcome ? **outcome : outcome->error();
}

void wayland_banner(ExtensionJob& job)
{
    Palette p = current_theme();
    label("Quillmark cannot see your windows yet", 14.5f, p.text);
    add_space(4);
    wrapped_label("This desktop runs on Wayland, which hides the active window from every application, on purpose. "
                  "Quillmark ships a small helper that lets your desktop answer that one question, on this machine. "
                  "Until it is on, nothing is being recorded.",
        12.5f, p.text_muted);
    add_space(10);
    if (styled_button("Turn it on").clicked)
        turn_on_extension(job);
}

void central_panel(AppState& app)
{
    if (is_wayland()) {
        poll_job(app.extension_job, [&](std::optional<std::expected<std::string, std::string>> outcome) {
            take_extension_outcome(app.status, app.windows_visible, app.extension_probed_at, std::move(outcome));
        });
        // While the installation runs it probes for itself, and the window's thread waits on no bus.
        if (!app.extension_job && probe_is_due(app.extension_probed_at, Clock::now())) {
            app.windows_visible = extension_answers();
            app.extension_probed_at = Clock::now();
        }
        if (!app.windows_visible) {
            begin_banner_card();
            wayland_banner(app.extension_job);
            end_banner_card();
            add_space(12);
        }
    }

    // Read once, so the IDs pushed, the header and the page all belong to one tab even if a page
    // changes app.tab during this frame.
    const Tab tab = app.tab;
    // A brief that arrives while another tab is shown waits in its channel until this tab is shown.
    if (tab == Tab::ClientBrief)
        poll_job(app.brief_job, [&](std::optional<BriefOutcome> outcome) { take_brief_outcome(app, std::move(outcome)); });
    // The per-tab ID keeps each page's widget state apart; both pushes are popped after the
    // switch.
    ImGui::PushID("page");
    ImGui::PushID(static_cast<int>(tab));
    if (tab != Tab::Timeline) {
        PageHeader header = page_header_of(tab);
        page_header(header.title, header.subtitle);
    }
    switch (tab) {
    case Tab::Timeline:
        // A search text that is not blank shows the results in place of the day, which is then not read.
        if (search_is_active(app.timeline_form.search_text))
            search_results_page(app.search, app.timeline_form.search_text);
        else
            timeline_page(app);
        break;
    case Tab::Insights:
        insights_page(app);
        break;
    case Tab::Projects:
        projects_page(app);
        break;
    case Tab::Reports:
        reports_page(app);
        break;
    case Tab::ClientBrief:
        brief_page(app);
        break;
    case Tab::Calendar:
        calendar_page(app);
        break;
    case Tab::Appearance:
        appearance_page(app);
        break;
    case Tab::Settings:
        settings_page(app);
        break;
    case Tab::Privacy:
        privacy_page(app);
        break;
    }
    ImGui::PopID();
    ImGui::PopID();
}
