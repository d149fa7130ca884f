#pragma once

// The recorder: once a second it samples the idle time and the window in front, decides from the
// privacy settings what may be kept of it, and extends the open chunk or starts a new one. One
// recorder runs per data folder, guarded by recording.lock.
//
// A pass is testable without an X server or a clock: give recorder_pass made-up probes.
//
//     RecorderProbes probes;
//     probes.now = [&] { return t; };
//     probes.focused_window = [&] { return window; };
//     probes.sleep = [] { };
//     RecorderState state = start_recording(store);
//     recorder_pass(store, state, pings, probes);

#include "capture/probes.h"
#include "capture/recorder_ping.h"
#include "db/records.h"
#include "db/store.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class Store;

// `quillmark --background` goes on as this program when it lies beside quillmark.
inline constexpr std::string_view recorder_program_name = "quillmark-recorder";

struct RecorderSettings {
    std::int64_t idle_threshold_seconds { 300 };
    bool strict { false };
    bool paused { false };
};

RecorderSettings read_recorder_settings(Store& store);

// What one pass observed and would store. Idle and untracked samples have all three texts empty.
struct ActivitySample {
    std::string exe_path;
    std::string app;
    std::string title;
    std::string kind;
};

// The chunk being extended, with the end the recorder last wrote to it.
struct OpenChunk {
    std::string exe_path;
    std::string title;
    std::string kind;
    std::int64_t id { 0 };
    std::int64_t end { 0 };

    // Same program, title and kind; the app name is not compared.
    bool matches(const ActivitySample& sample) const;
};

// The sample for a window in front, given its program's privacy rule (as app_level answers).
ActivitySample sample_for_window(const FocusedWindow& window, std::optional<PrivacyLevel> level, bool strict);

// Current Unix time in whole seconds; 0 before 1970.
std::int64_t now_seconds();

// What the recorder asks the world; the real probes, clock and one-second sleep by default.
struct RecorderProbes {
    std::function<std::uint64_t()> idle_seconds = ::idle_seconds;
    std::function<std::optional<FocusedWindow>()> focused_window = ::focused_window;
    std::function<std::int64_t()> now = now_seconds;
    std::function<void()> sleep; // empty: one second

    void sleep_one_second() const;
};

struct RecorderState {
    RecorderSettings settings;
    std::optional<OpenChunk> open;
    int pass_counter { 0 }; // 0, 1, 2, 0, ...: settings are read when it is 0
    std::optional<std::int64_t> previous_now; // to notice a suspend or a clock set back
    std::optional<std::int64_t> last_sample; // time of the last pass that took a sample
};

// The state the loop starts from: settings read, no open chunk.
RecorderState start_recording(Store& store);
// One pass: settings when due, probes, at most one write, then the one-second sleep.
void recorder_pass(Store& store, RecorderState& state, RecorderPingReceiver& pings, const RecorderProbes& probes);

// Why recording.lock was not taken.
struct LockRefusal {
    bool held { false }; // another live recorder holds it
    std::string reason; // otherwise what is wrong with the file, as in "recording.lock in the data folder is a folder"
};

// recording.lock held for the recorder's life: an exclusive flock on the file, which also names the
// process. A file whose flock is free is stale, whatever it names.
class RecordingLock {
public:
    // Refused when another live recorder holds it, or with the reason the file cannot serve as the lock.
    static std::expected<RecordingLock, LockRefusal> acquire(const std::filesystem::path& path);
    RecordingLock(RecordingLock&& other) noexcept;
    RecordingLock& operator=(RecordingLock&&) = delete;
    ~RecordingLock();

    // Removes the file and lets go of the lock.
    void release();
    const std::filesystem::path& path() const { return m_path; }

private:
    RecordingLock(std::filesystem::path path, int fd) : m_path(std::move(path)), m_fd(fd) { }
    std::filesystem::path m_path;
    int m_fd { -1 };
};

// recording.lock in the data folder.
std::filesystem::path recording_lock_path(const std::filesystem::path& folder);

// Whether a recorder holds the lock, looked at without taking it: true or false, or the reason a recorder
// could not take it. Nothing is created.
std::expected<bool, std::string> recording_lock_held(const std::filesystem::path& path);

// Why recorder_loop returned: it returns only when it cannot start.
struct RecorderStartFailure {
    enum class Kind {
        LockHeld, // another recorder records for this data folder
        LockUnusable,
        StoreNotOpened,
    };
    Kind kind { Kind::LockHeld };
    std::string reason; // empty for LockHeld
};

// Runs the recorder for the data folder; returns only when it cannot start, and says why.
RecorderStartFailure recorder_loop(RecorderPingReceiver pings, const RecorderProbes& probes = {});

// The recorder without a window: holds a ping sender that never sends and runs recorder_loop on the
// calling thread. Gives the process's exit status: 0 when another recorder already records, else 1 with the
// reason on standard error.
int record_without_window();

// The recorder thread's body beside the window: the window keeps the ping sender and learns through it why
// the recorder cannot start. While it cannot, it tries again every 5 seconds until it records or the sender is
// dropped.
//     std::thread(capture_thread_main, std::move(receiver)).detach();
void capture_thread_main(RecorderPingReceiver pings);
