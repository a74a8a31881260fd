// NetReceiveResponse: reads a response head (and body) from a non-blocking stream socket.
#include "response_rules.h"
#include "socket.h"
#include "socket_support.h"

#include "platform/clock.h"
#include "platform/process_state.h"
#include "platform/rc.h"

#include <algorithm>
#include <poll.h>
#include <sys/socket.h>

namespace net {

using namespace detail;

namespace {

constexpr uint32_t kPauseMs = 30;
constexpr uint32_t kReadPiece = 8192;
// A readability wait looks at the exiting flag this often, so a shutdown is not held up by
// a receive time-out.
constexpr uint32_t kExitCheckMs = 100;

// The readability wait before a read: 0 when readable, 10060 when nothing came in time,
// 1100 when the program started shutting down meanwhile, or the wait's error.
uint32_t waitReadable(int fd, uint32_t timeoutMs)
{
    const uint64_t deadline = platform::monotonicMs() + timeoutMs;
    for (;;) {
        const uint64_t now = platform::monotonicMs();
        const uint64_t left = now < deadline ? deadline - now : 0;
        const uint32_t slice = static_cast<uint32_t>(std::min<uint64_t>(left, kExitCheckMs));
        const uint32_t waited = waitFor(fd, POLLIN, slice);
        if (waited == rc::Ok)
            return rc::Ok;
        if (waited != kWaitTimedOut)
            return waited;
        if (left <= kExitCheckMs)
            return rc::WsaTimedOut;
        if (platform::exiting())
            return kPeerClosed;
    }
}

// The receive loop; received counts the bytes in buffer, which stays NUL-terminated.
uint32_t receive(int fd, char *buffer, uint32_t wanted, uint32_t flags, uint32_t timeoutMs, uint32_t &received)
{
    const uint32_t pauseBudget = timeoutMs / kPauseMs;
    uint32_t quietPauses = 0;
    uint64_t deadline = 0;
    bool deadlineSet = false;
    bool firstRead = true;

    while (received < wanted) {
        if ((flags & kRecvWaitEach) || ((flags & kRecvWaitFirst) && firstRead)) {
            if (uint32_t code = waitReadable(fd, timeoutMs))
                return code;
        }
        firstRead = false;

        const size_t piece = std::min(kReadPiece, wanted - received);
        // MSG_DONTWAIT: a socket left in blocking mode must not hold the call past its time-out.
        const ssize_t n = ::recv(fd, buffer + received, piece, MSG_DONTWAIT);
        if (n > 0) {
            received += static_cast<uint32_t>(n);
            buffer[received] = '\0';
            if (flags & kRecvFirstData)
                return rc::Ok;
            continue;
        }
        if (n == 0)
            return kPeerClosed;
        const uint32_t code = lastSocketRc();
        if (code == rc::WsaInterrupted)
            continue;
        if (code != rc::WsaWouldBlock)
            return code;

        // A pause: nothing to read just now.
        const uint32_t complete = responseCompletion(buffer, received, flags);
        if (complete != kNotComplete)
            return complete;
        if (platform::exiting())
            return kPeerClosed;
        const uint64_t now = platform::monotonicMs();
        if (!deadlineSet) {
            deadline = now + timeoutMs;
            deadlineSet = true;
        }
        // Wake early when data arrives; only a pause that stayed quiet uses up the budget.
        const uint32_t waited = waitFor(fd, POLLIN, kPauseMs);
        if (waited == kWaitTimedOut) {
            if (++quietPauses >= pauseBudget)
                return rc::WsaTimedOut;
        } else if (waited != rc::Ok) {
            return waited;
        }
        if (platform::monotonicMs() >= deadline)
            return rc::WsaTimedOut;
    }
    return rc::Ok;
}

} // namespace

uint32_t NetReceiveResponse(Socket socket, char *buffer, uint32_t *length, uint32_t flags, uint32_t *status,
                            uint32_t timeoutMs)
{
    if (status)
        *status = 200;
    const int fd = fdOf(socket);
    if (fd < 0 || !buffer || !length)
        return rc::InvalidParameter;
    const uint32_t wanted = *length;
    uint32_t received = 0;
    buffer[0] = '\0';
    uint32_t result = receive(fd, buffer, wanted, flags, timeoutMs, received);
    if (result == rc::WsaTimedOut && received > 0)
        result = kPartialTimeout;
    *length = received;
    if (status)
        *status = responseStatus(buffer, received);
    return result;
}

} // namespace net
