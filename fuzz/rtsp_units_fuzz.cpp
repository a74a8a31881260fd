// The RTSP driver's reading of an access unit (Annex-B NAL units) for its key flag and its
// parameter sets, on whatever bytes a camera sends.
//
// Input: byte 0 bit 0 picks H.265 (else H.264), byte 1 where the rest splits into two units
// A and B (at byte1 * size / 256), then the bytes.
// Checked, for A, B and the whole:
//   - the sets' end lies inside the unit, is 0 without parameter sets, and is followed by the
//     start code of the unit's first slice;
//   - the sets reach past the last parameter-set NAL's header byte;
//   - what the driver does with them holds: the sets of A put in front of B, a key unit without
//     sets of its own that starts with a start code, make a key unit with parameter sets.
#include "drivers/rtspfeed/units.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool startCodeAt(const std::vector<uint8_t> &u, size_t at)
{
    if (at + 3 <= u.size() && u[at] == 0 && u[at + 1] == 0 && u[at + 2] == 1)
        return true;
    return at + 4 <= u.size() && u[at] == 0 && u[at + 1] == 0 && u[at + 2] == 0 && u[at + 3] == 1;
}

rtspfeed::UnitShape inspect(bool h265, const std::vector<uint8_t> &unit)
{
    // An exact-size copy, so AddressSanitizer sees a read past the unit.
    std::vector<uint8_t> copy(unit);
    const rtspfeed::UnitShape shape = rtspfeed::inspectUnit(h265, copy.empty() ? nullptr : copy.data(), copy.size());
    check(copy == unit);
    check(shape.setsEnd <= unit.size());
    if (!shape.parameterSets)
        check(shape.setsEnd == 0);
    if (shape.setsEnd > 0) {
        check(startCodeAt(unit, shape.setsEnd));
        // The last parameter set's NAL header (a non-zero byte) lies inside the sets.
        bool setsSeen = false;
        for (size_t i = 0; i + 3 < shape.setsEnd; ++i) {
            if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
                const uint32_t type = h265 ? (unit[i + 3] >> 1) & 0x3F : unit[i + 3] & 0x1F;
                if (h265 ? (type >= 32 && type <= 34) : (type == 7 || type == 8))
                    setsSeen = true;
            }
        }
        check(setsSeen);
    }
    return shape;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 1 << 16)
        return 0;
    const bool h265 = (data[0] & 1) != 0;
    const size_t rest = size - 2;
    const size_t split = static_cast<size_t>(data[1]) * rest / 256;
    const std::vector<uint8_t> whole(data + 2, data + size);
    const std::vector<uint8_t> a(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(split));
    const std::vector<uint8_t> b(whole.begin() + static_cast<std::ptrdiff_t>(split), whole.end());

    inspect(h265, whole);
    const rtspfeed::UnitShape shapeA = inspect(h265, a);
    const rtspfeed::UnitShape shapeB = inspect(h265, b);

    if (shapeA.setsEnd > 0 && shapeB.key && !shapeB.parameterSets && startCodeAt(b, 0)) {
        std::vector<uint8_t> joined(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(shapeA.setsEnd));
        joined.insert(joined.end(), b.begin(), b.end());
        const rtspfeed::UnitShape shape = inspect(h265, joined);
        check(shape.key && shape.parameterSets);
    }
    return 0;
}
