#include "support/calendar_support.h"

#include "base/text.h"
#include "eds/eds.h"

#include <chrono>
#include <sdbus-c++/sdbus-c++.h>
#include <thread>

std::string calendar_source_file(const std::string& name, const std::string& backend, bool enabled)
{
    // Enabled is written as true or false, and Parent is local-stub whatever backend is given.
    return format_text("[Data Source]\nDisplayName={}\nEnabled={}\nParent=local-stub\n\n[Calendar]\nBackendName={}\n", name,
        enabled ? "true" : "false", backend);
}

std::string ics_event(
    const std::string& uid, const std::string& summary, std::int64_t start, std::int64_t end, const std::string& extra)
{
    // Lines end in CRLF, DTSTAMP is fixed and the times pass through eds_time; extra goes straight
    // before END:VEVENT, so it has to end in its own CRLF.
    return format_text(
        "BEGIN:VEVENT\r\nUID:{}\r\nDTSTAMP:20261201T000000Z\r\nDTSTART:{}\r\nDTEND:{}\r\nSUMMARY:{}\r\n{}END:VEVENT\r\n", uid,
        eds_time(start), eds_time(end), summary, extra);
}

std::size_t add_calendar_events(const std::string& calendar_uid, const std::vector<std::string>& events)
{
    // One connection serves every call below, so the calendar named in the OpenCalendar reply is
    // reached on the same connection that asked for it.
    auto connection = sdbus::createSessionBusConnection();
    auto factory = sdbus::createProxy(
        *connection, "org.gnome.evolution.dataserver.Calendar8", "/org/gnome/evolution/dataserver/CalendarFactory");
    std::string path, name;
    // OpenCalendar answers with the calendar object's path and bus name, in that order;
    // storeResultsTo waits for the reply and throws on an error reply or after 30 seconds.
    factory->callMethod("OpenCalendar")
        .onInterface("org.gnome.evolution.dataserver.CalendarFactory")
        .withArguments(calendar_uid)
        .withTimeout(std::chrono::seconds(30))
        .storeResultsTo(path, name);
    auto calendar = sdbus::createProxy(*connection, name, path);
    std::vector<std::string> properties;
    // The calendar is opened on its own bus name and path before any events are created.
    calendar->callMethod("Open")
        .onInterface("org.gnome.evolution.dataserver.Calendar")
        .withTimeout(std::chrono::seconds(30))
        .storeResultsTo(properties);
    std::vector<std::string> created;
    // CreateObjects takes the VEVENT texts and a flags word of 0; the strings it returns are
    // counted for the result.
    calendar->callMethod("CreateObjects")
        .onInterface("org.gnome.evolution.dataserver.Calendar")
        .withArguments(events, std::uint32_t { 0 })
        .withTimeout(std::chrono::seconds(60))
        .storeResultsTo(created);
    // No results are asked for, so the call is sent when this invoker expression ends.
    calendar->callMethod("Close").onInterface("org.gnome.evolution.dataserver.Calendar").withTimeout(std::chrono::seconds(5));
    return created.size();
}

namespace {
constexpr const char* calendar_interface = "org.gnome.evolution.dataserver.Calendar";
}

StandInCalendarService::StandInCalendarService(StandInConfig config) : m_config(std::move(config))
{
    // The connection is made under the sources name and then takes the factory name too, so this
    // one connection answers for both services.
    m_connection = sdbus::createSessionBusConnection(stand_in_names::sources);
    m_connection->requestName(stand_in_names::factory);
    m_sources = sdbus::createObject(*m_connection, "/org/gnome/evolution/dataserver/SourceManager");
    // With an object manager on the source manager, clients can list the Source_N objects below it
    // together with their properties.
    m_sources->addObjectManager();
    m_sources->finishRegistration();
    // Objects are numbered in config order, so the first source is Source_0.
    int n = 0;
    for (const StandInSource& source : m_config.sources) {
        auto object
            = sdbus::createObject(*m_connection, format_text("/org/gnome/evolution/dataserver/SourceManager/Source_{}", n++));
        for (const auto& [name, value] : source.properties) {
            // Each property gets a getter on the source's interface, holding its own copy of the
            // string or int32 value.
            if (auto* text = std::get_if<std::string>(&value))
                object->registerProperty(name).onInterface(source.interface).withGetter([v = *text] { return v; });
            else
                object->registerProperty(name).onInterface(source.interface).withGetter([v = std::get<std::int32_t>(value)] {
                    return v;
                });
        }
        object->finishRegistration();
        m_objects.push_back(std::move(object));
    }
    m_factory = sdbus::createObject(*m_connection, "/org/gnome/evolution/dataserver/CalendarFactory");
    // OpenCalendar reads one uid; any uid not in open_calendar gets a NotFound error, and any
    // other gets whatever its ReplyWriter writes.
    m_factory->registerMethod(
        "org.gnome.evolution.dataserver.CalendarFactory", "OpenCalendar", "s", "ss", [this](sdbus::MethodCall call) {
            std::string uid;
            call >> uid;
            auto found = m_config.open_calendar.find(uid);
            if (found == m_config.open_calendar.end())
                throw sdbus::Error("org.gnome.evolution.dataserver.Error.NotFound", "No such source " + uid);
            auto reply = call.createReply();
            found->second(reply);
            reply.send();
        });
    m_factory->finishRegistration();
    // Calendars are registered at the object paths given as keys of calendars, which the
    // OpenCalendar replies are expected to name.
    for (auto& [path, calendar] : m_config.calendars)
        m_objects.push_back(calendar_object(path, calendar));
    // From here a separate thread serves every call, and its handlers use this object and
    // m_config, so both must outlive that loop.
    m_connection->enterEventLoopAsync();
}

StandInCalendarService::~StandInCalendarService()
{
    // The loop stops before the objects go, so no handler runs while the objects it uses are
    // destroyed.
    m_connection->leaveEventLoop();
    m_objects.clear();
    m_factory.reset();
    m_sources.reset();
}

std::vector<std::string> StandInCalendarService::queries()
{
    // Returns a copy taken under the mutex, since the bus thread appends to the list while the
    // test reads it.
    std::lock_guard lock(m_mutex);
    return m_queries;
}

std::vector<std::string> StandInCalendarService::closed()
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

// The handlers hold calendar by reference into m_config.calendars; the map is not changed after
// construction, so those references stay valid.
std::unique_ptr<sdbus::IObject> StandInCalendarService::calendar_object(const std::string& path, const StandInCalendar& calendar)
{
    auto object = sdbus::createObject(*m_connection, path);
    object->registerMethod(calendar_interface, "Open", "", "as", [&calendar](sdbus::MethodCall call) {
        // The delay runs on the single bus thread before any failure or answer, so a slow open
        // holds up every other call until it ends.
        std::this_thread::sleep_for(calendar.open_delay);
        if (calendar.open_fails)
            throw sdbus::Error("org.gnome.evolution.dataserver.Error.BackendOffline", "Backend is offline");
        auto reply = call.createReply();
        // A successful Open answers with an empty list of strings.
        reply << std::vector<std::string> {};
        reply.send();
    });
    object->registerMethod(calendar_interface, "GetObjectList", "s", "as", [this, &calendar](sdbus::MethodCall call) {
        std::string query;
        call >> query;
        {
            std::lock_guard lock(m_mutex);
            // Each query is recorded before failing or answering, so failed queries are counted
            // too.
            m_queries.push_back(query);
        }
        if (calendar.objects_fail)
            throw sdbus::Error("org.gnome.evolution.dataserver.Error.InvalidQuery", "Invalid query");
        auto reply = call.createReply();
        // objects_wrong_type sends the uint32 3 where the declared reply is a list of strings.
        if (calendar.objects_wrong_type)
            reply << std::uint32_t { 3 };
        else
            reply << calendar.objects;
        reply.send();
    });
    // path is captured by value, and each Close appends it to the closed list.
    object->registerMethod(calendar_interface, "Close", "", "", [this, path](sdbus::MethodCall call) {
        {
            std::lock_guard lock(m_mutex);
            m_closed.push_back(path);
        }
        call.createReply().send();
    });
    object->finishRegistration();
    return object;
}

StandInProperties source_properties(const std::string& uid, const std::string& data)
{
    // UID and Data (the source's key-file text) are both string properties.
    return { { "UID", uid }, { "Data", data } };
}

std::vector<StandInSource> sources_of(const std::vector<std::pair<std::string, std::string>>& sources)
{
    std::vector<StandInSource> result;
    for (const auto& [uid, data] : sources)
        result.push_back({ .properties = source_properties(uid, data) });
    return result;
}

ReplyWriter open_reply(const std::string& path, const std::string& bus_name)
{
    // Writes the object path first and the bus name second, the order in which add_calendar_events
    // reads OpenCalendar's two strings.
    return [path, bus_name](sdbus::MethodReply& reply) { reply << path << bus_name; };
}
