#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

// The empty message by which the window tells the recorder that its settings changed. The same channel
// carries one thing back: why the recorder beside the window cannot start, for the window to show.
struct RecorderPing { };

namespace recorder_ping_detail {
struct Shared {
    std::mutex mutex;
    std::condition_variable arrived;
    int pending { 0 };
    bool sender_gone { false };
    std::string start_failure;
};
}

class RecorderPingSender {
public:
    RecorderPingSender() = default;
    explicit RecorderPingSender(std::shared_ptr<recorder_ping_detail::Shared> shared) : m_shared(std::move(shared)) { }
    RecorderPingSender(RecorderPingSender&&) = default;
    RecorderPingSender& operator=(RecorderPingSender&&) = default;
    ~RecorderPingSender()
    {
        if (!m_shared)
            return;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->sender_gone = true;
        }
        m_shared->arrived.notify_all();
    }

    void send(RecorderPing = {})
    {
        if (!m_shared)
            return;
        {
            std::lock_guard lock(m_shared->mutex);
            ++m_shared->pending;
        }
        m_shared->arrived.notify_all();
    }

    // Why the recorder cannot start, as it last told; empty while it records or another recorder does.
    std::string start_failure() const
    {
        if (!m_shared)
            return {};
        std::lock_guard lock(m_shared->mutex);
        return m_shared->start_failure;
    }

private:
    std::shared_ptr<recorder_ping_detail::Shared> m_shared;
};

class RecorderPingReceiver {
public:
    RecorderPingReceiver() = default;
    explicit RecorderPingReceiver(std::shared_ptr<recorder_ping_detail::Shared> shared) : m_shared(std::move(shared)) { }

    // Takes every ping sent so far without blocking; true when there was at least one.
    bool take_all()
    {
        if (!m_shared)
            return false;
        std::lock_guard lock(m_shared->mutex);
        return std::exchange(m_shared->pending, 0) > 0;
    }

    // Takes at most one ping without blocking; true when there was one.
    bool take_one()
    {
        if (!m_shared)
            return false;
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->pending == 0)
            return false;
        --m_shared->pending;
        return true;
    }

    // The recorder tells why it cannot start; the empty text once it records or another recorder does.
    void tell_start_failure(std::string reason)
    {
        if (!m_shared)
            return;
        std::lock_guard lock(m_shared->mutex);
        m_shared->start_failure = std::move(reason);
    }

    // Waits until the sender is dropped, at most the given time; true when it was dropped. A receiver
    // that never had a sender waits the whole time.
    bool wait_for_sender_gone(std::chrono::milliseconds timeout)
    {
        if (!m_shared) {
            std::this_thread::sleep_for(timeout);
            return false;
        }
        std::unique_lock lock(m_shared->mutex);
        return m_shared->arrived.wait_for(lock, timeout, [&] { return m_shared->sender_gone; });
    }

private:
    std::shared_ptr<recorder_ping_detail::Shared> m_shared;
};

inline std::pair<RecorderPingSender, RecorderPingReceiver> make_recorder_ping()
{
    auto shared = std::make_shared<recorder_ping_detail::Shared>();
    return { RecorderPingSender(shared), RecorderPingReceiver(shared) };
}
