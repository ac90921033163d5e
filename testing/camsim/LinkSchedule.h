// When a paced stream may send: the bytes of a run of packets are laid on an absolute schedule,
// byte k due at start + k * 8 / speed. The sender says when the bytes were ready: bytes that
// waited (the rest of a frame, a frame due while the wire was busy, a sender that woke late)
// go on the schedule where it stands, so a sender held up sends at once and keeps the named
// rate. Only bytes ready after the wire had been idle for longer than the slack start the
// schedule afresh, from when they were ready (an idle wire saves no credit).
#pragma once

#include <chrono>
#include <cstdint>

namespace kelva::camsim
{

class LinkSchedule
{
public:
    using Clock = std::chrono::steady_clock;

    explicit LinkSchedule(std::chrono::nanoseconds slack = std::chrono::milliseconds(1)) : slack_(slack) {}

    // Books `bytes`, there to send since `ready`, on a link of `bitsPerSecond`; returns when the
    // wire is done with them, i.e. when the next packet may go.
    Clock::time_point book(uint64_t bytes, uint64_t bitsPerSecond, Clock::time_point ready)
    {
        if (bitsPerSecond != speed_)
        {
            // A new speed goes on from where the old schedule stands.
            start_ = due();
            bits_ = 0;
            speed_ = bitsPerSecond;
        }
        if (!started_ || ready > due() + slack_)
        {
            start_ = ready;
            bits_ = 0;
            started_ = true;
        }
        bits_ += bytes * 8;
        return due();
    }

private:
    Clock::time_point due() const
    {
        if (speed_ == 0)
            return start_;
        // 128 bits: bits * 1e9 passes 2^64 after some 18 s at 1 Gbit/s.
        const unsigned __int128 ns = (unsigned __int128)bits_ * 1000000000u / speed_;
        return start_ + std::chrono::nanoseconds(int64_t(ns));
    }

    std::chrono::nanoseconds slack_;
    bool started_ = false;
    uint64_t speed_ = 0;
    Clock::time_point start_{};
    uint64_t bits_ = 0; // booked since start_
};

} // namespace kelva::camsim
