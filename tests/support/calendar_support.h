#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace sdbus {
class IConnection;
class IObject;
class MethodReply;
}

// Texts of the desktop calendar service for the calendar tests, a way to add events to it, and a stand-in of
// ours for what the real service will not do (broken peers, slow answers, calendars of any size).

// A calendar source file, as the service reads them from ~/.config/evolution/sources.
std::string calendar_source_file(const std::string& name, const std::string& backend = "local", bool enabled = true);

// One event as an iCalendar VEVENT; extra lines (an RRULE) go before its end.
std::string ics_event(
    const std::string& uid, const std::string& summary, std::int64_t start, std::int64_t end, const std::string& extra = "");

// Adds events (VEVENT texts) to a calendar of the desktop calendar service on the session bus, through the
// service's own calls: opening, creating and reading must share one connection. The number of events created.
std::size_t add_calendar_events(const std::string& calendar_uid, const std::vector<std::string>& events);

namespace stand_in_names {
inline constexpr const char* sources = "org.gnome.evolution.dataserver.Sources5";
inline constexpr const char* factory = "org.gnome.evolution.dataserver.Calendar8";
}

using StandInProperties = std::map<std::string, std::variant<std::string, std::int32_t>>;
using ReplyWriter = std::function<void(sdbus::MethodReply&)>;

// One object below the source manager, as its object manager lists it.
struct StandInSource {
    std::string interface {
        "org.gnome.evolution.dataserver.Source"
    };
    StandInProperties properties;
};

struct StandInCalendar {
    bool open_fails { false };
    bool objects_fail { false };
    bool objects_wrong_type { false };
    std::vector<std::string> objects {};
    std::chrono::milliseconds open_delay { 0 };
};

struct StandInConfig {
    std::vector<StandInSource> sources;
    std::map<std::string, ReplyWriter> open_calendar; // source uid -> reply of OpenCalendar; others fail
    std::map<std::string, StandInCalendar> calendars; // object path -> behaviour
};

// Owns both service names on the test's private bus and answers from its own thread.
class StandInCalendarService {
public:
    explicit StandInCalendarService(StandInConfig config);
    ~StandInCalendarService();
    StandInCalendarService(const StandInCalendarService&) = delete;
    StandInCalendarService& operator=(const StandInCalendarService&) = delete;

    std::vector<std::string> queries();
    std::vector<std::string> closed();

private:
    std::unique_ptr<sdbus::IObject> calendar_object(const std::string& path, const StandInCalendar& calendar);

    StandInConfig m_config;
    std::unique_ptr<sdbus::IConnection> m_connection;
    std::unique_ptr<sdbus::IObject> m_sources;
    std::unique_ptr<sdbus::IObject> m_factory;
    std::vector<std::unique_ptr<sdbus::IObject>> m_objects;
    std::mutex m_mutex;
    std::vector<std::string> m_queries;
    std::vector<std::string> m_closed;
};

StandInProperties source_properties(const std::string& uid, const std::string& data);
// Sources of the given uids and key-file texts.
std::vector<StandInSource> sources_of(const std::vector<std::pair<std::string, std::string>>& sources);
// An OpenCalendar reply that names this object path and bus name.
ReplyWriter open_reply(const std::string& path, const std::string& bus_name);
