#include "response_rules.h"

#include "platform/ascii.h"
#include "socket.h"

#include <cstdint>
#include <cstring>

namespace net {

namespace {

// Case-insensitive comparison of data[0, n) with the lower-case word.
bool startsWithNoCase(const char *data, size_t size, const char *lowerWord)
{
    const size_t n = std::strlen(lowerWord);
    if (size < n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (platform::asciiLower(data[i]) != lowerWord[i])
            return false;
    }
    return true;
}

// Byte search that does not stop at NUL bytes: binary camera protocols put lengths and
// zeros in front of their marks.
bool holds(const char *data, size_t size, const char *mark)
{
    const size_t n = std::strlen(mark);
    return size >= n && memmem(data, size, mark, n) != nullptr;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Beyond this a length cannot match the bytes of any buffer we are given (32-bit lengths).
constexpr uint64_t kLengthCap = 0xFFFFFFFFull;

} // namespace

size_t headEnd(const char *data, size_t size)
{
    if (size < 4)
        return SIZE_MAX;
    const void *found = memmem(data, size, "\r\n\r\n", 4);
    return found ? static_cast<size_t>(static_cast<const char *>(found) - data) : SIZE_MAX;
}

ContentLength findContentLength(const char *head, size_t headSize)
{
    static constexpr char kName[] = "content-length:";
    constexpr size_t kNameSize = sizeof(kName) - 1;
    ContentLength result;
    for (size_t line = 0; line < headSize;) {
        if (startsWithNoCase(head + line, headSize - line, kName)) {
            result.found = true;
            size_t i = line + kNameSize;
            while (i < headSize && isBlank(head[i]))
                ++i;
            size_t digits = 0;
            uint64_t value = 0;
            while (i < headSize && isDigit(head[i])) {
                // Saturates above the cap: the value only has to be known as too large.
                if (value <= kLengthCap)
                    value = value * 10 + static_cast<uint64_t>(head[i] - '0');
                ++digits;
                ++i;
            }
            while (i < headSize && isBlank(head[i]))
                ++i;
            const bool atLineEnd = i == headSize || head[i] == '\r' || head[i] == '\n';
            result.valid = digits > 0 && atLineEnd && value <= kLengthCap;
            result.value = result.valid ? value : 0;
            return result;
        }
        const void *next = std::memchr(head + line, '\n', headSize - line);
        if (!next)
            break;
        line = static_cast<size_t>(static_cast<const char *>(next) - head) + 1;
    }
    return result;
}

uint32_t responseCompletion(const char *data, size_t size, uint32_t flags)
{
    if (flags & kRecvTenBytes) {
        if (size >= 10)
            return 0;
    }
    if (flags & kRecvByteProtocol) {
        if (flags & kRecvFixed18)
            return size >= 18 ? kPeerClosed : kNotComplete;
        if (flags & kRecvAckFrame) {
            if (size < 32 || !holds(data, size, "_ACK"))
                return kNotComplete;
            const size_t frame =
                static_cast<size_t>(static_cast<uint8_t>(data[0])) * 256 + static_cast<uint8_t>(data[1]) + 2;
            return size >= frame ? kPeerClosed : kNotComplete;
        }
        if (flags & kRecvOpenVcm)
            return size >= 12 && holds(data, size, "OPEN VCM/1.0") ? kPeerClosed : kNotComplete;
        return 0;
    }
    // Reads that run to the end of the data skip the head test.
    if ((flags & kRecvWaitFirst) && !(flags & kRecvHttpCheck))
        return kNotComplete;
    const size_t end = headEnd(data, size);
    if (end == SIZE_MAX)
        return kNotComplete;
    // The head with the line break of its last line.
    const ContentLength length = findContentLength(data, end + 2);
    if (!length.found)
        return 0;
    const size_t body = size - (end + 4);
    return length.valid && length.value == body ? 0 : kNotComplete;
}

uint32_t responseStatus(const char *data, size_t size)
{
    constexpr uint32_t kDefault = 200;
    if (size < 12)
        return kDefault;
    if (!startsWithNoCase(data, size, "http/1.") && !startsWithNoCase(data, size, "rtsp/1."))
        return kDefault;
    if (data[8] != ' ')
        return kDefault;
    size_t i = 9;
    while (i < size && isBlank(data[i]))
        ++i;
    uint32_t value = 0;
    size_t digits = 0;
    // Four digits already leave the range; stop counting there so nothing overflows.
    while (i < size && isDigit(data[i]) && digits < 4) {
        value = value * 10 + static_cast<uint32_t>(data[i] - '0');
        ++digits;
        ++i;
    }
    if (digits == 4 || (i < size && isDigit(data[i])))
        return kDefault;
    return value >= 100 && value <= 599 ? value : kDefault;
}

} // namespace net
