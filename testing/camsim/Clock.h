// The camera's timestamp counter: nanoseconds (1 GHz ticks) since start or the last reset.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kelva::camsim
{

class Clock
{
public:
    static constexpr uint64_t ticksPerSecond = 1000000000ull;
    Clock() { reset(); }
    void reset() { epoch_.store(now()); }
    uint64_t ticks() const { return uint64_t(now() - epoch_.load()); }

private:
    static int64_t now()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    std::atomic<int64_t> epoch_{0};
};

} // namespace kelva::camsim
