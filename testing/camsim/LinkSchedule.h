// When a paced stream may send: the bytes of a run of packets are laid on an absolute schedule,
// byte k due at start + k * 8 / speed. A sender that wakes late sends its next packets at once
// and so keeps the named rate; only a wire idle for longer than the slack starts the schedule
// afresh (an idle wire saves no credit, so a new frame never bursts beyond the slack).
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

    // Books `bytes` on a link of `bitsPerSecond` at time `now`; returns when the wire is done
    // with them, i.e. when the next packet may go.
    Clock::time_point book(uint64_t bytes, uint64_t bitsPerSecond, Clock::time_point now)
    {
        if (bitsPerSecond != speed_)
        {
            // A new speed goes on from where the old schedule stands.
            start_ = due();
            bits_ = 0;
            speed_ = bitsPerSecond;
        }
        if (!started_ || now > due() + slack_)
        {
            start_ = now;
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
