// Polls a condition that a library thread makes true, up to a time limit.
#pragma once

#include <chrono>
#include <thread>

template <typename Predicate>
bool WaitFor(Predicate predicate, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return predicate();
}
