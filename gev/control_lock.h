// The lock of a camera's control channel. Transactions take it one at a time, as with a plain
// mutex, but the heartbeat does not queue behind them: it goes before every caller that waits,
// and a long call (a memory transfer, a register run of several commands) lets it through
// between two of its commands. Without that, a camera drops the control privilege while the
// host is busy with long or retried transactions.
#pragma once

#include <condition_variable>
#include <mutex>

class ControlLock
{
public:
    // An ordinary caller: waits while the channel is held, while a heartbeat waits for it, and
    // while a long call that let a heartbeat through waits to take it back.
    void lock();
    void unlock();
    // The heartbeat: waits only for the command in progress.
    void lock_heartbeat();
    // Called by the holder between two commands of one call: when a heartbeat waits, hands it
    // the channel and takes it back before any other caller. Returns at once otherwise.
    void yield();

    // What waits for the channel now (for tests and diagnostics).
    unsigned heartbeats_waiting();
    unsigned callers_waiting();

    // Usable with std::lock_guard: the heartbeat's way of holding the channel.
    class Heartbeat
    {
    public:
        explicit Heartbeat(ControlLock& lock) : lock_(lock) { lock_.lock_heartbeat(); }
        ~Heartbeat() { lock_.unlock(); }
        Heartbeat(const Heartbeat&) = delete;
        Heartbeat& operator=(const Heartbeat&) = delete;

    private:
        ControlLock& lock_;
    };

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    unsigned heartbeats_waiting_ = 0;
    unsigned callers_waiting_ = 0;
    unsigned yielded_ = 0;   // long calls waiting to take the channel back
};

// True on the camera's heartbeat thread: its transactions take the channel with priority.
bool OnHeartbeatThread();
// Marks the calling thread as a heartbeat thread for its lifetime.
void MarkHeartbeatThread();
