// Process-wide flags every thread reads.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

inline constexpr uint32_t kCameraSlots = 25;

// Set once when the program is to end; every loop polls it.
bool exiting();
void setExiting();
void clearExitingForTests();

// Timer resolution in milliseconds measured at start-up (the error log's first line shows it).
uint32_t timerResolutionMs();
void setTimerResolutionMs(uint32_t ms);

} // namespace platform
