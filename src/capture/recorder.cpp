#include "capture/recorder.h"

#include "base/text.h"
#include "db/chunk_writes.h"
#include "db/data_folder.h"
#include "db/privacy.h"
#include "db/records.h"
#include "db/sql.h"
#include "db/store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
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

std::string lock_problem(std::string_view what)
{
    return format_text("recording.lock in the data folder {}", what);
}

// What keeps a recorder from opening the lock file, from the error of that open.
std::string lock_open_problem(const std::filesystem::path& path, int error)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return lock_problem("is a folder");
        if (S_ISLNK(info.st_mode))
            return lock_problem("is a link");
        if (!S_ISREG(info.st_mode))
            return lock_problem("is not a file");
        if ((error == EACCES || error == EPERM) && info.st_uid != ::geteuid())
            return lock_problem("belongs to another user");
    }
    return lock_problem(format_text("cannot be opened: {}", std::strerror(error)));
}

// A status report takes the lock shared for an instant to see whether it is held; that is no recorder, so
// a busy lock is asked again a few times before it counts as held.
bool take_exclusive_lock(int fd)
{
    for (int attempt = 0;; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK || attempt == 4)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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
    settings.idle_threshold_seconds = store.idle_threshold_seconds();
    settings.strict = store.strict_mode();
    settings.paused = store.is_paused();
    return settings;
}

bool OpenChunk::matches(const ActivitySample& sample) const
{
    return exe_path == sample.exe_path && title == sample.title && kind == sample.kind;
}

ActivitySample sample_for_window(const FocusedWindow& window, std::optional<PrivacyLevel> level, bool strict)
{
    if (level == PrivacyLevel::Never || (!level && strict))
        return { "", "", "", std::string(chunk_kind::untracked) };
    if (level == PrivacyLevel::AppOnly)
        return { window.exe_path, window.app, "", std::string(chunk_kind::activity) };
    return { window.exe_path, window.app, window.title, std::string(chunk_kind::activity) };
}

std::int64_t now_seconds()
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
    if (idle_signed < state.settings.idle_threshold_seconds) {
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

std::expected<RecordingLock, LockRefusal> RecordingLock::acquire(const std::filesystem::path& path)
{
    auto unusable = [](std::string reason) { return std::unexpected(LockRefusal { false, std::move(reason) }); };
    // A recorder that let go of the lock removes the file; one that opened the old file just before
    // then must not count it as held, so the lock must still be on the file at the path.
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0)
            return unusable(lock_open_problem(path, errno));
        struct stat held { };
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            return unusable(lock_problem("is not a file"));
        }
        if (!take_exclusive_lock(fd)) {
            int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return std::unexpected(LockRefusal { true, "" });
            return unusable(lock_problem(format_text("cannot be locked: {}", std::strerror(error))));
        }
        struct stat named { };
        if (::stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
            ::close(fd);
            continue;
        }
        std::string pid = std::to_string(::getpid());
        if (::ftruncate(fd, 0) != 0 || !write_all(fd, pid)) {
            int error = errno;
            ::close(fd);
            return unusable(lock_problem(format_text("cannot be written: {}", std::strerror(error))));
        }
        return RecordingLock(path, fd);
    }
    // Recorders that keep replacing the file: one of them holds it.
    return std::unexpected(LockRefusal { true, "" });
}

std::expected<bool, std::string> recording_lock_held(const std::filesystem::path& path)
{
    struct stat info { };
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return false;
        return std::unexpected(lock_problem(format_text("cannot be read: {}", std::strerror(errno))));
    }
    if (!S_ISREG(info.st_mode))
        return std::unexpected(lock_open_problem(path, ELOOP));
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(lock_open_problem(path, errno));
    // A shared lock for an instant: free only when no recorder holds the exclusive one. A recorder that starts
    // in that instant tries again before it gives up.
    int locked = ::flock(fd, LOCK_SH | LOCK_NB);
    int error = errno;
    ::close(fd);
    if (locked != 0) {
        if (error == EWOULDBLOCK)
            return true;
        return std::unexpected(lock_problem(format_text("cannot be locked: {}", std::strerror(error))));
    }
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
        return std::unexpected(lock_open_problem(path, errno));
    return false;
}

std::filesystem::path recording_lock_path(const std::filesystem::path& folder)
{
    return folder / "recording.lock";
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
    auto folder = data_folder();
    if (!folder)
        return { RecorderStartFailure::Kind::StoreNotOpened, folder.error() };
    auto lock = RecordingLock::acquire(recording_lock_path(*folder));
    if (!lock) {
        if (lock.error().held)
            return { RecorderStartFailure::Kind::LockHeld, "" };
        return { RecorderStartFailure::Kind::LockUnusable, lock.error().reason };
    }
    auto store = Store::open_in(*folder);
    if (!store) {
        lock->release();
        return { RecorderStartFailure::Kind::StoreNotOpened, store.error() };
    }
    pings.tell_start_failure("");
    RecorderState state = start_recording(*store);
    for (;;)
        recorder_pass(*store, state, pings, probes);
}

int record_without_window()
{
    // Nothing is ever sent: without a window no setting changes but through the database.
    auto [sender, receiver] = make_recorder_ping();
    RecorderStartFailure failure = recorder_loop(std::move(receiver));
    switch (failure.kind) {
    case RecorderStartFailure::Kind::LockHeld:
        return 0;
    case RecorderStartFailure::Kind::LockUnusable:
        std::fprintf(stderr, "Error: %s\n", failure.reason.c_str());
        return 1;
    case RecorderStartFailure::Kind::StoreNotOpened:
        std::fprintf(stderr, "open database: %s\n", failure.reason.c_str());
        return 1;
    }
    return 1;
}

void capture_thread_main(RecorderPingReceiver pings)
{
    // Another recorder may end while the window stays open (or an update starts this program before
    // the old one has exited), and a lock file or database in the way may be mended: keep trying, so the
    // window never says it records while nothing does.
    for (;;) {
        RecorderStartFailure failure = recorder_loop(pings);
        pings.tell_start_failure(failure.kind == RecorderStartFailure::Kind::LockHeld ? "" : failure.reason);
        if (pings.wait_for_sender_gone(lock_retry_interval))
            return;
    }
}
