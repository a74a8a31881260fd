/*
 * Holds the process-wide exit flag and timer resolution in atomics; setExiting's release store
 * pairs with exiting's acquire load, so writes made before it are seen by pollers.
 */
#include "process_state.h"

namespace platform {

namespace {
std::atomic<bool> g_exiting{false};
std::atomic<uint32_t> g_timerResolutionMs{1};
} // namespace

bool exiting()
{
    return g_exiting.load(std::memory_order_acquire);
}

void setExiting()
{
    g_exiting.store(true, std::memory_order_release);
}

void clearExitingForTests()
{
    g_exiting.store(false, std::memory_order_release);
}

uint32_t timerResolutionMs()
{
    return g_timerResolutionMs.load(std::memory_order_relaxed);
}

void setTimerResolutionMs(uint32_t ms)
{
    g_timerResolutionMs.store(ms, std::memory_order_relaxed);
}

} // namespace platform
