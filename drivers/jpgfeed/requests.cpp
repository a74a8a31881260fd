// Requests to the camera: the request text, the connection, and the authorized request loop
// of the authorization library run over the host's network services.
#include "jpgfeed.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace jpgfeed {

namespace {

static_assert(sizeof(net::DigestChallenge) == sizeof(CamdrvDigestChallenge), "one digest record layout");

constexpr uint32_t kNotWritable = 10051;
constexpr uint32_t kWaitFlagsMask = 0xF; // closing, exiting, stop, and bit 3
constexpr int kAuthWaitSteps = 50;
constexpr uint32_t kAuthWaitStepMs = 100;
constexpr uint32_t kReceiveToEnd = 0x20000; // wait first, then read the wanted bytes, no HTTP rule
// A refused answer's body is read off a kept-alive connection up to this size; a larger one
// costs more than a new connection.
constexpr uint64_t kSkippedBodyMax = 65536;

// The computations are the host's: the loop reaches them through these.
uint32_t hostBasicCredentials(char *out, uint32_t capacity, const char *user, const char *password)
{
    auto fn = CAMDRV_SLOT(&sharedServices(), BasicCredentials);
    return fn ? fn(out, capacity, user, password) : kNotSupported;
}

uint32_t hostDigestResponse(net::DigestChallenge *record, const char *user, const char *password, const char *uri)
{
    auto fn = CAMDRV_SLOT(&sharedServices(), DigestResponse);
    return fn ? fn(reinterpret_cast<CamdrvDigestChallenge *>(record), user, password, uri) : kNotSupported;
}

bool answered(uint32_t result)
{
    return result == kOk || result == kPeerClosed || result == kTimedOutWithData;
}

class Transport final : public net::AuthTransport {
public:
    Transport(Operation &op, const RequestTarget &target, const char *address, const char *hostText)
        : m_op(op), m_target(target), m_address(address), m_hostText(hostText)
    {
    }

    uint32_t received() const { return m_received; }

    uint32_t connect() override
    {
        const Services &services = m_op.services;
        // A kept-alive connection carries the next request once the answer before it (a 401:
        // the loop only goes on after one) is off it. When its end cannot be told, or the
        // camera closes after it, the next request goes out on a new connection.
        if (m_target.reuse && !isNoSocket(*m_target.sock) && (m_attempts == 0 || skipRestOfAnswer()))
            return kOk;
        closeSocket(services, *m_target.sock);
        return services.netConnect(m_target.sock, m_address, m_op.state->values.port, 0, kConnectTimeoutMs);
    }

    uint32_t send(net::AuthScheme scheme, const char *value, net::AuthAnswer *answer) override
    {
        const bool alreadySent = m_target.exchange == Exchange::AnswerPending && m_attempts == 0;
        ++m_attempts;
        if (!alreadySent) {
            const uint32_t result = sendText(scheme, value);
            if (result != kOk)
                return result;
        }
        if (m_target.exchange == Exchange::SendOnly) {
            answer->status = 200;
            answer->head = m_target.buffer;
            answer->length = 0;
            return kOk;
        }
        return receiveAnswer(answer);
    }

    bool stopRequested() override { return isStopping(m_op.services); }

private:
    uint32_t sendText(net::AuthScheme scheme, const char *value)
    {
        const Services &services = m_op.services;
        const char *connection = m_target.keepAlive ? "Keep-Alive" : "close";
        char request[2 * kMessageCapacity + kHostTextMax + 512];
        int n;
        if (scheme == net::AuthScheme::Basic) {
            n = std::snprintf(request, sizeof request,
                              "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: %s\r\nAuthorization: Basic %s\r\n\r\n",
                              m_target.path, m_hostText, connection, value ? value : "");
        } else if (scheme == net::AuthScheme::Digest) {
            n = std::snprintf(request, sizeof request,
                              "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: %s\r\nAuthorization: Digest %s\r\n\r\n",
                              m_target.path, m_hostText, connection, value ? value : "");
        } else {
            n = std::snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s\r\nConnection: %s\r\n\r\n",
                              m_target.path, m_hostText, connection);
        }
        if (n < 0 || static_cast<size_t>(n) >= sizeof request)
            return kBadArgument;

        // The socket layer makes one send call; the rest of a short send goes out here.
        uint32_t sent = 0;
        while (sent < static_cast<uint32_t>(n)) {
            uint32_t length = static_cast<uint32_t>(n) - sent;
            const uint32_t result = services.netSend(*m_target.sock, request + sent, &length, 0, kSendTimeoutMs);
            if (result != kOk)
                return result;
            if (length == 0)
                return kNotWritable;
            sent += length;
        }
        return kOk;
    }

    uint32_t receiveAnswer(net::AuthAnswer *answer)
    {
        const Services &services = m_op.services;
        uint32_t length = m_target.wanted;
        uint32_t status = 200;
        m_target.buffer[0] = '\0';
        uint32_t result = services.netReceive(*m_target.sock, m_target.buffer, &length, kReceiveFlags, &status,
                                              m_op.state->options.timeoutSeconds * 1000);
        m_received = length < m_target.wanted ? length : m_target.wanted;
        if (answered(result) && status == 503 && m_op.state->options.streamForm == kFormSinglePicture) {
            const uint32_t busy = afterBusy(&status);
            if (busy != kOk)
                return busy;
        }
        if (m_target.reuse)
            noteAnswerEnd(result);
        answer->status = status;
        answer->head = m_target.buffer;
        answer->length = m_received;
        return result;
    }

    // Where the answer in the buffer ends on the connection: m_bodyLeft bytes of its body are
    // still to come when m_followable, else its end cannot be told (the camera closed, the
    // head is cut off, "Connection: close", an HTTP/1.0 answer not kept alive, a transfer
    // coding, no length, or more bytes than the length).
    void noteAnswerEnd(uint32_t result)
    {
        m_followable = false;
        m_bodyLeft = 0;
        const char *b = m_target.buffer;
        size_t head = 0;
        size_t lastBreak = 0;
        if (result == kPeerClosed || !findHeadEnd(b, m_received, &head, &lastBreak))
            return;
        const bool keptAlive = fieldHolds(b, head, "Connection:", "keep-alive");
        if (fieldHolds(b, head, "Connection:", "close") ||
            (head >= 8 && strncasecmp(b, "HTTP/1.0", 8) == 0 && !keptAlive) ||
            findField(net::kHeaderLineStart, "Transfer-Encoding:", b, head) != net::kHeaderNotFound)
            return;
        const size_t at = findField(net::kHeaderLineStart, "Content-Length:", b, head);
        if (at == net::kHeaderNotFound)
            return;
        const char *value = b + at + 15;
        while (value < b + head && (*value == ' ' || *value == '\t'))
            ++value;
        if (value == b + head || *value < '0' || *value > '9')
            return;
        const uint64_t length = readDecimal(value, b + head);
        const uint64_t have = m_received - head;
        if (have > length || length - have > kSkippedBodyMax)
            return;
        m_bodyLeft = length - have;
        m_followable = true;
    }

    // The header field `name` (at a line start within the head) holds `token`, any case.
    static bool fieldHolds(const char *b, size_t head, const char *name, const char *token)
    {
        const size_t at = findField(net::kHeaderLineStart, name, b, head);
        if (at == net::kHeaderNotFound)
            return false;
        const size_t value = at + std::strlen(name);
        return findField(net::kHeaderField, token, b + value, head - value) != net::kHeaderNotFound;
    }

    // Reads and drops the rest of the answer before the next request on the connection. True
    // when the connection is ready for it.
    bool skipRestOfAnswer()
    {
        if (!m_followable)
            return false;
        char scratch[2048];
        while (m_bodyLeft > 0) {
            const uint32_t want = m_bodyLeft < sizeof scratch - 1 ? static_cast<uint32_t>(m_bodyLeft)
                                                                  : static_cast<uint32_t>(sizeof scratch - 1);
            uint32_t length = want;
            const uint32_t result = m_op.services.netReceive(*m_target.sock, scratch, &length, kReceiveToEnd, nullptr,
                                                             m_op.state->options.timeoutSeconds * 1000);
            m_bodyLeft -= length < want ? length : want;
            if (result != kOk)
                return false;
        }
        return true;
    }

    // A single-picture camera that is busy answers 503. A short answer is just that; a full
    // one may carry the real answer behind the 503 head, whose status then counts.
    uint32_t afterBusy(uint32_t *status)
    {
        if (m_received < m_target.wanted)
            return kCamera503;
        size_t head = 0;
        size_t lastBreak = 0;
        if (!findHeadEnd(m_target.buffer, m_received, &head, &lastBreak))
            return kBadArgument;
        std::memmove(m_target.buffer, m_target.buffer + head, m_received - head);
        m_received -= static_cast<uint32_t>(head);
        m_target.buffer[m_received] = '\0';
        *status = 200;
        const char *b = m_target.buffer;
        if (m_received >= 9 && std::strncmp(b, "HTTP/1.", 7) == 0 && b[8] == ' ') {
            const uint64_t number = readDecimal(b + 9, b + m_received);
            if (number >= 100 && number <= 599)
                *status = static_cast<uint32_t>(number);
        }
        return kOk;
    }

    Operation &m_op;
    const RequestTarget &m_target;
    const char *m_address;
    const char *m_hostText;
    uint32_t m_received = 0;
    uint32_t m_attempts = 0;
    bool m_followable = false;
    uint64_t m_bodyLeft = 0;
};

// The address without surrounding double quotes, and "address:port" for the Host line.
uint32_t hostTexts(const TemplateValues &values, char (&address)[sizeof(TemplateValues::address)],
                   char (&hostText)[kHostTextMax + 1])
{
    const char *from = values.address;
    size_t length = std::strlen(from);
    if (length > 0 && from[0] == '"') {
        ++from;
        --length;
    }
    if (length > 0 && from[length - 1] == '"')
        --length;
    std::memcpy(address, from, length);
    address[length] = '\0';
    if (length < 3)
        return kBadArgument;
    const int n = std::snprintf(hostText, sizeof hostText, "%s:%s", address, values.port);
    if (n < 0 || static_cast<size_t>(n) > kHostTextMax)
        return kBadArgument;
    return kOk;
}

} // namespace

uint32_t sendRequest(Operation &op, const RequestTarget &target, uint32_t *received)
{
    CameraState &s = *op.state;
    *received = 0;
    char address[sizeof(TemplateValues::address)];
    char hostText[kHostTextMax + 1];
    uint32_t result = hostTexts(s.values, address, hostText);
    if (result != kOk)
        return result;

    Transport transport(op, target, address, hostText);
    net::AuthRequest request;
    request.side = net::AuthSide::Driver;
    request.authentication = s.values.authentication;
    request.user = s.values.user;
    request.password = s.values.password;
    request.uri = target.path;
    request.method = net::kDigestGet;
    request.startTick = tickMs();
    request.services.basicCredentials = hostBasicCredentials;
    request.services.digestResponse = hostDigestResponse;
    net::AuthOutcome outcome;
    result = net::runAuthorizedRequest(request, s.auth, transport, &outcome);

    // The first attempt of a pending answer computed a value it never sent: its nonce count
    // goes to the next request that is really sent.
    if (target.exchange == Exchange::AnswerPending && outcome.requests == 1 &&
        outcome.scheme == net::AuthScheme::Digest && s.auth.challenge.nonceCount > 1)
        --s.auth.challenge.nonceCount;
    if (outcome.requests > 0) {
        s.currentScheme = static_cast<uint8_t>(outcome.scheme);
        if (s.currentScheme < s.lowestScheme)
            s.lowestScheme = s.currentScheme;
    }
    *received = transport.received();

    if (result == kUnauthorized) {
        setMessage(s, "Camera driver authentication failed (resp = 401), callerID= %u", op.code);
        // The host restarts a camera at once after most failures; a refused one waits a little
        // unless it is being stopped.
        for (int i = 0; i < kAuthWaitSteps; ++i) {
            uint32_t flags = 0;
            if (op.services.statusFlags && op.services.statusFlags(0, &flags) == kOk && (flags & kWaitFlagsMask))
                break;
            sleepMs(kAuthWaitStepMs);
        }
    }
    return result;
}

uint32_t sendOnce(Operation &op, const char *path, uint32_t *received)
{
    CameraState &s = *op.state;
    CamdrvSocket sock = CAMDRV_NO_SOCKET;
    const RequestTarget target{path, false, false, &sock, s.response, kResponseCapacity};
    const uint32_t result = sendRequest(op, target, received);
    closeSocket(op.services, sock);
    return result;
}

} // namespace jpgfeed
