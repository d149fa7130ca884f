/*
 * Draws the central page for the current tab and keeps the header text for each tab. A fixed table
 * indexed by the Tab value supplies the title and subtitle. central_panel draws that header,
 * except on the Timeline, then hands off to the one page function that matches the tab.
 */
#include "main/central_panel.h"

#include "screens/pages.h"
#include "widgets/widgets.h"

#include <imgui.h>

namespace {

// Indexed by the Tab's integer value, so the order must follow the enum. The first, empty entry
// belongs to the Timeline.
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
// Ties the table's length to the last enum value, so adding a tab without adding a header fails to
// compile.
static_assert(std::size(headers) == static_cast<std::size_t>(Tab::Privacy) + 1, "one header per tab");

}

PageHeader page_header_of(Tab tab) { return headers[static_cast<std::size_t>(tab)]; }

void central_panel(AppState& app)
{
    const Tab tab = app.tab;
    // The two pushed IDs give each page its own ID scope, so widgets with the same labels on
    // different pages do not share state. The two pops at the end must stay paired with these
    // pushes.
    ImGui::PushID("page");
    ImGui::PushID(static_cast<int>(tab));
    if (tab != Tab::Timeline) {
        PageHeader header = page_header_of(tab);
        page_header(header.title, header.subtitle);
    }
    switch (tab) {
    case Tab::Timeline:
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
        brief_page_body(app);
        break;
    case Tab::Calendar:
        calendar_page(app);
        break;
    case Tab::Appearance:
        appearance_page(app);
        break;
    case Tab::Settings:
        settings_page_body(app);
        break;
    case Tab::Privacy:
        privacy_page_body(app);
        break;
    }
    ImGui::PopID();
    ImGui::PopID();
}
