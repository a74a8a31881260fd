/*
 * Scans an Annex-B access unit start code by start code, reading each NAL header as H.264 or
 * H.265. It notes any parameter sets seen before the first slice, then stops there to report
 * whether that slice is a key picture. It also reports how many leading bytes carry the sets.
 */
#include "units.h"

namespace rtspfeed {

namespace {

bool isH264Slice(uint32_t type)
{
    return type >= 1 && type <= 5;
}

} // namespace

UnitShape inspectUnit(bool h265, const uint8_t *data, size_t size)
{
    UnitShape shape;
    size_t i = 0;
    // The condition i + 3 < size keeps the header byte after a start code inside the buffer.
    while (i + 3 < size) {
        if (!(data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)) {
            ++i;
            continue;
        }
        const size_t nal = i + 3;
        // H.265 keeps the type in bits 1 to 6 of the first header byte, while H.264 keeps it in
        // the low five bits.
        const uint32_t type = h265 ? (data[nal] >> 1) & 0x3F : data[nal] & 0x1F;
        const bool slice = h265 ? type <= 31 : isH264Slice(type);
        if (slice) {
            shape.key = h265 ? (type >= 16 && type <= 21) : type == 5;
            // A four-byte start code's leading zero belongs to the slice, not to the sets.
            shape.setsEnd = shape.parameterSets ? (i > 0 && data[i - 1] == 0 ? i - 1 : i) : 0;
            return shape;
        }
        if (h265 ? (type >= 32 && type <= 34) : (type == 7 || type == 8))
            shape.parameterSets = true;
        // Resumes just past the start code, at the header byte.
        i = nal;
    }
    // A unit with no slice reports 0 even if it held parameter sets.
    shape.setsEnd = 0;
    return shape;
}

} // namespace rtspfeed
