// Result codes of the decoders. Success is 0; the rest are Windows-style numbers that the frame
// handler counts as decoder errors and keeps as the camera's last result.
#pragma once

#include <cstdint>

#include "platform/rc.h"

namespace media {

inline constexpr uint32_t kNoMemory = rc::NotEnoughMemory;     // 8: a surface could not be allocated
inline constexpr uint32_t kBadPicture = rc::InvalidData;       // the data is no picture of this kind, or is corrupt
inline constexpr uint32_t kTruncatedPicture = rc::BadLength;   // the picture ends before its last row
inline constexpr uint32_t kBadArgument = rc::InvalidParameter; // 87: no data, zero length, size too large
inline constexpr uint32_t kNotSupported = rc::NotSupported;    // 120: a picture kind the decoder does not draw

} // namespace media
