#pragma once

#include "db/data_folder.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// Shared pieces of the tests: a temporary HOME, child processes, polling with a deadline, and the
// X server and session bus that GUI and bus tests start for themselves.

// Points HOME (and the XDG folders) at a fresh temporary folder for its lifetime; restores them after.
class ScopedHome {
public:
    ScopedHome();
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path data_folder() const { return m_path / ".local/share/Quillmark"; }

private:
    std::filesystem::path m_path;
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Leaves the process too little address space for another thread's stack, so that starting a thread throws
// std::system_error, as on a system out of threads or memory. For the child of a death test only: it cannot be undone.
void refuse_new_threads();

// Sets or unsets one environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

// Sets the process time zone (TZ) for its lifetime.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone)
    {
        m_env.emplace("TZ", zone);
        tzset();
    }
    ~ScopedTimeZone()
    {
        m_env.reset();
        tzset();
    }

private:
    std::optional<ScopedEnv> m_env;
};

// A zone a whole number of hours from UTC in which the local clock now reads between 11:30 and 12:30. A test
// that reads "today" more than once, or places entries early today and then compares them with now, holds
// at any time of day under it.
std::string zone_at_noon_now();

// A child process started from an argument vector; killed and reaped when dropped.
class Subprocess {
public:
    // extra_env entries ("NAME=value") are added to or replace the current environment.
    static std::optional<Subprocess> start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
        const std::filesystem::path& output_file = {});
    Subprocess(Subprocess&& other) noexcept;
    Subprocess& operator=(Subprocess&& other) noexcept;
    ~Subprocess();

    pid_t pid() const { return m_pid; }
    bool running();
    // Waits for the exit up to the time-out; the exit status, or nothing when it still runs.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    void terminate(); // SIGTERM, then SIGKILL after a grace period; reaps

private:
    explicit Subprocess(pid_t pid) : m_pid(pid) { }
    pid_t m_pid { -1 };
    std::optional<int> m_status;
};

// The time the calling thread has waited for a processor while ready to run, from the kernel's scheduler
// statistics; zero when they cannot be read. What a frame waited for other programs on a busy machine is not the
// window being held.
std::chrono::nanoseconds time_waiting_for_a_processor();

// Calls the check until it is true or the deadline passes; true when it became true.
bool poll_until(std::chrono::milliseconds timeout, const std::function<bool()>& check,
    std::chrono::milliseconds interval = std::chrono::milliseconds(20));

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
std::filesystem::path make_temp_dir(const std::string& prefix);

// Runs a command to its end and returns its standard output (and the exit status).
struct CommandOutput {
    int status { -1 };
    std::string out;
    std::string err;
};
CommandOutput run_and_capture(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
    std::chrono::milliseconds timeout = std::chrono::seconds(60));

// An Xvfb server on a free display, optionally with openbox as window manager. Sets DISPLAY while it lives.
class ScopedXServer {
public:
    enum class WindowManager { None, Openbox };
    // extra_args go to Xvfb (for example "-extension", "MIT-SCREEN-SAVER").
    explicit ScopedXServer(WindowManager wm = WindowManager::None, std::vector<std::string> extra_args = {});
    ~ScopedXServer();
    bool ok() const { return m_ok; }
    const std::string& display() const { return m_display; }
    pid_t server_pid() const { return m_server_pid; }

private:
    bool m_ok { false };
    std::string m_display;
    pid_t m_server_pid { -1 };
    std::optional<Subprocess> m_wm;
    std::optional<ScopedEnv> m_env;
    std::filesystem::path m_dir;
};

// The active window of the X server that DISPLAY names, as _NET_ACTIVE_WINDOW says.
std::optional<std::uint32_t> active_window();

// A bare test window (tests/recorder/test_window.cpp) that openbox has made the active one.
struct ActiveTestWindow {
    std::optional<Subprocess> process;
    std::filesystem::path output;
    std::uint32_t id { 0 };
};
// Starts the test window with the arguments (its options) and waits until it is active; the window's
// output goes to a file in dir.
ActiveTestWindow open_active_window(const std::filesystem::path& dir, const std::vector<std::string>& arguments);
// The test window program's own path, as /proc/<pid>/exe gives it.
std::string test_window_path();

// How a private session bus starts.
struct SessionBusOptions {
    // "NAME=value" entries for the daemon's environment, which the services it activates inherit (HOME, the
    // XDG folders, GSETTINGS_BACKEND=memory), so they must be known before the bus starts.
    std::vector<std::string> environment;
    // False: no installed service is started on demand, so only the test's own stand-ins answer.
    bool activate_services { true };
};

// The services the bus starts (the desktop calendar service among them) keep every folder in the test's home.
SessionBusOptions services_at_home(const ScopedHome& home);

// A private session bus (dbus-daemon --session). Sets DBUS_SESSION_BUS_ADDRESS while it lives.
class ScopedSessionBus {
public:
    ScopedSessionBus();
    explicit ScopedSessionBus(const SessionBusOptions& options);
    ~ScopedSessionBus();
    bool ok() const { return m_ok; }
    const std::string& address() const { return m_address; }

private:
    bool m_ok { false };
    std::string m_address;
    std::optional<Subprocess> m_daemon;
    std::optional<ScopedEnv> m_env;
    std::filesystem::path m_dir;
};

// Waits until a name is owned on the session bus that DBUS_SESSION_BUS_ADDRESS names.
bool wait_for_bus_name(const std::string& name, std::chrono::milliseconds timeout);

// True when the address lies in a mapping of this process that /proc/self/smaps marks "dd": left out of
// core dumps.
bool left_out_of_core_dumps(const void* address);

// Where tests leave files for people to look at (screenshots).
std::filesystem::path artifact_path(const std::string& name);
