// The producer side of the error log, callable from any thread: the text is formatted into a
// zero-filled 1024-byte block and posted to the main thread (msg::kErrorLog). Producers never
// wait for the write. When the block cannot be allocated, or no main queue runs, the text is
// dropped silently. The writer takes texts of 1 to 511 bytes.
//
// Shape of the program's lines: "<group><camera>: text (rc= %d (0x%X)) cw#= %u", with
// "<><>: " when no camera is concerned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr size_t kLogBlockSize = 1024;
inline constexpr size_t kLogMaxText = 511;

// camWin: the CamWin number (message wParam) or 0.
void PostErrorLog(uint32_t camWin, const char *format, ...) __attribute__((format(printf, 2, 3)));
void PostErrorLogText(uint32_t camWin, std::string_view text);

} // namespace platform
