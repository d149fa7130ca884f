#pragma once

#include "base/detached_thread.h"
#include "base/one_shot.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

// A job slot holds the receiving end of one background job's channel, or nothing. It holds something exactly
// while a job of its kind runs or its outcome has not been taken.
template<typename T>
using JobSlot = std::optional<OneShotReceiver<T>>;

// Starts the job on a detached thread of its own when the slot is empty; false (and nothing started) when a job
// of this kind still runs. The thread sends the job's one outcome; a closed window makes the send a no-op.
template<typename T, typename Job>
bool start_job(JobSlot<T>& slot, Job job)
{
    if (slot)
        return false;
    auto [sender, receiver] = make_one_shot<T>();
    start_detached([sender = std::move(sender), job = std::move(job)]() mutable { sender.send(job()); });
    slot.emplace(std::move(receiver));
    return true;
}

// Polls the slot without blocking. Nothing yet: the slot stays. An outcome, or a channel closed without one
// (given as nothing): the slot is emptied and the handler gets it.
template<typename T, typename Handler>
void poll_job(JobSlot<T>& slot, Handler handle)
{
    if (!slot)
        return;
    Taken<T> taken = slot->try_take();
    if (taken.state == TakeState::Pending)
        return;
    slot.reset();
    handle(std::move(taken.value));
}
