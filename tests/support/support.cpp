/*
 * Process, environment and display helpers for tests. Scoped objects change environment variables
 * and put them back when destroyed. Subprocess and run_and_capture start programs through
 * posix_spawnp with an adjusted copy of the environment. Scoped Xvfb and dbus-daemon instances
 * record DISPLAY or DBUS_SESSION_BUS_ADDRESS in m_env once ready, and both follow the same path: a
 * temp folder, a child spawned in its own process group, a poll_until loop waiting for a sign of
 * readiness, and an ok flag set only at the very end. Destructors stop children and drop m_env
 * before removing the temp folder, and smaller helpers read /proc for scheduler, mapping and
 * memory facts.
 */
#include "support/support.h"

#include "capture/probes.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pthread.h>
#include <sdbus-c++/sdbus-c++.h>
#include <spawn.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

// This is the process's own environment, which environment_with copies so that each child sees it
// plus the caller's changes.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Copies the value at once, since the pointer getenv returns may be invalidated by a later setenv
// or unsetenv; nullopt tells an unset variable apart from an empty one.
std::optional<std::string> get_env(const char* name)
{
    const char* value = std::getenv(name);
    if (!value)
        return std::nullopt;
    return std::string(value);
}

// The inverse of get_env: nullopt unsets, so a variable that was saved as unset comes back unset
// rather than empty.
void put_env(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
}

// Entries in extra replace entries of environ with the same name, matched on the text before '=';
// an extra with no '=' only removes. Example: environ {HOME=/root, PATH=/bin} with extra
// {HOME=/tmp/h, PATH} gives {HOME=/tmp/h}.
std::vector<std::string> environment_with(const std::vector<std::string>& extra)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const std::string& e : extra)
            if (e.substr(0, e.find('=')) == name)
                replaced = true;
        if (!replaced)
            result.emplace_back(text);
    }
    for (const std::string& e : extra)
        if (e.find('=') != std::string::npos)
            result.push_back(e);
    return result;
}

// The pointers point into the strings of texts, so texts must stay alive and unchanged until the
// spawn call; the trailing null ends the array as argv and envp require.
std::vector<char*> pointers_of(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}

// mkdtemp replaces the trailing XXXXXX in place and creates the folder with mode 0700; a failure
// aborts the whole test process instead of returning an empty path.
fs::path make_temp_dir(const std::string& prefix)
{
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    char* made = mkdtemp(pattern.data());
    if (!made)
        std::abort();
    return fs::path(made);
}

// All five variables are saved, including XDG_RUNTIME_DIR, which is left as it is but still
// restored, so a test that changes it is undone as well.
ScopedHome::ScopedHome()
{
    m_path = make_temp_dir("quillmark-home");
    for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR" })
        m_saved[name] = get_env(name);
    setenv("HOME", m_path.c_str(), 1);
    // With the three XDG base folders unset, programs fall back to folders under the new HOME.
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_CACHE_HOME");
}

// Variables are restored before the folder goes. The top folder gets its owner permissions back
// first, because a test may have removed them and that could keep remove_all from listing it;
// errors are ignored.
ScopedHome::~ScopedHome()
{
    for (const auto& [name, value] : m_saved)
        put_env(name, value);
    std::error_code ignored;
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(m_path, ignored);
}

// m_old is read before put_env changes the variable, so the destructor puts back the earlier
// value, or unsets the variable if it had none.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)), m_old(get_env(m_name.c_str()))
{
    put_env(m_name, value);
}

ScopedEnv::~ScopedEnv()
{
    put_env(m_name, m_old);
}

// Returns nullopt for an empty argv or when posix_spawnp fails. Stdin is /dev/null; with an
// output_file, stdout and stderr both go to that file, and otherwise they stay the test's own.
std::optional<Subprocess> Subprocess::start(
    const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, const fs::path& output_file)
{
    if (argv.empty())
        return std::nullopt;
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_with(extra_env);
    auto arg_pointers = pointers_of(args);
    auto env_pointers = pointers_of(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (!output_file.empty()) {
        // O_APPEND lets repeated starts add to one log without overwriting it, and adddup2 then
        // makes stderr share the same open file.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Own process group, so terminate() also ends what the child starts.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // A process group of 0 means the group id equals the child's pid, which is what kill(-m_pid)
    // relies on.
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, arg_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0)
        return std::nullopt;
    return Subprocess(pid);
}

// The moved-from object gets pid -1, so the terminate() in its destructor returns at once and
// leaves alone the child this object now owns.
Subprocess::Subprocess(Subprocess&& other) noexcept : m_pid(std::exchange(other.m_pid, -1)), m_status(other.m_status) { }

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept
{
    if (this != &other) {
        // The process this object held is stopped first, so assigning over a live Subprocess never
        // leaves a child without an owner.
        terminate();
        m_pid = std::exchange(other.m_pid, -1);
        m_status = other.m_status;
    }
    return *this;
}

Subprocess::~Subprocess()
{
    terminate();
}

// Reaps the child without blocking and keeps the result in m_status: the exit code, or 128 plus
// the signal number, such as 137 for SIGKILL.
bool Subprocess::running()
{
    // Once the child is reaped its pid may be reused by another process, so after that only
    // m_status answers.
    if (m_pid <= 0 || m_status)
        return false;
    int status = 0;
    pid_t done = waitpid(m_pid, &status, WNOHANG);
    if (done == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

// Polls running() every 5 ms until timeout; the result is nullopt while the child still runs, and
// its status otherwise.
std::optional<int> Subprocess::wait_for_exit(std::chrono::milliseconds timeout)
{
    poll_until(
        timeout, [&] { return !running(); }, std::chrono::milliseconds(5));
    return m_status;
}

// Sends SIGTERM to the whole group and to the child, waits up to 3 s, then sends SIGKILL to both
// and reaps the child with a blocking waitpid. A child that has already exited skips straight to
// the group sweep.
void Subprocess::terminate()
{
    if (m_pid <= 0)
        return;
    if (running()) {
        kill(-m_pid, SIGTERM);
        kill(m_pid, SIGTERM);
        if (!wait_for_exit(std::chrono::seconds(3))) {
            kill(-m_pid, SIGKILL);
            kill(m_pid, SIGKILL);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
    }
    // Children the process group left behind.
    kill(-m_pid, SIGKILL);
    // With -1, later calls, including the one in the destructor, do nothing.
    m_pid = -1;
}

// The second field of the thread's schedstat is the time it spent waiting on a run queue, in
// nanoseconds; an unreadable file gives zero.
std::chrono::nanoseconds time_waiting_for_a_processor()
{
    std::ifstream schedstat("/proc/thread-self/schedstat");
    long long running = 0, waiting = 0;
    if (!(schedstat >> running >> waiting))
        return {};
    return std::chrono::nanoseconds(waiting);
}

// The check runs once before the clock is read, so a zero timeout still gives one check; the last
// check can come up to one interval after the deadline.
bool poll_until(std::chrono::milliseconds timeout, const std::function<bool()>& check, std::chrono::milliseconds interval)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (check())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
}

// Reads the whole file as bytes. A missing or unreadable file gives an empty string rather than an
// error, which the polling callers below rely on while a log does not exist yet.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates missing parent folders first and overwrites any earlier content; errors of the write
// itself are not reported.
void write_file(const fs::path& path, std::string_view content)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// Runs the command to its end or until timeout, capturing stdout and stderr in two files of a
// fresh temp folder. A child that outlives the timeout is sent SIGKILL and reaped, and status
// becomes -1; otherwise status follows Subprocess's exit-or-128-plus-signal rule. The child stays
// in the test's process group, so only the child itself is killed.
CommandOutput run_and_capture(
    const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, std::chrono::milliseconds timeout)
{
    CommandOutput result;
    fs::path dir = make_temp_dir("quillmark-run");
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment_with(extra_env);
    auto arg_pointers = pointers_of(args);
    auto env_pointers = pointers_of(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir / "out").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "err").c_str(), O_WRONLY | O_CREAT, 0600);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed == 0) {
        int status = 0;
        bool done = poll_until(
            timeout, [&] { return waitpid(pid, &status, WNOHANG) == pid; }, std::chrono::milliseconds(5));
        if (!done) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.status = -1;
        } else {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    // The files are read after the child has ended, so they are complete; if spawning failed they
    // do not exist and both strings come back empty.
    result.out = read_file(dir / "out");
    result.err = read_file(dir / "err");
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return result;
}

// Starts Xvfb on a display number it picks itself and reports through a pipe. Every failure
// returns with m_ok still false; a server that was spawned is recorded in m_server_pid, so the
// destructor stops it either way.
ScopedXServer::ScopedXServer(WindowManager wm, std::vector<std::string> extra_args)
{
    m_dir = make_temp_dir("quillmark-x");
    // The pipe is not close-on-exec, so Xvfb inherits the write end under the same number that
    // -displayfd names.
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return;
    // Xvfb writes the display number it picked to the descriptor given by -displayfd.
    std::vector<std::string> argv { "Xvfb", "-displayfd", std::to_string(pipe_fds[1]), "-screen", "0", "1600x1000x24",
        "-nolisten", "tcp", "-noreset" };
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> env = environment_with({});
    auto arg_pointers = pointers_of(argv);
    auto env_pointers = pointers_of(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (m_dir / "xvfb.log").c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    int failed = posix_spawnp(&pid, "Xvfb", &actions, &attributes, arg_pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent closes its copy of the write end so that, if Xvfb dies before writing, read()
    // sees end of file instead of waiting out the deadline.
    close(pipe_fds[1]);
    if (failed != 0) {
        close(pipe_fds[0]);
        return;
    }
    m_server_pid = pid;
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    char c = 0;
    // Reads one byte at a time up to the newline, polling in 200 ms steps for at most 20 s; for
    // example, "99\n" gives display ":99".
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd descriptor { pipe_fds[0], POLLIN, 0 };
        if (poll(&descriptor, 1, 200) <= 0)
            continue;
        ssize_t n = read(pipe_fds[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        number += c;
    }
    close(pipe_fds[0]);
    // An empty number means Xvfb exited or wrote nothing in time.
    if (number.empty())
        return;
    m_display = ":" + number;
    m_env.emplace("DISPLAY", m_display);
    if (wm == WindowManager::Openbox) {
        // openbox gets no display option, so it finds the server through the environment it
        // inherits here.
        m_wm = Subprocess::start({ "openbox", "--sm-disable" }, {}, m_dir / "openbox.log");
        if (!m_wm)
            return;
        // openbox sets _NET_SUPPORTING_WM_CHECK on the root window once it manages the screen.
        bool managed = poll_until(
            std::chrono::seconds(20),
            [] {
                // Each probe is a separate xprop run limited to 5 s, and the loop retries every 50
                // ms for up to 20 s.
                auto probe = run_and_capture({ "xprop", "-root", "_NET_SUPPORTING_WM_CHECK" }, {}, std::chrono::seconds(5));
                return probe.status == 0 && probe.out.find("window id") != std::string::npos;
            },
            std::chrono::milliseconds(50));
        if (!managed)
            return;
    }
    m_ok = true;
}

// Stops openbox first, while its display still exists, and drops m_env. It then sends SIGTERM to
// Xvfb's process group, allows up to 5 s, and follows with SIGKILL and a blocking reap.
ScopedXServer::~ScopedXServer()
{
    m_wm.reset();
    m_env.reset();
    if (m_server_pid > 0) {
        kill(-m_server_pid, SIGTERM);
        int status = 0;
        if (!poll_until(
                std::chrono::seconds(5), [&] { return waitpid(m_server_pid, &status, WNOHANG) == m_server_pid; },
                std::chrono::milliseconds(5))) {
            kill(-m_server_pid, SIGKILL);
            waitpid(m_server_pid, &status, 0);
        }
    }
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

// Opens its own connection to the server and reads _NET_ACTIVE_WINDOW from the root window;
// nullopt when the connection or the atom cannot be had.
std::optional<std::uint32_t> active_window()
{
    constexpr std::uint32_t atom_window = 33;
    auto connection = X11Connection::open();
    if (!connection)
        return std::nullopt;
    auto atom = connection->intern_atom("_NET_ACTIVE_WINDOW");
    if (!atom)
        return std::nullopt;
    return connection->get_u32_property(connection->root(), *atom, atom_window);
}

// Each call writes to its own window-N file in dir, with N counted through the process, so two
// windows never share an output. The test window prints its id on a line, and std::stoul reads the
// leading digits, so "12345\n" gives 12345. If no line appears within 10 s, the window is returned
// without any attempt to focus it.
ActiveTestWindow open_active_window(const fs::path& dir, const std::vector<std::string>& arguments)
{
    static int count = 0;
    ActiveTestWindow window;
    window.output = dir / ("window-" + std::to_string(++count));
    std::vector<std::string> argv { QUILLMARK_TEST_WINDOW };
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    window.process = Subprocess::start(argv, {}, window.output);
    if (!window.process)
        return window;
    bool printed = poll_until(std::chrono::seconds(10), [&] {
        std::string text = read_file(window.output);
        if (text.find('\n') == std::string::npos)
            return false;
        window.id = static_cast<std::uint32_t>(std::stoul(text));
        return true;
    });
    // A window mapped while openbox is still starting is managed without focus; ask for it as a pager would.
    if (printed && !poll_until(std::chrono::seconds(1), [&] { return active_window() == window.id; })) {
        // Focus is first given 1 s to arrive by itself, and only then is xdotool asked; the result
        // of the final wait is not checked.
        run_and_capture({ "xdotool", "windowactivate", std::to_string(window.id) });
        poll_until(std::chrono::seconds(10), [&] { return active_window() == window.id; });
    }
    return window;
}

std::string test_window_path()
{
    // fs::canonical resolves symbolic links and relative parts, and throws if the path does not
    // exist.
    return fs::canonical(QUILLMARK_TEST_WINDOW).string();
}

// Points HOME and the XDG folders into the scoped home. The run folder gets exactly owner_all
// (0700), because fs::permissions replaces the bits by default, and GSETTINGS_BACKEND=memory keeps
// settings in memory.
SessionBusOptions services_at_home(const ScopedHome& home)
{
    const fs::path root = home.path();
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    return SessionBusOptions { {
        "HOME=" + root.string(),
        "XDG_CONFIG_HOME=" + (root / ".config").string(),
        "XDG_DATA_HOME=" + (root / ".local/share").string(),
        "XDG_CACHE_HOME=" + (root / ".cache").string(),
        "XDG_RUNTIME_DIR=" + (root / "run").string(),
        "GSETTINGS_BACKEND=memory",
    } };
}

ScopedSessionBus::ScopedSessionBus() : ScopedSessionBus(SessionBusOptions {}) { }

// --print-address=1 makes the daemon write its address to file descriptor 1, which start() sends
// into address_file together with stderr.
ScopedSessionBus::ScopedSessionBus(const SessionBusOptions& options)
{
    m_dir = make_temp_dir("quillmark-bus");
    fs::path address_file = m_dir / "address";
    // Without a custom file, the standard session configuration is used, including its service
    // folders.
    std::string configuration = "--session";
    if (!options.activate_services) {
        // The session configuration without its service folders.
        write_file(m_dir / "bus.conf",
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>\n"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
            // A stand-in may answer with a calendar of any size, as the session configuration allows.
            "<limit name=\"max_message_size\">1000000000</limit>"
            "<limit name=\"max_incoming_bytes\">1000000000</limit>"
            "<limit name=\"max_outgoing_bytes\">1000000000</limit></busconfig>\n");
        configuration = "--config-file=" + (m_dir / "bus.conf").string();
    }
    m_daemon = Subprocess::start({ "dbus-daemon", configuration, "--nofork", "--nopidfile",
                                     "--address=unix:path=" + (m_dir / "bus").string(), "--print-address=1" },
        options.environment, address_file);
    if (!m_daemon)
        return;
    // The address is the line that starts with "unix:"; warnings may come before it.
    auto find_address = [&] {
        std::istringstream lines(read_file(address_file));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("unix:", 0) == 0)
                return line;
        return std::string();
    };
    // Waits up to 20 s for the address, re-reading the file on each try because the daemon keeps
    // adding to it.
    if (!poll_until(std::chrono::seconds(20), [&] { return !find_address().empty(); }))
        return;
    // The file is read once more, because the poll only returns a bool.
    m_address = find_address();
    m_env.emplace("DBUS_SESSION_BUS_ADDRESS", m_address);
    m_ok = true;
}

ScopedSessionBus::~ScopedSessionBus()
{
    // m_env is dropped first, then the daemon and its group are stopped, and finally the folder
    // with the bus socket is removed.
    m_env.reset();
    m_daemon.reset();
    std::error_code ignored;
    fs::remove_all(m_dir, ignored);
}

// Each try opens a fresh session bus connection and asks the bus daemon whether the name has an
// owner; any sdbus error, such as no bus being reachable yet, counts as not yet.
bool wait_for_bus_name(const std::string& name, std::chrono::milliseconds timeout)
{
    return poll_until(timeout, [&] {
        try {
            auto connection = sdbus::createSessionBusConnection();
            auto bus = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
            bool owned = false;
            bus->callMethod("NameHasOwner")
                .onInterface("org.freedesktop.DBus")
                .withArguments(name)
                .withTimeout(std::chrono::seconds(2))
                .storeResultsTo(owned);
            return owned;
        } catch (const sdbus::Error&) {
            return false;
        }
    });
}

fs::path artifact_path(const std::string& name)
{
    // The folder is created on each call with errors ignored, so a problem only shows when the
    // file is written.
    fs::path dir = QUILLMARK_ARTIFACTS;
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    return dir / name;
}

// Walks /proc/self/smaps: a header line sets inside for the mapping that contains address, and
// that mapping's VmFlags line decides. The result is true only when those flags list dd, the flag
// for memory left out of core dumps.
bool left_out_of_core_dumps(const void* address)
{
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        // A mapping starts with "from-to perms ...", in hex; its fields follow, VmFlags last.
        const std::size_t dash = line.find('-');
        const std::size_t space = line.find(' ');
        // A header is recognised when its first non-hex character is the dash, as in
        // "7f12a000-7f12c000 rw-p ..."; field lines such as "Rss:" fail this because their first
        // character is not lowercase hex.
        if (dash != std::string::npos && space != std::string::npos && dash < space
            && line.find_first_not_of("0123456789abcdef") == dash) {
            const std::uintptr_t from = std::stoull(line.substr(0, dash), nullptr, 16);
            const std::uintptr_t to = std::stoull(line.substr(dash + 1, space - dash - 1), nullptr, 16);
            // The end address is exclusive, so an address equal to to belongs to the next mapping.
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) {
            std::istringstream flags(line.substr(8));
            std::string flag;
            while (flags >> flag)
                if (flag == "dd")
                    return true;
            // The first VmFlags line after the matching header belongs to that mapping, so the
            // answer is final either way.
            return false;
        }
    }
    return false;
}

// Gives a TZ value under which local time is now within half an hour of noon. Example: at 14:00
// UTC, now % 86400 is 50400, past_half_eleven is 9000, hours rounds down to 2, and "NOON+2" puts
// local time at 12:00.
std::string zone_at_noon_now()
{
    const std::int64_t now
        = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::int64_t past_half_eleven = ((now % 86400) + 86400) % 86400 - (11 * 3600 + 1800);
    // Division is floored for negative values too: at 03:00 UTC, past_half_eleven is -30600 and
    // its positive remainder is 1800, so hours is -9 and the result is "NOON-9", again local noon.
    const std::int64_t hours = (past_half_eleven - ((past_half_eleven % 3600) + 3600) % 3600) / 3600;
    // TZ's offset is what local time adds to give UTC.
    return (hours < 0 ? "NOON" : "NOON+") + std::to_string(hours);
}

// Caps the address space at current use plus half a thread stack, so the stack of the next thread
// cannot be mapped while small allocations still fit. The stack counts as at least 2 MiB (2 <<
// 20); with 8 MiB, the cap is the current VmSize plus 4 MiB. Any failure aborts the process.
void refuse_new_threads()
{
    std::size_t stack = 0;
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) == 0) {
        pthread_attr_getstacksize(&defaults, &stack);
        pthread_attr_destroy(&defaults);
    }
    stack = std::max<std::size_t>(stack, 2 << 20);
    std::size_t used_kb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:"))
            used_kb = std::stoull(line.substr(7));
    // Room for the small allocations the caller goes on making, but not for a stack.
    const rlim_t room = used_kb * 1024 + stack / 2;
    const rlimit limit { room, room };
    // used_kb stays 0 when no VmSize line was found, and that case aborts like a failed setrlimit.
    if (used_kb == 0 || setrlimit(RLIMIT_AS, &limit) != 0)
        std::abort();
}
