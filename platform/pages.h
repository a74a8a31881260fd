// Page-sized buffers (frame buffers and other large blocks allocated once per run) and
// zero-filled heap blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// Zero-filled, read-write pages of at least size bytes; null for size 0 (the thread's last
// error is then 87) or on failure (the thread's last error is then 8). Thread-safe.
void *PageAlloc(size_t size);

// Releases pages from PageAlloc and clears the variable: 0; 87 when pointer is null;
// 9 when *pointer was not allocated by PageAlloc (or the release fails). A null *pointer is 0.
uint32_t PageRavo(void **pointer);

// A zero-filled heap block (free with std::free), or null. Size 0 gives a block of one byte.
void *ZeroBlock(size_t size);

// The calling thread's last error, as a Windows number (set by the calls that say so).
uint32_t threadLastError();
void setThreadLastError(uint32_t code);

} // namespace platform
