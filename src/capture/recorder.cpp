#include "capture/recorder.h"

#include "db/chunk_writes.h"
#include "db/data_folder.h"
#include "db/privacy.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// Longer than this between two passes means the machine slept or the clock jumped.
constexpr std::int64_t largest_pass_gap = 60;
// Longer than this with nothing identifiable in front is not credited to the last window seen.
constexpr std::int64_t longest_unseen_stretch = 60;
// How often a window whose recorder found the lock held tries again.
constexpr std::chrono::seconds lock_retry_interval { 5 };

ActivitySample idle_sample()
{
    return { "", "", "", std::string(chunk_kind::idle) };
}

bool write_all(int fd, std::string_view text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::pwrite(fd, text.data() + written, text.size() - written, static_cast<off_t>(written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += static_cast<std::size_t>(n);
    }
    return true;
}

// Extends the open chunk when the sample continues it, else starts a new one.
void write_sample(Store& store, RecorderState& state, const ActivitySample& sample, std::int64_t now)
{
    if (state.open && state.open->matches(sample)) {
        // The window may have deleted, split or erased the chunk meanwhile; then a new one starts.
        if (extend_chunk_from(store, state.open->id, state.open->end, now)) {
            state.open->end = now;
            return;
        }
    }
    state.open.reset();
    if (auto id = insert_captured_chunk(store, now - 1, now, sample.exe_path, sample.app, sample.title, sample.kind))
        state.open = OpenChunk { sample.exe_path, sample.title, sample.kind, *id, now };
}

}

RecorderSettings read_recorder_settings(Store& store)
{
    ReadSnapshot snapshot(store);
    RecorderSettings settings;
    settings.idle_secs = store.idle_threshold_secs();
    settings.strict = store.strict_mode();
    settings.paused = store.is_paused();
    return settings;
}

bool OpenChunk::matches(const ActivitySample& sample) const
{
    return exe_path == sample.exe_path && title == sample.title && kind == sample.kind;
}

ActivitySample sample_for_window(const FocusedWindow& window, std::uint8_t level, bool strict)
{
    if (level == static_cast<std::uint8_t>(PrivacyLevel::Never) || (level == no_privacy_rule && strict))
        return { "", "", "", std::string(chunk_kind::untracked) };
    if (level == static_cast<std::uint8_t>(PrivacyLevel::AppOnly))
        return { window.exe_path, window.app, "", std::string(chunk_kind::activity) };
    return { window.exe_path, window.app, window.title, std::string(chunk_kind::activity) };
}

std::int64_t now_secs()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    return seconds > 0 ? seconds : 0;
}

void RecorderProbes::sleep_one_second() const
{
    if (sleep)
        sleep();
    else
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

RecorderState start_recording(Store& store)
{
    RecorderState state;
    state.settings = read_recorder_settings(store);
    return state;
}

void recorder_pass(Store& store, RecorderState& state, RecorderPingReceiver& pings, const RecorderProbes& probes)
{
    bool pinged = pings.take_one();
    if (pinged || state.pass_counter == 0) {
        bool was_paused = state.settings.paused;
        state.settings = read_recorder_settings(store);
        if (state.settings.paused && !was_paused)
            state.open.reset();
        state.pass_counter = 0;
    }
    state.pass_counter = (state.pass_counter + 1) % 3;

    if (state.settings.paused) {
        probes.sleep_one_second();
        return;
    }

    std::int64_t now = probes.now();
    std::uint64_t idle = probes.idle_seconds();
    // Time that passed asleep or a clock set back is not the user's activity, and no chunk may end
    // before it starts.
    if (state.previous_now && (now - *state.previous_now > largest_pass_gap || now < *state.previous_now))
        state.open.reset();
    state.previous_now = now;

    auto idle_signed = static_cast<std::int64_t>(std::min<std::uint64_t>(idle, std::numeric_limits<std::int64_t>::max()));
    std::optional<FocusedWindow> window;
    if (idle_signed < state.settings.idle_secs) {
        window = probes.focused_window();
        if (!window) {
            if (state.last_sample && now - *state.last_sample > longest_unseen_stretch)
                state.open.reset();
            probes.sleep_one_second();
            return;
        }
    }

    {
        // The privacy rule's read and the write in one transaction: each one takes the file's locks again.
        // Without it (the file stayed busy), each statement waits for the file on its own.
        auto pass = Transaction::begin(store);
        ActivitySample sample
            = window ? sample_for_window(*window, app_level(store, window->exe_path), state.settings.strict) : idle_sample();
        state.last_sample = now;
        write_sample(store, state, sample, now);
        if (pass && !pass->commit())
            state.open.reset();
    }
    probes.sleep_one_second();
}

std::optional<RecordingLock> RecordingLock::acquire(const std::filesystem::path& path)
{
    // A recorder that let go of the lock removes the file; one that opened the old file just before
    // then must not count it as held, so the lock must still be on the file at the path.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return std::nullopt;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return std::nullopt;
        }
        struct stat held { };
        struct stat named { };
        if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev
            || held.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        std::string pid = std::to_string(::getpid());
        if (::ftruncate(fd, 0) != 0 || !write_all(fd, pid)) {
            ::close(fd);
            return std::nullopt;
        }
        return RecordingLock(path, fd);
    }
    return std::nullopt;
}

RecordingLock::RecordingLock(RecordingLock&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1))
{
}

RecordingLock::~RecordingLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void RecordingLock::release()
{
    if (m_fd < 0)
        return;
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
    ::close(m_fd);
    m_fd = -1;
}

RecorderStartFailure recorder_loop(RecorderPingReceiver pings, const RecorderProbes& probes)
{
    std::filesystem::path folder = data_folder();
    auto lock = RecordingLock::acquire(folder / "recording.lock");
    if (!lock)
        return RecorderStartFailure::LockNotTaken;
    auto store = Store::open_in(folder);
    if (!store) {
        lock->release();
        return RecorderStartFailure::StoreNotOpened;
    }
    RecorderState state = start_recording(*store);
    for (;;)
        recorder_pass(*store, state, pings, probes);
}

void record_without_window()
{
    // Nothing is ever sent: without a window no setting changes but through the database.
    auto [sender, receiver] = make_recorder_ping();
    recorder_loop(std::move(receiver));
}

void capture_thread_main(RecorderPingReceiver pings)
{
    // Another recorder may end while the window stays open (or an update starts this program before
    // the old one has exited): keep trying, so the window never says it records while nothing does.
    while (recorder_loop(pings) == RecorderStartFailure::LockNotTaken) {
        if (pings.wait_for_sender_gone(lock_retry_interval))
            return;
    }
}
