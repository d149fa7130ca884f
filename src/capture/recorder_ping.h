#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

// The empty message by which the window tells the recorder that its settings changed.
struct RecorderPing { };

namespace recorder_ping_detail {
struct Shared {
    std::mutex mutex;
    std::condition_variable arrived;
    int pending { 0 };
    bool sender_gone { false };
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

private:
    std::shared_ptr<recorder_ping_detail::Shared> m_shared;
};

inline std::pair<RecorderPingSender, RecorderPingReceiver> make_recorder_ping()
{
    auto shared = std::make_shared<recorder_ping_detail::Shared>();
    return { RecorderPingSender(shared), RecorderPingReceiver(shared) };
}
