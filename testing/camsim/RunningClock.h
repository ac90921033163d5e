// Time the simulator's own loop ran. A camera judges the heartbeat on time it was running: when
// the whole machine stalls (or the simulator alone is stopped), the host could not send either,
// and that gap must not be held against it. Each reading adds the time since the one before,
// except that a gap much longer than the loop's poll interval counts as one interval.
#pragma once

#include <chrono>
#include <functional>

namespace kelva::camsim
{

class RunningClock
{
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;
    using Source = std::function<TimePoint()>;

    // `interval`: the loop's poll interval; a gap above `maxGap` counts as `interval`.
    RunningClock(Duration interval, Duration maxGap, Source source = &std::chrono::steady_clock::now)
        : interval_(interval), maxGap_(maxGap), source_(std::move(source)), last_(source_())
    {
    }

    // Reads the source and returns the running time so far.
    Duration now()
    {
        const TimePoint t = source_();
        const Duration gap = t > last_ ? t - last_ : Duration::zero();
        last_ = t;
        running_ += gap > maxGap_ ? interval_ : gap;
        return running_;
    }

private:
    Duration interval_;
    Duration maxGap_;
    Source source_;
    TimePoint last_;
    Duration running_{};
};

} // namespace kelva::camsim
