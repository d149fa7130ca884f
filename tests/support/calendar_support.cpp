#include "support/calendar_support.h"

#include "base/text.h"
#include "eds/eds.h"

#include <chrono>
#include <sdbus-c++/sdbus-c++.h>

std::string calendar_source_file(const std::string& name, const std::string& backend, bool enabled)
{
    return format_text("[Data Source]\nDisplayName={}\nEnabled={}\nParent=local-stub\n\n[Calendar]\nBackendName={}\n", name,
        enabled ? "true" : "false", backend);
}

std::string ics_event(
    const std::string& uid, const std::string& summary, std::int64_t start, std::int64_t end, const std::string& extra)
{
    return format_text(
        "BEGIN:VEVENT\r\nUID:{}\r\nDTSTAMP:20261201T000000Z\r\nDTSTART:{}\r\nDTEND:{}\r\nSUMMARY:{}\r\n{}END:VEVENT\r\n", uid,
        eds_time(start), eds_time(end), summary, extra);
}

std::size_t add_calendar_events(const std::string& calendar_uid, const std::vector<std::string>& events)
{
    auto connection = sdbus::createSessionBusConnection();
    auto factory = sdbus::createProxy(
        *connection, "org.gnome.evolution.dataserver.Calendar8", "/org/gnome/evolution/dataserver/CalendarFactory");
    std::string path, name;
    factory->callMethod("OpenCalendar")
        .onInterface("org.gnome.evolution.dataserver.CalendarFactory")
        .withArguments(calendar_uid)
        .withTimeout(std::chrono::seconds(30))
        .storeResultsTo(path, name);
    auto calendar = sdbus::createProxy(*connection, name, path);
    std::vector<std::string> properties;
    calendar->callMethod("Open")
        .onInterface("org.gnome.evolution.dataserver.Calendar")
        .withTimeout(std::chrono::seconds(30))
        .storeResultsTo(properties);
    std::vector<std::string> created;
    calendar->callMethod("CreateObjects")
        .onInterface("org.gnome.evolution.dataserver.Calendar")
        .withArguments(events, std::uint32_t { 0 })
        .withTimeout(std::chrono::seconds(60))
        .storeResultsTo(created);
    calendar->callMethod("Close").onInterface("org.gnome.evolution.dataserver.Calendar").withTimeout(std::chrono::seconds(5));
    return created.size();
}
