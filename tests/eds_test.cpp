/*
 * Tests the desktop calendar code. Pure helpers come first: keyfile_value, eds_time, name sorting
 * and building a refresh request. Then list_desktop_calendars, calendar_choices and desktop_events
 * are run against StandInCalendarService or RawRegistry on a private session bus from
 * ScopedSessionBus, waiting for each service's bus name before calling it. Last,
 * calendar_refresh_job stores meetings through a Store and reports through a one-shot sender and
 * receiver from make_one_shot. Errors come back as user-facing text in each result's error(),
 * which the tests match exactly or by prefix.
 */
#include "base/text.h"
#include "db/meetings.h"
#include "db/records.h"
#include "db/store.h"
#include "eds/calendar_refresh.h"
#include "eds/eds.h"
#include "state/calendar_refresh_job.h"
#include "support/calendar_support.h"
#include "support/store_support.h"
#include "support/support.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <future>
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <mutex>
#include <sdbus-c++/sdbus-c++.h>
#include <thread>
#include <variant>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// These are the bus names the services own. Tests wait for them with wait_for_bus_name before
// calling.
constexpr const char* sources_name = stand_in_names::sources;
constexpr const char* factory_name = stand_in_names::factory;

// The source is enabled and its Calendar group names the local backend, so it passes the listing
// filter. extra is appended inside the Calendar group.
std::string calendar_source(const std::string& name, const std::string& extra = "")
{
    return format_text(
        "[Data Source]\nDisplayName={}\nEnabled=true\nParent=local-stub\n\n[Calendar]\nBackendName=local\n{}", name, extra);
}

// Builds one VEVENT with CRLF line ends and UTC times from eds_time. Several can be joined into
// one object string, as the good calendar does.
std::string event_text(const std::string& uid, const std::string& summary, std::int64_t start, std::int64_t end)
{
    return format_text("BEGIN:VEVENT\r\nUID:{}\r\nDTSTART:{}\r\nDTEND:{}\r\nSUMMARY:{}\r\nEND:VEVENT\r\n", uid, eds_time(start),
        eds_time(end), summary);
}

std::int64_t now_seconds()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

}

// ---- Pure pieces ----

TEST(KeyfileValue, ReadsTheFirstExactKeyOfTheWantedGroup)
{
    // The text mixes CRLF and LF, a header with blanks around it, a spaced key, a localized key
    // and a later plain key. "Work" is the only exact DisplayName key, and its padded value comes
    // back trimmed. The lower-case [data source] header opens no group.
    const std::string text = "  [Data Source]  \r\nDisplayName = Spaced\r\nDisplayName[de]=Lokal\r\nDisplayName=  Work  \r\n"
                             "Enabled=\n[Calendar]\nBackendName=local\nDisplayName=Other\n[data source]\nColor=red\n";
    const struct {
        const char* group;
        const char* key;
        std::optional<std::string> value;
        const char* why;
    } cases[] = {
        { "Data Source", "DisplayName", "Work", "blanked header opens the group; spaced and localized keys do not match" },
        { "Data Source", "Enabled", "", "an empty value is a value" },
        { "Calendar", "BackendName", "local", "second group" },
        { "Calendar", "Display", std::nullopt, "a key must be followed by =" },
        { "Data Source", "Color", std::nullopt, "group names are case-sensitive" },
        { "Missing", "DisplayName", std::nullopt, "no such group" },
        { " Data Source", "DisplayName", std::nullopt, "the name between brackets is not trimmed" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(keyfile_value(text, c.group, c.key), c.value);
    }
}

TEST(EdsTime, FormatsUtcWithFourDigitYears)
{
    // The last two checks show that text is given only for years 0000 to 9999: one second outside
    // either end gives an empty string. calendar_query_text puts two such times into an
    // occur-in-time-range query.
    EXPECT_EQ(eds_time(0), "19700101T000000Z");
    EXPECT_EQ(eds_time(1796473445), "20261205T122405Z");
    EXPECT_EQ(eds_time(-1), "19691231T235959Z");
    EXPECT_EQ(eds_time(-62167219200), "00000101T000000Z");
    EXPECT_EQ(eds_time(253402300799), "99991231T235959Z");
    EXPECT_EQ(eds_time(253402300800), "");
    EXPECT_EQ(eds_time(-62167219201), "");
    EXPECT_EQ(calendar_query_text(1796428800, 1799020800),
        "(occur-in-time-range? (make-time \"20261205T000000Z\") (make-time \"20270104T000000Z\"))");
}

TEST(SortCalendarsByName, IgnoresCaseAndPutsPrefixesFirst)
{
    std::vector<DesktopCalendar> calendars { { "1", "Work 2" }, { "2", "beta" }, { "3", "Work" }, { "4", "Alpha" },
        { "5", "alpha two" }, { "6", "work" }, { "7", "Äpfel" }, { "8", "Zebra" } };
    // Work 2 comes after both Work and work, and alpha two after Alpha: a name sorts before any
    // longer name it begins.
    sort_calendars_by_name(calendars);
    std::vector<std::string> names;
    for (const auto& calendar : calendars)
        names.push_back(calendar.name);
    // "äpfel" sorts after ASCII letters byte by byte; Work and work stay next to each other.
    EXPECT_EQ(names, (std::vector<std::string> { "Alpha", "alpha two", "beta", "Work", "work", "Work 2", "Zebra", "Äpfel" }));
}

TEST(CalendarChoices, CaptureModeGivesTheFixedTextWithoutTheBus)
{
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmark-bus");
    // The capture variable is set, even though it is empty, while the bus address is unusable.
    // calendar_choices still returns its fixed text, so it never reached the bus.
    ScopedEnv capture("QUILLMARK_CAPTURE_MODE", "");
    auto choices = calendar_choices();
    ASSERT_FALSE(choices);
    EXPECT_EQ(choices.error(),
        "Quillmark cannot read this computer's calendars yet. Bring in a calendar file below and it works the same way.");
}

TEST(SessionBus, NoBusGivesItsText)
{
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quillmark-bus");
    // The capture variable is unset, so none of the four calls stops early. Each one gives the
    // same no-session-bus text.
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv capture("QUILLMARK_CAPTURE_MODE", std::nullopt);
    EXPECT_EQ(session_bus().error(), "This desktop has no session bus.");
    EXPECT_EQ(list_desktop_calendars().error(), "This desktop has no session bus.");
    EXPECT_EQ(calendar_choices().error(), "This desktop has no session bus.");
    EXPECT_EQ(desktop_events(0, 1, {}).error(), "This desktop has no session bus.");
}

TEST(MakeCalendarRefreshRequest, SplitsTheChosenCalendarsAndSpansSixtyDays)
{
    const struct {
        const char* cal_sources;
        std::vector<std::string> selected;
    } cases[] = {
        { "", {} },
        { " , ,", {} },
        { "work", { "work" } },
        { " work ,team,, Personal Calendar ", { "work", "team", "Personal Calendar" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cal_sources);
        auto [sender, receiver] = make_one_shot<CalendarRefreshOutcome>();
        auto request = make_calendar_refresh_request(std::move(sender), "/data/folder", c.cal_sources, 1796601600);
        EXPECT_EQ(request.folder, "/data/folder");
        EXPECT_EQ(request.selected, c.selected);
        // 2592000 s is 30 days. With now = 1796601600 the span runs from 1794009600 to 1799193600,
        // sixty days in all.
        EXPECT_EQ(request.start, 1796601600 - 2592000);
        EXPECT_EQ(request.end, 1796601600 + 2592000);
    }
}

// ---- A stand-in calendar service of ours, for what the real one will not do ----

class StandInService : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.ok()); }
    // The capture variable is unset for every test here, so calls go to the bus.
    ScopedSessionBus bus { SessionBusOptions { {}, false } };
    ScopedEnv capture { "QUILLMARK_CAPTURE_MODE", std::nullopt };
};

// Nothing owns the sources name on this bus, and every entry point reports that there is no
// calendar service.
TEST_F(StandInService, NoRegistryMeansNoCalendarService)
{
    EXPECT_EQ(list_desktop_calendars().error(), "This desktop does not keep calendars for programs to read.");
    EXPECT_EQ(calendar_choices().error(), "This desktop does not keep calendars for programs to read.");
    EXPECT_EQ(desktop_events(0, 1, {}).error(), "This desktop does not keep calendars for programs to read.");
}

TEST_F(StandInService, ListsCalendarSourcesOnlyInNameOrder)
{
    StandInConfig config;
    // Listed are the sources whose Data Source group has Enabled=true exactly, that have a group
    // named Calendar in that case, and whose backend is not contacts. That leaves out birthdays,
    // disabled, enabled-caps, no-enabled, address-book and lower-group. no-name, whose backend is
    // caldav, is kept.
    config.sources = sources_of({
        { "work", calendar_source("Work") },
        { "work-lower", calendar_source("work") },
        { "work-2", calendar_source("Work 2") },
        { "beta", calendar_source("Beta") },
        { "alpha", calendar_source("alpha") },
        { "no-name", "[Data Source]\nEnabled=true\n[Calendar]\nBackendName=caldav\n" },
        { "spaced", "  [Data Source]  \r\nDisplayName = Spaced\r\nEnabled=true\r\n[Calendar]\r\n" },
        { "padded", "[Data Source]\nDisplayName=   Padded \t\nEnabled=true\n[Calendar]\n" },
        { "birthdays", "[Data Source]\nDisplayName=Birthdays\nEnabled=true\n[Calendar]\nBackendName=contacts\n" },
        { "disabled", "[Data Source]\nDisplayName=Disabled\nEnabled=false\n[Calendar]\nBackendName=local\n" },
        { "enabled-caps", "[Data Source]\nDisplayName=Caps\nEnabled=True\n[Calendar]\nBackendName=local\n" },
        { "no-enabled", "[Data Source]\nDisplayName=No enabled\n[Calendar]\nEnabled=true\n" },
        { "address-book", "[Data Source]\nDisplayName=Contacts\nEnabled=true\n[Address Book]\nBackendName=local\n" },
        { "lower-group", "[Data Source]\nDisplayName=Lower\nEnabled=true\n[calendar]\nBackendName=local\n" },
    });
    // Three more objects are dropped: one on another interface, one whose UID is not a string, and
    // one with no Data.
    config.sources.push_back({ .interface = "org.example.Other", .properties = source_properties("x", calendar_source("X")) });
    config.sources.push_back({ .properties = { { "UID", std::int32_t { 5 } }, { "Data", calendar_source("Five") } } });
    config.sources.push_back({ .properties = { { "UID", std::string("no-data") } } });
    StandInCalendarService service(std::move(config));
    ASSERT_TRUE(wait_for_bus_name(sources_name, std::chrono::seconds(10)));

    auto calendars = list_desktop_calendars();
    ASSERT_TRUE(calendars) << calendars.error();
    std::vector<std::string> names;
    for (const auto& calendar : *calendars)
        names.push_back(calendar.name);
    ASSERT_EQ(names, (std::vector<std::string> { "alpha", "Beta", "no-name", "Padded", "spaced", "Work", "work", "Work 2" }));
    // With no exact DisplayName key, a source is named by its UID, as no-name and spaced show. A
    // name with blanks around it, as in padded, is trimmed.
    EXPECT_EQ((*calendars)[2], (DesktopCalendar { "no-name", "no-name" }));
    EXPECT_EQ((*calendars)[4], (DesktopCalendar { "spaced", "spaced" }));
    EXPECT_EQ(calendar_choices().value(), *calendars);
}

namespace {

// A registry that answers GetManagedObjects with any reply after a delay. The bus library we use will not
// serve the standard ObjectManager interface by hand, so this one runs on GDBus.
class RawRegistry {
public:
    // g_variant_ref_sink takes ownership of a floating reply, and the destructor drops it. The
    // constructor blocks until run has set the promise, so ok() is final once construction
    // returns. started lives on the constructor's stack, and run touches it only before the
    // promise is set.
    RawRegistry(std::string reply_type, GVariant* reply, std::chrono::milliseconds delay)
        : m_reply_type(std::move(reply_type)), m_reply(g_variant_ref_sink(reply)), m_delay(delay)
    {
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        std::promise<bool> started;
        auto ready = started.get_future();
        m_thread = std::thread([this, &started] { run(started); });
        m_ok = ready.get();
    }
    // The quit is queued onto the registry's own context, so the thread running the loop is the
    // one that stops it. join then waits for run to free the node, close the connection and pop
    // the context before the loop, context and reply are freed.
    ~RawRegistry()
    {
        g_main_context_invoke(
            m_context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
        g_variant_unref(m_reply);
    }
    bool ok() const { return m_ok; }

private:
    void run(std::promise<bool>& started)
    {
        // The context is made this thread's default before the connection is created. The
        // connection is opened on the session bus address from the environment, apart from any
        // connection the code under test uses.
        g_main_context_push_thread_default(m_context);
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        // The out argument's type is whatever the caller chose. This lets a test send a reply of
        // the wrong shape, such as a plain string where a map is expected.
        const std::string xml = format_text("<node><interface name='org.freedesktop.DBus.ObjectManager'>"
                                            "<method name='GetManagedObjects'><arg type='{}' direction='out'/></method>"
                                            "</interface></node>",
            m_reply_type);
        GDBusNodeInfo* node = connection ? g_dbus_node_info_new_for_xml(xml.c_str(), nullptr) : nullptr;
        static const GDBusInterfaceVTable vtable { [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                                       GVariant*, GDBusMethodInvocation* invocation, gpointer self) {
                                                      auto* registry = static_cast<RawRegistry*>(self);
                                                      // The sleep runs on the loop thread, so the registry
                                                      // answers nothing else during the delay. The reply
                                                      // is already sunk, so the tuple takes a new
                                                      // reference to it and the same reply can be sent on
                                                      // every call.
                                                      std::this_thread::sleep_for(registry->m_delay);
                                                      g_dbus_method_invocation_return_value(
                                                          invocation, g_variant_new_tuple(&registry->m_reply, 1));
                                                  },
            nullptr, nullptr, {} };
        // ok needs three things: the XML parsed, the object registered at the SourceManager path
        // with an id above zero, and the bus name granted.
        bool ok = node
            && g_dbus_connection_register_object(connection, "/org/gnome/evolution/dataserver/SourceManager", node->interfaces[0],
                   &vtable, this, nullptr, nullptr)
                > 0;
        if (ok) {
            GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", sources_name, 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                5000, nullptr, nullptr);
            ok = owned != nullptr;
            if (owned)
                g_variant_unref(owned);
        }
        // The promise is set before the loop, whatever the outcome, so the constructor never waits
        // forever. On failure the loop is skipped and the cleanup below runs at once.
        started.set_value(ok);
        if (ok)
            g_main_loop_run(m_loop);
        if (node)
            g_dbus_node_info_unref(node);
        if (connection) {
            // Closing the connection gives up the bus name, which the test below polls for before
            // the next registry starts.
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(m_context);
    }

    std::string m_reply_type;
    GVariant* m_reply;
    std::chrono::milliseconds m_delay;
    GMainContext* m_context { nullptr };
    GMainLoop* m_loop { nullptr };
    std::thread m_thread;
    bool m_ok { false };
};

}

TEST_F(StandInService, UnreadableListsAndSlowRegistriesAreTextsInTime)
{
    {
        // The reply is a plain string where a map is expected, and both callers report that they
        // could not read the calendar list.
        RawRegistry registry("s", g_variant_new_string("not a map"), std::chrono::milliseconds(0));
        ASSERT_TRUE(registry.ok());
        EXPECT_THAT(list_desktop_calendars().error(), StartsWith("Could not read the calendar list: "));
        EXPECT_THAT(desktop_events(0, 1, {}).error(), StartsWith("Could not read the calendar list: "));
    }
    // The first registry has been destroyed. Polling until its name leaves the bus lets the second
    // registry own the name.
    ASSERT_TRUE(
        poll_until(std::chrono::seconds(10), [] { return !wait_for_bus_name(sources_name, std::chrono::milliseconds(0)); }));
    RawRegistry registry(
        "a{oa{sa{sv}}}", g_variant_new_array(G_VARIANT_TYPE("{oa{sa{sv}}}"), nullptr, 0), std::chrono::milliseconds(2500));
    ASSERT_TRUE(registry.ok());
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(calendar_choices().error(), "This desktop does not keep calendars for programs to read.");
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::milliseconds(2200)) << "the window's calls give up after about a second";
    {
        // Capture mode answers at once, even while the service hangs.
        ScopedEnv capture_mode("QUILLMARK_CAPTURE_MODE", "1");
        started = std::chrono::steady_clock::now();
        EXPECT_THAT(calendar_choices().error(), StartsWith("Quillmark cannot read"));
        // With capture mode set, the answer comes back within 100 ms while the registry is still
        // sleeping on its thread.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
    }
}

class StandInCalendars : public StandInService {
protected:
    void SetUp() override
    {
        StandInService::SetUp();
        // Event times below are offsets from this value: nine + 3600 is one hour later, and nine +
        // 90000 is 25 hours later.
        const std::int64_t nine = 1796461200; // 2026-12-05 09:00 UTC
        StandInConfig config;
        config.sources = sources_of({
            { "good", calendar_source("Good") },
            { "open-fails", calendar_source("Open fails") },
            { "bad-path", calendar_source("Bad path") },
            { "bad-name", calendar_source("Bad name") },
            { "empty-name", calendar_source("Empty name") },
            { "objects-fail", calendar_source("Objects fail") },
            { "objects-wrong", calendar_source("Objects wrong") },
            { "reply-wrong", calendar_source("Reply wrong") },
            { "unknown", calendar_source("Unknown") },
        });
        // Each source UID maps to an OpenCalendar reply of a path and a bus name. bad-name and
        // empty-name carry a bad bus name, and reply-wrong replies with the path alone. unknown
        // has a source but no open_calendar entry.
        config.open_calendar = {
            { "good", open_reply("/stand/in/good", factory_name) },
            { "open-fails", open_reply("/stand/in/open_fails", factory_name) },
            { "bad-path", open_reply("not a path", factory_name) },
            { "bad-name", open_reply("/stand/in/good", "org..gnome") },
            { "empty-name", open_reply("/stand/in/good", "") },
            { "objects-fail", open_reply("/stand/in/objects_fail", factory_name) },
            { "objects-wrong", open_reply("/stand/in/objects_wrong", factory_name) },
            { "reply-wrong", [](sdbus::MethodReply& reply) { reply << std::string("/stand/in/good"); } },
        };
        StandInCalendar good;
        good.objects = {
            event_text("one", "Planning", nine, nine + 1800),
            // One object may hold a series with its moved occurrence.
            event_text("two", "Review", nine + 3600, nine + 7200)
                + event_text("two", "Review (moved)", nine + 90000, nine + 93600),
            "not a calendar object",
        };
        config.calendars["/stand/in/good"] = good;
        config.calendars["/stand/in/open_fails"] = StandInCalendar { .open_fails = true };
        config.calendars["/stand/in/objects_fail"] = StandInCalendar { .objects_fail = true };
        config.calendars["/stand/in/objects_wrong"] = StandInCalendar { .objects_wrong_type = true };
        // The service sits in an optional so it is built here, after the base SetUp has checked
        // the bus.
        service.emplace(std::move(config));
        ASSERT_TRUE(wait_for_bus_name(factory_name, std::chrono::seconds(10)));
    }
    std::optional<StandInCalendarService> service;
};

TEST_F(StandInCalendars, ReadsWhatOpensAndDropsTheOthersErrors)
{
    const std::int64_t nine = 1796461200;
    // open-fails fails and gone names no source, but the result still succeeds because Good
    // opened. The errors of the others are dropped. Object two's series becomes two meetings that
    // share one UID.
    auto events = desktop_events(1796428800, 1799020800, { "open-fails", "good", "gone" });
    ASSERT_TRUE(events) << events.error();
    EXPECT_EQ(events->calendars, (std::vector<std::string> { "Good" }));
    EXPECT_EQ(events->meetings,
        (std::vector<IcsMeeting> { { "Planning", "one", nine, nine + 1800 }, { "Review", "two", nine + 3600, nine + 7200 },
            { "Review (moved)", "two", nine + 90000, nine + 93600 } }));
    // One query is sent, with the range written by calendar_query_text.
    EXPECT_EQ(service->queries(),
        (std::vector<std::string> {
            "(occur-in-time-range? (make-time \"20261205T000000Z\") (make-time \"20270104T000000Z\"))" }));
    EXPECT_EQ(service->closed(), (std::vector<std::string> { "/stand/in/good" })) << "a failed Open closes nothing";

    // An empty selection reads every listed calendar, here with a 500 ms timeout, and again only
    // Good opens.
    auto all = desktop_events(1796428800, 1799020800, {}, std::chrono::milliseconds(500));
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all->calendars, (std::vector<std::string> { "Good" }));
}

TEST_F(StandInCalendars, EachBrokenPeerGetsItsOwnText)
{
    const struct {
        const char* uid;
        const char* text;
    } cases[] = {
        { "open-fails",
            "Open fails: could not open the calendar: [org.gnome.evolution.dataserver.Error.BackendOffline] Backend is offline" },
        { "bad-path",
            "Bad path: the desktop gave a path we cannot use: [org.freedesktop.DBus.Error.InvalidArgs] Invalid object path 'not "
            "a path' provided" },
        { "bad-name",
            "Bad name: could not open the calendar: [org.freedesktop.DBus.Error.InvalidArgs] Invalid service name 'org..gnome' "
            "provided" },
        { "empty-name", "Empty name: could not open the calendar: " },
        { "objects-fail",
            "Objects fail: could not read the meetings: [org.gnome.evolution.dataserver.Error.InvalidQuery] Invalid query" },
        { "objects-wrong", "Objects wrong: could not read the meetings: " },
        { "reply-wrong", "Reply wrong: could not open the calendar: " },
        { "unknown",
            "Unknown: could not open the calendar: [org.gnome.evolution.dataserver.Error.NotFound] No such source unknown" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uid);
        auto events = desktop_events(0, 1, { c.uid });
        ASSERT_FALSE(events);
        // When nothing opens, the error starts with No calendar would open. and then names the
        // calendar with its reason.
        EXPECT_THAT(events.error(), StartsWith(std::string("No calendar would open. ") + c.text));
    }
    // Close follows GetObjectList whatever its outcome.
    EXPECT_EQ(service->closed(), (std::vector<std::string> { "/stand/in/objects_fail", "/stand/in/objects_wrong" }));

    auto both = desktop_events(0, 1, { "open-fails", "bad-path" });
    ASSERT_FALSE(both);
    // With two failures, Bad path is reported first even though open-fails was asked for first,
    // and the two entries are joined by "; ".
    EXPECT_THAT(both.error(), StartsWith("No calendar would open. Bad path: the desktop gave a path we cannot use: "));
    EXPECT_THAT(both.error(), HasSubstr("; Open fails: could not open the calendar: "));

    // Selections that match no source, including GOOD, which differs from good only in case, give
    // the switched-off text instead of an open failure.
    EXPECT_EQ(desktop_events(0, 1, { "gone", "GOOD" }).error(), "None of your calendars are switched on.");
}

TEST_F(StandInService, ASlowCalendarGivesUpAtTheTimeOut)
{
    StandInConfig config;
    config.sources = sources_of({ { "slow", calendar_source("Slow") } });
    config.open_calendar = { { "slow", open_reply("/stand/in/slow", factory_name) } };
    config.calendars["/stand/in/slow"] = StandInCalendar { .open_delay = std::chrono::milliseconds(1500) };
    StandInCalendarService service(std::move(config));
    ASSERT_TRUE(wait_for_bus_name(factory_name, std::chrono::seconds(10)));
    auto started = std::chrono::steady_clock::now();
    // Open takes 1.5 s but the timeout is 300 ms. The call must return with an open failure within
    // 1.2 s.
    auto events = desktop_events(0, 1, { "slow" }, std::chrono::milliseconds(300));
    auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(events);
    EXPECT_THAT(events.error(), StartsWith("No calendar would open. Slow: could not open the calendar: "));
    EXPECT_LT(waited, std::chrono::milliseconds(1200));
}

namespace {

// The job runs on a detached thread that owns the sender, and this call blocks on the receiver.
// Once one value is taken, try_take must find the channel Closed, so no second outcome was sent. A
// missing value becomes Failed, so callers always have a variant to inspect.
CalendarRefreshOutcome run_refresh(
    const fs::path& folder, std::vector<std::string> selected, std::int64_t start, std::int64_t end)
{
    auto [sender, receiver] = make_one_shot<CalendarRefreshOutcome>();
    std::thread(calendar_refresh_job, CalendarRefreshRequest { std::move(sender), folder, std::move(selected), start, end })
        .detach();
    auto taken = receiver.wait();
    EXPECT_EQ(taken.state, TakeState::Ready);
    EXPECT_EQ(receiver.try_take().state, TakeState::Closed) << "one outcome";
    return taken.value.value_or(CalendarRefreshOutcome { CalendarRefreshOutcome::Failed { "no outcome" } });
}

std::vector<std::string> summaries(Store& store)
{
    std::vector<std::string> titles;
    // Lists every stored meeting across the whole time range, in the order meetings_in_range
    // returns them.
    for (const StoredMeeting& meeting : meetings_in_range(store, 0, std::numeric_limits<std::int64_t>::max()))
        titles.push_back(meeting.summary);
    return titles;
}

}

TEST_F(StandInCalendars, RefreshJobStoresWhatItReadsOnItsOwnConnectionAndSendsOneOutcome)
{
    ScopedHome home;
    std::optional<Store> store = open_store_or_fail();
    ASSERT_TRUE(store);
    const std::int64_t now = now_seconds();
    const std::vector<std::string> stored { "Planning", "Review", "Review (moved)" };

    // Both passes use the same store. The first refresh adds 3 meetings, and the second adds 0
    // while the same three summaries remain.
    for (std::int64_t added : { 3, 0 }) {
        SCOPED_TRACE(added);
        CalendarRefreshOutcome outcome = run_refresh(home.data_folder(), {}, 1796428800, 1799020800);
        auto* read = std::get_if<CalendarRefreshOutcome::Read>(&outcome.value);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->calendars, (std::vector<std::string> { "Good" }));
        EXPECT_EQ(read->added, added) << "a second refresh finds them stored";
        EXPECT_EQ(summaries(*store), stored);
    }

    // gone matches no source, so the job fails with the switched-off text.
    CalendarRefreshOutcome none = run_refresh(home.data_folder(), { "gone" }, now - 2592000, now + 2592000);
    auto* failed = std::get_if<CalendarRefreshOutcome::Failed>(&none.value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, "None of your calendars are switched on.");

    // A data folder that cannot be opened keeps the meetings out and says why, in the store's own words.
    const fs::path not_a_folder = home.path() / "not-a-folder";
    write_file(not_a_folder, "");
    // Opening a plain file as the data folder fails. The job must send that same error text in a
    // NotStored outcome.
    auto refused = Store::open_in(not_a_folder);
    ASSERT_FALSE(refused);
    CalendarRefreshOutcome unstored = run_refresh(not_a_folder, {}, 1796428800, 1799020800);
    auto* not_stored = std::get_if<CalendarRefreshOutcome::NotStored>(&unstored.value);
    ASSERT_TRUE(not_stored);
    EXPECT_EQ(not_stored->message, refused.error());

    {
        // The window went away before the outcome: the job still ends quietly.
        auto [sender, receiver] = make_one_shot<CalendarRefreshOutcome>();
        auto gone = std::make_unique<OneShotReceiver<CalendarRefreshOutcome>>(std::move(receiver));
        // The receiver is destroyed before the thread starts, so the job sends to a closed
        // channel. Joining rather than detaching makes the test wait until the job has ended.
        gone.reset();
        std::thread job(
            calendar_refresh_job, CalendarRefreshRequest { std::move(sender), home.data_folder(), {}, now, now + 60 });
        job.join();
    }
}
