// The response receive over arbitrary peer bytes. The first four bytes of an input are the
// receive flags (little-endian), the next two the bytes wanted; the rest is what the peer
// sends before it closes. The peer is the other end of a socket pair, so the receive runs
// its real read loop; with the peer closed it never pauses, and the pause rules and the
// status reader are also run on the whole data directly. Whatever the bytes, the call must
// stay inside a buffer of exactly wanted + 1 bytes, report a prefix of what was sent, keep it
// NUL-terminated and end with a documented code. The seeds in corpus/response_receive are
// replayed by tests/net/response_receive_test.cpp.
#include "net/response_rules.h"
#include "net/socket.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace response_receive_fuzz {

// The peer's bytes must fit the socket pair's buffer, as the peer writes them all first.
inline constexpr size_t kMaxPeerBytes = 64 * 1024;

inline bool replayHolds(const uint8_t *data, size_t size)
{
    if (size < 6 || size - 6 > kMaxPeerBytes)
        return true;
    const uint32_t flags =
        uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    const uint32_t wanted = uint32_t(data[4]) | uint32_t(data[5]) << 8;
    const char *peer = reinterpret_cast<const char *>(data + 6);
    const size_t peerSize = size - 6;

    const uint32_t rule = net::responseCompletion(peer, peerSize, flags);
    if (rule != 0 && rule != net::kPeerClosed && rule != net::kNotComplete)
        return false;
    const uint32_t lineStatus = net::responseStatus(peer, peerSize);
    if (lineStatus != 200 && (lineStatus < 100 || lineStatus > 599))
        return false;

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0)
        return true; // no sockets to test with: nothing learnt
    const int sndbuf = static_cast<int>(kMaxPeerBytes * 2);
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    size_t written = 0;
    while (written < peerSize) {
        const ssize_t n = ::send(pair[1], peer + written, peerSize - written, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::close(pair[1]);

    auto buffer = std::make_unique<char[]>(size_t(wanted) + 1);
    uint32_t length = wanted;
    uint32_t status = 0;
    const uint32_t result = net::NetReceiveResponse(pair[0], buffer.get(), &length, flags, &status, 0);
    ::close(pair[0]);

    if (length > wanted || length > written || buffer[length] != '\0')
        return false;
    if (std::memcmp(buffer.get(), peer, length) != 0)
        return false;
    if (status != net::responseStatus(buffer.get(), length))
        return false;
    // With everything sent and the peer gone the call ends by the wanted length, the first
    // data (0x200000) or the close.
    if (result != 0 && result != net::kPeerClosed)
        return false;
    if (!(flags & net::kRecvFirstData) && written == peerSize && length != (wanted < written ? wanted : written))
        return false;
    return true;
}

} // namespace response_receive_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!response_receive_fuzz::replayHolds(data, size))
        std::abort();
    return 0;
}
