/* A user-interface library for the colour tests: ui_GetSysColor gives 0x100000 + index,
 * ui_GetSysColorBrush gives 0 (use the system's) for index 8 and a handle otherwise.
 * Built once with both exports and once (FIXTURE_NO_BRUSH) without the brush export. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

EXPORT uint32_t ui_GetSysColor(uint32_t index)
{
    return 0x100000u + index;
}

#ifndef FIXTURE_NO_BRUSH
EXPORT uintptr_t ui_GetSysColorBrush(uint32_t index)
{
    return index == 8 ? 0 : 0x4000u + index;
}
#endif
