/*
 * Reads the desktop's calendars from the Evolution data server over the session D-Bus.
 * list_desktop_calendars asks the sources service for its managed objects and keeps the enabled
 * calendar sources, sorted by name. desktop_events narrows them to the selected uids and, through
 * read_calendar, opens each one via the calendar factory, fetches its objects in a time range with
 * a query from calendar_query_text, and parses them with parse_ics. Each failure becomes one of
 * the eds_text messages, with the client's error text where there is one; the key-file helpers
 * read the source descriptions the service hands back.
 */
#include "eds/eds.h"

#include "base/local_time.h"
#include "base/name_order.h"
#include "base/text.h"
#include "base/unicode.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sdbus-c++/sdbus-c++.h>

namespace {

constexpr const char* sources_bus_name = "org.gnome.evolution.dataserver.Sources5";
constexpr const char* source_manager_path = "/org/gnome/evolution/dataserver/SourceManager";
constexpr const char* object_manager_interface = "org.freedesktop.DBus.ObjectManager";
constexpr const char* source_interface = "org.gnome.evolution.dataserver.Source";
constexpr const char* calendar_factory_bus_name = "org.gnome.evolution.dataserver.Calendar8";
constexpr const char* calendar_factory_path = "/org/gnome/evolution/dataserver/CalendarFactory";
constexpr const char* calendar_factory_interface = "org.gnome.evolution.dataserver.CalendarFactory";
constexpr const char* calendar_interface = "org.gnome.evolution.dataserver.Calendar";

using PropertyMap = std::map<std::string, sdbus::Variant>;
using InterfaceMap = std::map<std::string, PropertyMap>;
using ManagedObjects = std::map<sdbus::ObjectPath, InterfaceMap>;

std::string client_text(const sdbus::Error& error)
{
    return error.what();
}

// Empty when the property is absent or holds something other than a string; either way the source
// is skipped by the caller.
std::optional<std::string> string_property(const PropertyMap& properties, const std::string& name)
{
    auto found = properties.find(name);
    if (found == properties.end() || !found->second.containsValueOfType<std::string>())
        return std::nullopt;
    return found->second.get<std::string>();
}

// Calls over lines of a text split at line feeds, a carriage return before the feed removed.
template<typename Visit>
void for_each_line(std::string_view text, Visit&& visit)
{
    // The text after the last feed is visited too, so an empty text gives one empty line and a
    // text ending in a feed gives a final empty line. A visit returning false stops the walk. A
    // carriage return is removed only before a feed, not at the very end.
    std::size_t position = 0;
    while (true) {
        std::size_t feed = text.find('\n', position);
        std::string_view line = text.substr(position, feed == std::string_view::npos ? std::string_view::npos : feed - position);
        if (feed != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!visit(line))
            return;
        if (feed == std::string_view::npos)
            return;
        position = feed + 1;
    }
}

bool has_calendar_group(std::string_view data)
{
    // Stops at the first line that, trimmed, is exactly [Calendar]; the group need not come first.
    bool found = false;
    for_each_line(data, [&](std::string_view line) {
        found = trim_white_space(line) == format_text("[{}]", "Calendar");
        return !found;
    });
    return found;
}

// A source is kept only when it has the Source interface with string UID and Data, a Calendar
// group, Data Source Enabled exactly "true", and a Calendar BackendName other than contacts. An
// absent DisplayName falls back to the uid.
std::optional<DesktopCalendar> calendar_of_source(const InterfaceMap& interfaces)
{
    auto source = interfaces.find(source_interface);
    if (source == interfaces.end())
        return std::nullopt;
    auto uid = string_property(source->second, "UID");
    auto data = string_property(source->second, "Data");
    if (!uid || !data)
        return std::nullopt;
    if (!has_calendar_group(*data))
        return std::nullopt;
    if (keyfile_value(*data, "Data Source", "Enabled") != std::optional<std::string>("true"))
        return std::nullopt;
    if (keyfile_value(*data, "Calendar", "BackendName") == std::optional<std::string>("contacts"))
        return std::nullopt;
    auto name = keyfile_value(*data, "Data Source", "DisplayName");
    return DesktopCalendar { *uid, name ? *name : *uid };
}

std::string two_digits(std::int64_t value)
{
    // Pads 0 to 9 with a leading zero: 7 gives "07", 42 gives "42".
    return value < 10 ? format_text("0{}", value) : format_text("{}", value);
}

// One calendar's reading: its meetings, or its error text.
std::expected<std::vector<IcsMeeting>, std::string> read_calendar(sdbus::IConnection& connection, sdbus::IProxy& factory,
    const DesktopCalendar& calendar, std::int64_t start, std::int64_t end, std::chrono::milliseconds timeout)
{
    // OpenCalendar answers with the calendar's object path and the bus name of the process serving
    // it. The proxy made from that pair carries Open, GetObjectList and Close, and each step's
    // failure returns its own message.
    std::string object_path;
    std::string bus_name;
    try {
        auto call = factory.createMethodCall(calendar_factory_interface, "OpenCalendar");
        call << calendar.uid;
        auto reply = factory.callMethod(call, timeout);
        reply >> object_path >> bus_name;
    } catch (const sdbus::Error& error) {
        return std::unexpected(format_text(eds_text::could_not_open, client_text(error)));
    }

    // The client checks names and paths as a proxy is made; nothing is sent yet. The path is checked first,
    // against the factory's own name, so that each fault gets its own text.
    try {
        auto path_check = sdbus::createProxy(connection, calendar_factory_bus_name, object_path);
    } catch (const sdbus::Error& error) {
        return std::unexpected(format_text(eds_text::unusable_path, client_text(error)));
    }
    std::unique_ptr<sdbus::IProxy> proxy;
    try {
        // An empty bus name is made into an error here, so it is reported with the could_not_open
        // text like the other opening failures.
        if (bus_name.empty())
            throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "Empty service name provided");
        proxy = sdbus::createProxy(connection, bus_name, object_path);
    } catch (const sdbus::Error& error) {
        return std::unexpected(format_text(eds_text::could_not_open, client_text(error)));
    }

    try {
        auto call = proxy->createMethodCall(calendar_interface, "Open");
        proxy->callMethod(call, timeout);
    } catch (const sdbus::Error& error) {
        return std::unexpected(format_text(eds_text::could_not_open, client_text(error)));
    }

    std::vector<std::string> objects;
    // A failed read is held back until Close has been tried, so the calendar is closed whether or
    // not its objects could be read.
    std::optional<std::string> read_error;
    try {
        auto call = proxy->createMethodCall(calendar_interface, "GetObjectList");
        call << calendar_query_text(start, end);
        auto reply = proxy->callMethod(call, timeout);
        reply >> objects;
    } catch (const sdbus::Error& error) {
        read_error = format_text(eds_text::unreadable_meetings, client_text(error));
    }
    try {
        auto call = proxy->createMethodCall(calendar_interface, "Close");
        proxy->callMethod(call, timeout);
    } catch (const sdbus::Error&) {
        // Closing is a courtesy; the service also lets go when the connection closes.
    }
    if (read_error)
        return std::unexpected(*read_error);

    // The meetings of each parsed object are appended in list order.
    std::vector<IcsMeeting> meetings;
    for (const std::string& object : objects) {
        auto parsed = parse_ics(object);
        meetings.insert(meetings.end(), std::make_move_iterator(parsed.begin()), std::make_move_iterator(parsed.end()));
    }
    return meetings;
}

}

std::expected<BusConnection, std::string> session_bus()
{
    try {
        return sdbus::createSessionBusConnection();
    } catch (const sdbus::Error&) {
        return std::unexpected(std::string(eds_text::no_session_bus));
    }
}

std::expected<std::vector<DesktopCalendar>, std::string> calendar_choices(std::chrono::milliseconds timeout)
{
    // Any value of this environment variable, even an empty one, makes the choice list fail with
    // the capture_mode text before the bus is touched.
    if (std::getenv("QUILLMARK_CAPTURE_MODE"))
        return std::unexpected(std::string(eds_text::capture_mode));
    return list_desktop_calendars(timeout);
}

std::expected<std::vector<DesktopCalendar>, std::string> list_desktop_calendars(std::chrono::milliseconds timeout)
{
    auto connection = session_bus();
    if (!connection)
        return std::unexpected(connection.error());

    // The reply is kept outside the try, so that failing to reach the service and failing to
    // decode its answer give different messages.
    std::optional<sdbus::MethodReply> reply;
    try {
        auto proxy = sdbus::createProxy(**connection, sources_bus_name, source_manager_path);
        auto call = proxy->createMethodCall(object_manager_interface, "GetManagedObjects");
        reply = proxy->callMethod(call, timeout);
    } catch (const sdbus::Error&) {
        return std::unexpected(std::string(eds_text::no_calendar_service));
    }

    ManagedObjects objects;
    try {
        *reply >> objects;
    } catch (const sdbus::Error& error) {
        return std::unexpected(format_text(eds_text::unreadable_list, client_text(error)));
    }

    std::vector<DesktopCalendar> calendars;
    // The object paths are not used; only each object's interfaces decide whether it is a
    // calendar.
    for (const auto& [path, interfaces] : objects) {
        if (auto calendar = calendar_of_source(interfaces))
            calendars.push_back(std::move(*calendar));
    }
    sort_calendars_by_name(calendars);
    return calendars;
}

std::expected<DesktopEvents, std::string> desktop_events(
    std::int64_t start, std::int64_t end, const std::vector<std::string>& selected, std::chrono::milliseconds timeout)
{
    // This connection serves the factory and every calendar; list_desktop_calendars opens one of
    // its own for the listing.
    auto connection = session_bus();
    if (!connection)
        return std::unexpected(connection.error());
    auto calendars = list_desktop_calendars(timeout);
    if (!calendars)
        return std::unexpected(calendars.error());
    if (calendars->empty())
        return std::unexpected(std::string(eds_text::no_calendars));

    std::vector<DesktopCalendar> taken;
    // An empty selection takes every calendar. Selected uids that match no listed calendar are
    // ignored, and the calendars kept stay in name order.
    for (const DesktopCalendar& calendar : *calendars) {
        if (selected.empty() || std::find(selected.begin(), selected.end(), calendar.uid) != selected.end())
            taken.push_back(calendar);
    }
    if (taken.empty())
        return std::unexpected(std::string(eds_text::none_switched_on));

    std::unique_ptr<sdbus::IProxy> factory;
    try {
        factory = sdbus::createProxy(**connection, calendar_factory_bus_name, calendar_factory_path);
    } catch (const sdbus::Error& error) {
        return std::unexpected(format_text(eds_text::none_would_open, client_text(error)));
    }

    DesktopEvents events;
    std::vector<std::string> errors;
    bool any_opened = false;
    // A calendar that fails is noted and skipped, so it does not stop the rest. The noted errors
    // are reported only when no calendar opened at all, joined with "; " into one message.
    for (const DesktopCalendar& calendar : taken) {
        auto meetings = read_calendar(**connection, *factory, calendar, start, end, timeout);
        if (!meetings) {
            errors.push_back(format_text(eds_text::calendar_failed, calendar.name, meetings.error()));
            continue;
        }
        any_opened = true;
        events.meetings.insert(
            events.meetings.end(), std::make_move_iterator(meetings->begin()), std::make_move_iterator(meetings->end()));
        events.calendars.push_back(calendar.name);
    }
    if (!any_opened) {
        std::string joined;
        for (const std::string& error : errors) {
            if (!joined.empty())
                joined += "; ";
            joined += error;
        }
        return std::unexpected(format_text(eds_text::none_would_open, joined));
    }
    return events;
}

std::optional<std::string> keyfile_value(std::string_view text, std::string_view group, std::string_view key)
{
    // Gives the first value of key in any group with that name, trimmed. The key must be followed
    // directly by '=', so a line such as "Enabled = true" gives nothing, and a missing key gives
    // no value.
    std::optional<std::string> value;
    bool in_group = false;
    for_each_line(text, [&](std::string_view raw) {
        std::string_view line = trim_white_space(raw);
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            // A header decides whether the lines after it belong to the group, so a later header
            // of the same name opens it again.
            in_group = line.substr(1, line.size() - 2) == group;
            return true;
        }
        if (in_group && line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
            value = std::string(trim_white_space(line.substr(key.size() + 1)));
            return false;
        }
        return true;
    });
    return value;
}

// Formats whole Unix seconds as a compact UTC time, YYYYMMDDTHHMMSSZ; outside years 0 to 9999 it
// gives the empty text.
std::string eds_time(std::int64_t seconds)
{
    // 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z.
    constexpr std::int64_t first = -62167219200;
    constexpr std::int64_t past_last = 253402300800;
    if (seconds < first || seconds >= past_last)
        return {};
    std::int64_t days = seconds / 86400;
    std::int64_t second_of_day = seconds % 86400;
    // Division truncates toward zero, so a negative remainder moves the time to the day before: -1
    // gives day -1 and second 86399, which prints as 235959.
    if (second_of_day < 0) {
        --days;
        second_of_day += 86400;
    }
    const std::chrono::year_month_day date = civil_from_days(days);
    std::string year = format_text("{}", static_cast<int>(date.year()));
    // Years run from 0 to 9999 here, so the year has at most four digits and is padded to four:
    // year 5 becomes 0005.
    year.insert(0, 4 - year.size(), '0');
    return format_text("{}{}{}T{}{}{}Z", year, two_digits(static_cast<unsigned>(date.month())),
        two_digits(static_cast<unsigned>(date.day())), two_digits(second_of_day / 3600),
        two_digits(second_of_day / 60 % 60), two_digits(second_of_day % 60));
}

std::string calendar_query_text(std::int64_t start, std::int64_t end)
{
    // A bound out of range gives an empty time inside the quotes.
    return format_text("(occur-in-time-range? (make-time \"{}\") (make-time \"{}\"))", eds_time(start), eds_time(end));
}

void sort_calendars_by_name(std::vector<DesktopCalendar>& calendars)
{
    // The sort key is the display name, which is the uid when the source had no DisplayName.
    sort_by_name_order(calendars, [](const DesktopCalendar& calendar) -> const std::string& { return calendar.name; });
}
