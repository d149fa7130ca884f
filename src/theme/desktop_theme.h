#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

// The desktop's light or dark preference from the desktop portal's "color-scheme" setting
// (org.freedesktop.appearance) over the session bus.
enum class ColorPreference : std::uint8_t {
    None,
    Dark,
    Light,
};

// Asks the portal once, waiting at most one second; None when nothing answers or it states no preference.
ColorPreference read_color_preference();
// The portal's value: 1 prefers dark, 2 prefers light, anything else states nothing.
ColorPreference color_preference_from_value(std::uint32_t value);
// Dark when it reports dark or nothing.
inline bool prefers_dark(ColorPreference preference)
{
    return preference != ColorPreference::Light;
}

// Keeps the preference fresh off the frame path: a thread of its own asks the portal every few seconds; the UI
// reads the cached answer without waiting.
class DesktopThemeWatcher {
public:
    // Starts from a read already taken, so the first frames need not wait for the thread's first answer.
    explicit DesktopThemeWatcher(ColorPreference first_read);
    ~DesktopThemeWatcher();
    DesktopThemeWatcher(const DesktopThemeWatcher&) = delete;
    DesktopThemeWatcher& operator=(const DesktopThemeWatcher&) = delete;

    ColorPreference current() const { return m_current.load(); }

private:
    std::atomic<ColorPreference> m_current;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping { false };
    std::thread m_thread;
};
