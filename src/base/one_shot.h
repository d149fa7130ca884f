#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// A channel that carries at most one message from a background job to the UI thread.
// The receiver polls without blocking; a sender dropped without sending reads as Closed.
//
//     auto [sender, receiver] = make_one_shot<Outcome>();
//     std::thread([s = std::move(sender)]() mutable { s.send(run_job()); }).detach();
//     ...
//     if (auto taken = receiver.try_take(); taken.state == TakeState::Ready) show(*taken.value);
enum class TakeState {
    Pending,
    Ready,
    Closed,
};

template<typename T>
struct Taken {
    TakeState state { TakeState::Pending };
    std::optional<T> value;
};

namespace one_shot_detail {
template<typename T>
struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_gone { false };
    bool taken { false };
};
}

template<typename T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<one_shot_detail::Shared<T>> shared) : m_shared(std::move(shared)) { }
    OneShotSender(OneShotSender&&) = default;
    OneShotSender& operator=(OneShotSender&& other)
    {
        if (this != &other) {
            close();
            m_shared = std::move(other.m_shared);
        }
        return *this;
    }
    OneShotSender(const OneShotSender&) = delete;
    OneShotSender& operator=(const OneShotSender&) = delete;
    ~OneShotSender() { close(); }

    // Only the first send counts; the channel closes with it.
    void send(T value)
    {
        if (!m_shared)
            return;
        {
            std::lock_guard lock(m_shared->mutex);
            if (!m_shared->value && !m_shared->taken)
                m_shared->value = std::move(value);
        }
        close();
    }

private:
    void close()
    {
        if (!m_shared)
            return;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->sender_gone = true;
        }
        m_shared->ready.notify_all();
        m_shared.reset();
    }

    std::shared_ptr<one_shot_detail::Shared<T>> m_shared;
};

template<typename T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<one_shot_detail::Shared<T>> shared) : m_shared(std::move(shared)) { }

    // Never blocks. After Ready or Closed has been returned once, the receiver stays Closed.
    Taken<T> try_take()
    {
        std::lock_guard lock(m_shared->mutex);
        return take_locked();
    }

    // Blocks until the outcome arrives or the sender is gone; for tests and command-line callers.
    Taken<T> wait()
    {
        std::unique_lock lock(m_shared->mutex);
        m_shared->ready.wait(lock, [&] { return m_shared->value.has_value() || m_shared->sender_gone; });
        return take_locked();
    }

private:
    Taken<T> take_locked()
    {
        if (m_shared->value) {
            Taken<T> taken { TakeState::Ready, std::move(m_shared->value) };
            m_shared->value.reset();
            m_shared->taken = true;
            return taken;
        }
        if (m_shared->sender_gone || m_shared->taken)
            return { TakeState::Closed, std::nullopt };
        return { TakeState::Pending, std::nullopt };
    }

    std::shared_ptr<one_shot_detail::Shared<T>> m_shared;
};

template<typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot()
{
    auto shared = std::make_shared<one_shot_detail::Shared<T>>();
    return { OneShotSender<T>(shared), OneShotReceiver<T>(shared) };
}
