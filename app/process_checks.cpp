#include "process_checks.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace app {

// Processor levels: what the decoders' fast paths may assume.
constexpr uint32_t kLevelNone = 0;
constexpr uint32_t kLevelSse2 = 2;
constexpr uint32_t kLevelSsse3 = 3;
constexpr uint32_t kLevelSse41 = 4;

uint32_t processorLevel(const ProcessorFeatures &f)
{
    if (f.sse41)
        return kLevelSse41;
    if (f.sse3 && f.ssse3)
        return kLevelSsse3;
    if (f.sse3 || f.sse2)
        return kLevelSse2;
    return kLevelNone;
}

uint32_t codePathForLevel(uint32_t level)
{
    switch (level) {
    case kLevelSse2:
        return 20;
    case kLevelSsse3:
        return 31;
    case kLevelSse41:
        return 41;
    default:
        return 0;
    }
}

ProcessorFeatures detectProcessorFeatures()
{
    ProcessorFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    f.sse2 = __builtin_cpu_supports("sse2");
    f.sse3 = __builtin_cpu_supports("sse3");
    f.ssse3 = __builtin_cpu_supports("ssse3");
    f.sse41 = __builtin_cpu_supports("sse4.1");
#else
    // Other processors have no SSE; the media libraries choose their own paths there, so the
    // check passes at the base level.
    f.sse2 = true;
#endif
    return f;
}

void flushDenormalsToZero()
{
#if defined(__x86_64__) || defined(__i386__)
    // FTZ (bit 15) and DAZ (bit 6) of MXCSR.
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

uint32_t measureTimerResolution(const std::function<uint32_t()> &tick, const std::function<void(uint32_t)> &sleepMs)
{
    uint32_t best = UINT32_MAX;
    for (int i = 0; i < 2; ++i) {
        sleepMs(1);
        const uint32_t start = tick();
        uint32_t now = start;
        while ((now = tick()) == start) {}
        best = std::min(best, now - start);
    }
    return best;
}

} // namespace app
