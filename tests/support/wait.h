// Time in tests: how long something took, and a bounded wait for a condition another thread
// brings about (never a fixed sleep that hopes the other thread was quick enough).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

namespace testing_support {

using Clock = std::chrono::steady_clock;

inline long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls pred every stepMs until it holds (true) or boundMs pass (false).
inline bool waitUntil(const std::function<bool()> &pred, uint32_t boundMs = 5000, uint32_t stepMs = 2)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    while (!pred()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

} // namespace testing_support
