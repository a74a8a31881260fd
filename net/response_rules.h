// The parts of NetReceiveResponse that only look at the bytes received so far: the
// completion rules checked at each pause and the status-line reader. Pure functions over
// (data, size); they never read past size, whatever the bytes are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace net {

// Returned by responseCompletion while the response is not complete.
inline constexpr uint32_t kNotComplete = 0xFFFFFFFFu;

// The completion rules of a pause (see NetReceiveResponse): 0 or 1100 when the response is
// complete under flags, kNotComplete otherwise.
uint32_t responseCompletion(const char *data, size_t size, uint32_t flags);

// The status of a response that starts with "HTTP/1.x nnn" or "RTSP/1.x nnn" (any case,
// at least 12 bytes, nnn from 100 to 599), else 200.
uint32_t responseStatus(const char *data, size_t size);

// Position of the blank line ("\r\n\r\n") that ends a head, or SIZE_MAX.
size_t headEnd(const char *data, size_t size);

// The decimal value of the first Content-Length header (name in any case, at the start of a
// line) within head[0, headSize). found is false without such a header; valid is false when
// its value is not a plain decimal number (digits, optionally surrounded by blanks), or is
// too large to be the length of anything held in memory.
struct ContentLength {
    bool found = false;
    bool valid = false;
    uint64_t value = 0;
};
ContentLength findContentLength(const char *head, size_t headSize);

} // namespace net
