#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

// Commands always start from an argument vector found through PATH, never through a shell string.

// Which of a command's output streams are collected; the others go nowhere.
enum class CollectedOutput {
    OutputAndErrors,
    ErrorsOnly,
};

struct CommandResult {
    int exit_status { -1 }; // the exit code, or -1 when a signal ended it or the time-out struck
    bool timed_out { false };
    std::string output; // the collected streams together
};

// Runs argv[0] with its arguments and waits up to the time-out (then kills it). The error is the
// system's description of why it could not start ("No such file or directory").
std::expected<CommandResult, std::string> run_command(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
    CollectedOutput collected = CollectedOutput::OutputAndErrors);

// What a started child reads: nothing, or the program's own standard input.
enum class ChildInput {
    Nothing,
    Inherit,
};

// Starts argv[0] and returns at once; a thread of its own reaps the child when it exits. A kept descriptor stays
// open in the child under its own number (it can be named there as /dev/fd/N).
std::expected<void, std::string> start_command(
    const std::vector<std::string>& argv, ChildInput input = ChildInput::Nothing, int kept_descriptor = -1);
