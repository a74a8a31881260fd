// Pieces of the host service table that live in their own source files.
#pragma once

#include "camera/camdrv.h"

#include <cstdint>

namespace camera {

// The camera number of the calling thread (0: no camera thread), from the registry.
uint32_t callingCamera();

namespace services {

// slot 14, host_services_audio.cpp
uint32_t AacDecode(uint32_t flags, const uint8_t *in, uint32_t inLength, uint8_t *out, uint32_t *outLength,
                   uint32_t *format, uint8_t *state, uint32_t config);
// slot 19, host_services_audio.cpp
uint32_t AdpcmDecode(uint32_t nibbleOrder, const uint8_t *in, uint32_t inLength, uint8_t *out, uint32_t *outLength,
                     CamdrvAdpcmState *state);

// Slots 4 to 10, 16, 17, 22: host_services_net.cpp.
void fillNetworkServices(CamdrvHostServices &table);
// Slots 11, 12, 15, 20, 21: host_services_auth.cpp.
void fillAuthServices(CamdrvHostServices &table);

} // namespace services
} // namespace camera
