/*
 * Whoever wants the channel sleeps on one condition variable until its own test of held_ and the
 * counters passes. mutex_ guards just these fields and is not kept while the channel is held. Both
 * places that free the channel wake all waiters, as a single wake-up could reach one whose test
 * still fails.
 */
#include "control_lock.h"

namespace
{
thread_local bool heartbeat_thread = false;
}

bool OnHeartbeatThread() { return heartbeat_thread; }

void MarkHeartbeatThread() { heartbeat_thread = true; }

void ControlLock::lock()
{
    std::unique_lock<std::mutex> guard(mutex_);
    ++callers_waiting_;
    changed_.wait(guard, [this] { return !held_ && heartbeats_waiting_ == 0 && yielded_ == 0; });
    --callers_waiting_;
    held_ = true;
}

void ControlLock::lock_heartbeat()
{
    std::unique_lock<std::mutex> guard(mutex_);
    ++heartbeats_waiting_;
    changed_.wait(guard, [this] { return !held_; });
    --heartbeats_waiting_;
    held_ = true;
}

void ControlLock::unlock()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        held_ = false;
    }
    changed_.notify_all();
}

void ControlLock::yield()
{
    std::unique_lock<std::mutex> guard(mutex_);
    if (heartbeats_waiting_ == 0)
        return;
    held_ = false;
    // Counted before the wait, so that lock() keeps other callers out until this one is back.
    ++yielded_;
    changed_.notify_all();
    changed_.wait(guard, [this] { return !held_ && heartbeats_waiting_ == 0; });
    --yielded_;
    held_ = true;
}

unsigned ControlLock::heartbeats_waiting()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return heartbeats_waiting_;
}

unsigned ControlLock::callers_waiting()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return callers_waiting_;
}
