/*
 * Reads the desktop's colour-scheme from the settings portal over the session bus and keeps it
 * current on a background thread. Each read opens a fresh connection and tries ReadOne, then Read.
 * It unwraps nested variants and maps 1 and 2 to Dark and Light. The watcher's thread re-reads
 * each time its wait times out, until the destructor sets m_stopping and joins it.
 */
#include "theme/desktop_theme.h"

#include <chrono>
#include <sdbus-c++/sdbus-c++.h>

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr auto call_timeout = std::chrono::milliseconds(1000);
constexpr auto refresh_interval = std::chrono::seconds(3);

// Read wraps the value in one more variant than ReadOne does; unwrap whatever nesting arrives.
std::optional<std::uint32_t> unwrap(sdbus::Variant value)
{
    // ReadOne's number matches at depth 0 and Read's after one unwrap; deeper or non-numeric
    // values give nothing.
    for (int depth = 0; depth < 3; ++depth) {
        if (value.containsValueOfType<std::uint32_t>())
            return value.get<std::uint32_t>();
        if (!value.containsValueOfType<sdbus::Variant>())
            return std::nullopt;
        value = value.get<sdbus::Variant>();
    }
    return std::nullopt;
}

}

ColorPreference color_preference_from_value(std::uint32_t value)
{
    if (value == 1)
        return ColorPreference::Dark;
    if (value == 2)
        return ColorPreference::Light;
    return ColorPreference::None;
}

ColorPreference read_color_preference()
{
    try {
        auto connection = sdbus::createSessionBusConnection();
        auto proxy = sdbus::createProxy(*connection, portal_name, portal_path);
        sdbus::Variant value;
        try {
            // Any error other than UnknownMethod gives None without trying Read.
            proxy->callMethod("ReadOne")
                .onInterface(settings_interface)
                .withTimeout(call_timeout)
                .withArguments(std::string("org.freedesktop.appearance"), std::string("color-scheme"))
                .storeResultsTo(value);
        } catch (const sdbus::Error& error) {
            // Portals older than version 2 only have Read.
            if (error.getName() != "org.freedesktop.DBus.Error.UnknownMethod")
                return ColorPreference::None;
            proxy->callMethod("Read")
                .onInterface(settings_interface)
                .withTimeout(call_timeout)
                .withArguments(std::string("org.freedesktop.appearance"), std::string("color-scheme"))
                .storeResultsTo(value);
        }
        auto number = unwrap(value);
        return number ? color_preference_from_value(*number) : ColorPreference::None;
    } catch (const sdbus::Error&) {
        return ColorPreference::None;
    }
}

DesktopThemeWatcher::DesktopThemeWatcher(ColorPreference first_read) : m_current(first_read)
{
    m_thread = std::thread([this] {
        std::unique_lock lock(m_mutex);
        // The first read was taken by the caller; the next one comes after the interval.
        while (!m_wake.wait_for(lock, refresh_interval, [this] { return m_stopping; })) {
            // The lock is released around the bus call, so the destructor can set m_stopping
            // without waiting on it. The next wait_for then sees the flag at once.
            lock.unlock();
            // m_current is atomic, so it is written without the mutex.
            m_current = read_color_preference();
            lock.lock();
        }
    });
}

DesktopThemeWatcher::~DesktopThemeWatcher()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex, so the thread cannot miss it between checking the predicate and
        // sleeping.
        m_stopping = true;
    }
    m_wake.notify_all();
    // Destruction can wait for a read in progress, up to one timeout per portal call.
    if (m_thread.joinable())
        m_thread.join();
}
