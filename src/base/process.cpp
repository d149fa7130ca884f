/*
 * Starts commands with posix_spawnp, and run_command always gives them /dev/null as standard
 * input. run_command sends the chosen streams into one pipe and reads it with poll until end of
 * file or the deadline. It kills the child on time-out and then reaps it. start_command returns
 * once the child starts and leaves the reaping to a detached thread. Both build the argument array
 * with argument_pointers.
 */
#include "base/process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawnp so each child gets this process's environment.
extern char** environ;

namespace {

// The pointers borrow argv's buffers, so argv must outlive the spawn; the trailing nullptr ends
// the array.
std::vector<char*> argument_pointers(const std::vector<std::string>& argv)
{
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

int status_code(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}

std::expected<CommandResult, std::string> run_command(
    const std::vector<std::string>& argv, std::chrono::milliseconds timeout, CollectedOutput collected)
{
    if (argv.empty())
        return std::unexpected(std::string("no command"));
    int pipe_fds[2];
    // Close-on-exec keeps both ends out of the child; only the dup2 copies on descriptors 1 and 2
    // survive exec.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        return std::unexpected(std::string(std::strerror(errno)));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (collected == CollectedOutput::ErrorsOnly)
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    auto pointers = argument_pointers(argv);
    int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Dropping the parent's write end lets read return 0 once the child's copies close; kept open,
    // the loop would only end at the deadline.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        return std::unexpected(std::string(std::strerror(spawned)));
    }

    CommandResult result;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd descriptor { pipe_fds[0], POLLIN, 0 };
        int ready = poll(&descriptor, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero means poll ran out its time, and the next pass then finds the deadline reached.
        if (ready <= 0)
            continue;
        ssize_t count = read(pipe_fds[0], buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        // Keeps about 1 MiB, since one read may add up to 4095 bytes past it, but goes on reading
        // so the child never stalls on a full pipe.
        if (result.output.size() < (1u << 20))
            result.output.append(buffer, static_cast<std::size_t>(count));
    }
    close(pipe_fds[0]);
    if (result.timed_out)
        kill(pid, SIGKILL);

    int status = 0;
    // The pipe closed but the child may still be running (it could have closed its output); wait out the rest.
    for (;;) {
        // After a kill the wait blocks; otherwise it checks every 5 ms and kills the child once
        // the deadline passes.
        pid_t done = waitpid(pid, &status, result.timed_out ? 0 : WNOHANG);
        if (done == pid)
            break;
        // Returns what was read with exit_status still -1.
        if (done < 0 && errno != EINTR)
            return result;
        if (done == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timed_out = true;
                kill(pid, SIGKILL);
                continue;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    result.exit_status = result.timed_out ? -1 : status_code(status);
    return result;
}

std::expected<void, std::string> start_command(const std::vector<std::string>& argv, ChildInput input, int kept_descriptor)
{
    if (argv.empty())
        return std::unexpected(std::string("no command"));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input == ChildInput::Nothing)
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // A descriptor duplicated onto itself loses its close-on-exec flag in the child only.
    if (kept_descriptor >= 0)
        posix_spawn_file_actions_adddup2(&actions, kept_descriptor, kept_descriptor);
    pid_t pid = 0;
    auto pointers = argument_pointers(argv);
    int spawned = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::unexpected(std::string(std::strerror(spawned)));
    // Waiting on the child keeps it from lingering as a zombie after it exits.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    }).detach();
    return {};
}
