// Start-up checks of the processor and the timer.
#pragma once

#include <cstdint>
#include <functional>

namespace app {

struct ProcessorFeatures {
    bool sse2 = false;
    bool sse3 = false;
    bool ssse3 = false;
    bool sse41 = false;
};

// 4 with SSE4.1, else 3 with SSE3 and SSSE3, else 2 with SSE3 or SSE2, else 0.
uint32_t processorLevel(const ProcessorFeatures &features);
// The media code path for a level: 20, 31 or 41 (0 below level 2).
uint32_t codePathForLevel(uint32_t level);
// What this processor reports (all false on other architectures).
ProcessorFeatures detectProcessorFeatures();
// Flush denormal numbers to zero on the calling thread (level 2 and up).
void flushDenormalsToZero();

inline constexpr const char *kCpuCheckCaption = "WH2 CPU Requirements Check Failed";
inline constexpr const char *kCpuCheckText =
    "CPU Streaming SIMD Extension 2 (SSE2) is required   \r\n\r\n\t   OK to end Wardhouse2";

// Twice: sleep 1 ms, note the tick, spin until it changes and note the step; the resolution
// is the smaller step.
uint32_t measureTimerResolution(const std::function<uint32_t()> &tick, const std::function<void(uint32_t)> &sleepMs);

} // namespace app
