// Reading an access unit's NAL units (Annex-B form: each unit behind a 00 00 01 or 00 00 00 01
// start code) for what the driver needs to know of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rtspfeed {

// What the driver needs to know of a unit: whether it can start a decode (an IDR picture; for
// H.265 any IRAP picture) and whether parameter sets travel in it (H.264 SPS and PPS, H.265
// VPS, SPS and PPS). Parameter sets come before the first slice of a unit, so the scan ends at
// the first slice.
struct UnitShape {
    bool key = false;
    bool parameterSets = false;
    // Bytes from the unit's start that hold its parameter sets (and whatever precedes them),
    // up to the start code of the first slice; 0 when the unit has no parameter sets or no
    // slice. A key unit without sets of its own gets these bytes of an earlier unit in front.
    size_t setsEnd = 0;
};

UnitShape inspectUnit(bool h265, const uint8_t *data, size_t size);

} // namespace rtspfeed
