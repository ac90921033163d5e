// The stream engine runs on the monotonic clock, so that a step of the wall clock moves none of
// its time-outs; the kernel stamps received datagrams with the wall clock. A stamp is turned
// into the engine's clock by its age at the moment both clocks were read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>

class arrival_clock
{
public:
    // Reads both clocks: the stamps converted next are aged against this moment.
    void sample()
    {
        timespec real{}, steady{};
        clock_gettime(CLOCK_REALTIME, &real);
        clock_gettime(CLOCK_MONOTONIC, &steady);
        sample(microseconds(real), microseconds(steady));
    }
    void sample(uint64_t realtime_us, uint64_t monotonic_us)
    {
        realtime_us_ = realtime_us;
        monotonic_us_ = std::max(monotonic_us, latest_us_);
    }
    // The monotonic time of the last sample.
    uint64_t now() const { return monotonic_us_; }

    // A wall-clock stamp (µs) in the monotonic clock. The datagrams of one source are handed over
    // in the order they came, so a wall clock stepped between a stamp and the sample puts the
    // datagram neither before the one converted ahead of it nor after the sample.
    uint64_t to_monotonic(uint64_t stamp_us)
    {
        const uint64_t age = realtime_us_ > stamp_us ? realtime_us_ - stamp_us : 0;
        const uint64_t at = monotonic_us_ > age ? monotonic_us_ - age : 0;
        latest_us_ = std::clamp(at, latest_us_, monotonic_us_);
        return latest_us_;
    }

private:
    static uint64_t microseconds(const timespec& t)
    {
        return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
    }

    uint64_t realtime_us_ = 0;
    uint64_t monotonic_us_ = 0;
    uint64_t latest_us_ = 0; // the latest stamp converted
};
