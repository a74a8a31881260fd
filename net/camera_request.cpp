/*
 * Builds, sends and reads the program's own GET and POST requests to a camera. RequestTransport
 * implements AuthTransport: the authorization loop calls connect() and send() once per attempt.
 * send() formats the request with the scheme and value the loop chose, writes all of it, and reads
 * the answer into a fixed buffer the transport owns. runRequest() drives one loop with a fresh
 * AuthState and closes the connection afterwards. Then cameraGet() cuts the body out of that
 * buffer with takeBody(), while cameraPost() only checks that a whole head arrived.
 */
#include "camera_request.h"

#include "http_answer.h"
#include "response_rules.h"
#include "socket.h"

#include "net/auth/auth_loop.h"
#include "platform/clock.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace net {

namespace {

enum class Method { Get, Post };

// All three POST layouts share this text. It ends in "\r\n", so Content-Length follows on its own
// line.
constexpr char kPostHeaders[] =
    "Connection: Keep-Alive\r\nCache-Control: no-cache\r\nContent-Type: application/x-www-form-urlencoded\r\n";

// The request texts, without and with an Authorization line.
int formatGet(char *out, size_t capacity, const char *path, AuthScheme scheme, const char *value)
{
    // This returns snprintf's result. A negative value, or one at least equal to the capacity,
    // means the text did not fit, and build() checks for both.
    switch (scheme) {
    case AuthScheme::Basic:
        return std::snprintf(out, capacity, "GET %s HTTP/1.0\r\nAuthorization: Basic %s\r\n\r\n", path, value);
    case AuthScheme::Digest:
        return std::snprintf(out, capacity, "GET %s HTTP/1.0\r\nAuthorization: Digest %s\r\n\r\n", path, value);
    case AuthScheme::None:
        break;
    }
    return std::snprintf(out, capacity, "GET %s HTTP/1.0\r\n\r\n", path);
}

int formatPostHead(char *out, size_t capacity, const CameraTarget &camera, const char *path, uint32_t bodyLength,
                   AuthScheme scheme, const char *value)
{
    const char *address = camera.address.c_str();
    const char *port = camera.port.c_str();
    switch (scheme) {
    case AuthScheme::Basic:
        return std::snprintf(
            out, capacity, "POST %s HTTP/1.1\r\nHost: %s:%s\r\n%sContent-Length: %u\r\nAuthorization: Basic %s\r\n\r\n",
            path, address, port, kPostHeaders, bodyLength, value);
    case AuthScheme::Digest:
        return std::snprintf(
            out, capacity,
            "POST %s HTTP/1.1\r\nHost: %s:%s\r\n%sContent-Length: %u\r\nAuthorization: Digest %s\r\n\r\n", path,
            address, port, kPostHeaders, bodyLength, value);
    case AuthScheme::None:
        break;
    }
    return std::snprintf(out, capacity, "POST %s HTTP/1.1\r\nHost: %s:%s\r\n%sContent-Length: %u\r\n\r\n", path,
                         address, port, kPostHeaders, bodyLength);
}

// One request's connection, request text and answer, as the authorization loop drives them.
class RequestTransport final : public AuthTransport {
public:
    // Only references to camera and options are kept, so both must outlive the transport. path and
    // body are also used through their pointers.
    RequestTransport(const CameraTarget &camera, const CameraRequestOptions &options, Method method, const char *path,
                     const char *body, uint32_t bodyLength)
        : m_camera(camera), m_options(options), m_method(method), m_path(path), m_body(body), m_bodyLength(bodyLength)
    {
    }
    ~RequestTransport() override { closeConnection(); }
    RequestTransport(const RequestTransport &) = delete;
    RequestTransport &operator=(const RequestTransport &) = delete;

    uint32_t connect() override
    {
        // Any connection left from an earlier attempt is dropped first, so each attempt runs on a
        // new connection.
        closeConnection();
        return NetConnect(&m_socket, m_camera.address.c_str(), m_camera.port.c_str(), 0, kCameraConnectTimeoutMs);
    }

    uint32_t send(AuthScheme scheme, const char *value, AuthAnswer *answer) override
    {
        uint32_t length = 0;
        // A null value is formatted as an empty text, because snprintf receives it through %s.
        if (const uint32_t built = build(scheme, value ? value : "", &length))
            return built;
        if (const uint32_t sent = sendAll(length))
            return sent;
        const uint32_t received = receive();
        // The status and head are returned even when receive() failed, so the loop sees whatever
        // part of the answer arrived. answer->head points into m_answer and stays valid only until
        // the next send().
        answer->status = responseStatus(m_answer, m_received);
        answer->head = m_answer;
        answer->length = m_received;
        return received;
    }

    bool stopRequested() override { return m_options.stopRequested && m_options.stopRequested(); }

    char *answer() { return m_answer; }
    uint32_t received() const { return m_received; }
    bool full() const { return m_received >= kAnswerCapacity; }
    uint32_t receiveResult() const { return m_receiveResult; }

    void closeConnection()
    {
        if (!isNoSocket(m_socket))
            NetClose(&m_socket, 0);
        // Resetting to kNoSocket makes a second call, such as the destructor after runRequest(),
        // close nothing.
        m_socket = kNoSocket;
    }

private:
    uint32_t build(AuthScheme scheme, const char *value, uint32_t *length)
    {
        if (m_method == Method::Get) {
            const int n = formatGet(m_request, kGetRequestCapacity, m_path, scheme, value);
            // A result equal to the capacity or larger means snprintf cut the text short.
            if (n < 0 || static_cast<size_t>(n) >= kGetRequestCapacity)
                return kRequestTextFailed;
            *length = static_cast<uint32_t>(n);
            return 0;
        }
        const int n = formatPostHead(m_request, kPostCapacity, m_camera, m_path, m_bodyLength, scheme, value);
        if (n < 0)
            return kRequestTextFailed;
        // The sum is taken in 64 bits so that a huge bodyLength cannot wrap past the check. The
        // body is copied right after the head, and the request is sent by its length, not as a
        // zero-terminated string.
        if (static_cast<uint64_t>(n) + m_bodyLength >= kPostCapacity)
            return kPostTooLong;
        std::memcpy(m_request + n, m_body, m_bodyLength);
        *length = static_cast<uint32_t>(n) + m_bodyLength;
        return 0;
    }

    // NetSend makes one send call; a short send goes on with the rest.
    uint32_t sendAll(uint32_t length)
    {
        for (uint32_t done = 0; done < length;) {
            uint32_t piece = length - done;
            if (const uint32_t r = NetSend(m_socket, m_request + done, &piece, 0, m_options.timeoutMs))
                return r;
            // A send that reports success but takes no bytes counts as an aborted connection;
            // otherwise this loop would never end.
            if (piece == 0)
                return rc::WsaConnAborted;
            done += piece;
        }
        return 0;
    }

    // Reads until the answer is whole (http_answer.h), the buffer is full or cannot hold the
    // body the head announces, the camera closes (1100) or the time-out passes (10060, or 1101
    // once some bytes came).
    uint32_t receive()
    {
        m_received = 0;
        m_answer[0] = '\0';
        // One deadline covers the whole answer rather than each read, so every call gets only the
        // time that is left.
        const uint64_t deadline = platform::monotonicMs() + m_options.timeoutMs;
        uint32_t result = 0;
        while (m_received < kAnswerCapacity) {
            const uint64_t now = platform::monotonicMs();
            if (now >= deadline) {
                result = m_received > 0 ? rc::PartialTimeout : rc::WsaTimedOut;
                break;
            }
            uint32_t piece = kAnswerCapacity - m_received;
            const uint32_t r =
                NetReceiveResponse(m_socket, m_answer + m_received, &piece, kRecvWaitFirst | kRecvFirstData, nullptr,
                                   static_cast<uint32_t>(deadline - now));
            // Bytes are counted and completeness is tested before the result is examined. An
            // answer that became whole in the same read as a close or an error is therefore still
            // accepted.
            m_received += piece;
            if (answerComplete(m_answer, m_received) || cannotFit())
                break;
            if (r != 0) {
                result = r == rc::WsaTimedOut && m_received > 0 ? rc::PartialTimeout : r;
                break;
            }
        }
        m_receiveResult = result;
        return result;
    }

    // The head announces a body that the buffer cannot hold: reading on would only wait.
    bool cannotFit() const
    {
        const AnswerHead head = readAnswerHead(m_answer, m_received);
        // Only a Content-Length body can be judged this early. With a 300-byte head and a length
        // of 1800, the total of 2100 exceeds 2047, so reading stops.
        return head.headSize != kNoHeadEnd && head.framing == BodyFraming::Length &&
               head.headSize + head.length > kAnswerCapacity;
    }

    const CameraTarget &m_camera;
    const CameraRequestOptions &m_options;
    const Method m_method;
    const char *m_path;
    const char *m_body;
    const uint32_t m_bodyLength;
    Socket m_socket = kNoSocket;
    // The buffer is sized for the larger of the two request texts.
    char m_request[kGetRequestCapacity > kPostCapacity ? kGetRequestCapacity : kPostCapacity];
    char m_answer[kAnswerCapacity + 1];
    uint32_t m_received = 0;
    uint32_t m_receiveResult = 0;
};

AuthRequest authRequest(const CameraTarget &camera, const CameraRequestOptions &options, const char *path,
                        Method method)
{
    AuthRequest request;
    // Host selects the "\r\n\r\n"-first blank-line rule and the program's own Authorization
    // layout.
    request.side = AuthSide::Host;
    request.authentication = camera.authentication.c_str();
    request.user = camera.user.c_str();
    request.password = camera.password.c_str();
    request.uri = path;
    request.method = method == Method::Post ? kDigestPost : kDigestGet;
    request.startTick = options.startTick != 0 ? options.startTick : platform::tickMs();
    // Only a GET may be answered with 204.
    request.accept204 = method == Method::Get;
    return request;
}

// Runs the loop. A 401 that offers no scheme ends the loop as an answer; for us it is still a
// refusal, not a success.
uint32_t runRequest(const AuthRequest &request, RequestTransport &transport)
{
    // Each request gets a fresh state, so no challenge or nonce carries over from an earlier call.
    AuthState state{};
    AuthOutcome outcome;
    const uint32_t result = runAuthorizedRequest(request, state, transport, &outcome);
    transport.closeConnection();
    if (result != 0)
        return result;
    return outcome.status == 401 ? rc::Authentication : 0;
}

// The GET's body within the answer: moved to the front of the buffer, its length in *body.
uint32_t takeBody(RequestTransport &transport, uint32_t *body)
{
    char *data = transport.answer();
    const uint32_t received = transport.received();
    const AnswerHead head = readAnswerHead(data, received);
    // What is missing of a head or a body: a full buffer means there was more than we hold.
    const uint32_t cutShort = transport.full()                 ? kGetBodyTooLong
                              : transport.receiveResult() != 0 ? transport.receiveResult()
                                                               : rc::PeerClosed;
    // If no blank line ends the head among the bytes read, the head itself was cut, and cutShort
    // supplies the reason.
    if (head.headSize == kNoHeadEnd)
        return cutShort;
    const size_t rest = received - head.headSize;
    size_t length = 0;
    switch (head.framing) {
    // When no body is framed, as with a 204, the body is empty and length stays 0.
    case BodyFraming::None:
        break;
    case BodyFraming::Length:
        // This is tested before rest, so a body longer than the buffer could ever hold is reported
        // as too long rather than as missing bytes.
        if (head.length > kMaxGetBody)
            return kGetBodyTooLong;
        if (rest < head.length)
            return cutShort;
        length = static_cast<size_t>(head.length);
        break;
    case BodyFraming::Chunked: {
        // The body is decoded in place: the output is written over the chunked text, starting
        // where that text starts.
        const ChunkedState state = decodeChunked(data + head.headSize, rest, data + head.headSize, &length);
        if (state == ChunkedState::Broken)
            return kBadChunkedBody;
        if (state == ChunkedState::Incomplete)
            return cutShort;
        break;
    }
    case BodyFraming::ToClose:
        // Only the camera closing (or the time-out) ends such a body; a full buffer may hide more.
        if (transport.full())
            return kGetBodyTooLong;
        length = rest;
        break;
    }
    if (length > kMaxGetBody)
        return kGetBodyTooLong;
    // memmove is needed because source and target overlap. With length at most 2046, the zero
    // written at data[length] stays inside the buffer.
    std::memmove(data, data + head.headSize, length);
    data[length] = '\0';
    *body = static_cast<uint32_t>(length);
    return 0;
}

} // namespace

uint32_t cameraGet(const CameraTarget &camera, const char *path, char *out, uint32_t *outLength,
                   const CameraRequestOptions &options)
{
    // When out is given, outLength must be given and must not be 0. A null outLength is accepted
    // only without out.
    if (!path || (out && (!outLength || *outLength == 0)))
        return rc::InvalidParameter;
    const AuthRequest request = authRequest(camera, options, path, Method::Get);
    RequestTransport transport(camera, options, Method::Get, path, nullptr, 0);
    if (const uint32_t result = runRequest(request, transport))
        return result;
    uint32_t body = 0;
    if (const uint32_t result = takeBody(transport, &body))
        return result;
    if (out) {
        // A longer body is cut to the capacity without an error. The write to out[n] is why out
        // must hold one byte more than the capacity.
        const uint32_t n = std::min(*outLength, body);
        std::memcpy(out, transport.answer(), n);
        out[n] = '\0';
        *outLength = n;
    } else if (outLength) {
        *outLength = 0;
    }
    return 0;
}

uint32_t cameraPost(const CameraTarget &camera, const char *path, const char *body, uint32_t bodyLength,
                    const CameraRequestOptions &options)
{
    if (!path || !body || bodyLength == 0)
        return rc::InvalidParameter;
    // Too long even without credentials: known before any connection is made.
    char head[kPostCapacity];
    // An Authorization line only adds bytes. A request that is too long without it is too long in
    // every attempt, so no connection is made.
    const int n = formatPostHead(head, sizeof head, camera, path, bodyLength, AuthScheme::None, "");
    if (n < 0)
        return kRequestTextFailed;
    if (static_cast<uint64_t>(n) + bodyLength >= kPostCapacity)
        return kPostTooLong;

    const AuthRequest request = authRequest(camera, options, path, Method::Post);
    RequestTransport transport(camera, options, Method::Post, path, body, bodyLength);
    if (const uint32_t result = runRequest(request, transport))
        return result;
    // The status is only worth something when the head came whole.
    if (answerHeadSize(transport.answer(), transport.received()) == kNoHeadEnd)
        return transport.full()                 ? rc::MoreData
               : transport.receiveResult() != 0 ? transport.receiveResult()
                                                : rc::PeerClosed;
    return 0;
}

} // namespace net
