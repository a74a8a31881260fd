/*
 * Runs an RTSP camera simulator. start() opens the listening socket and an accept thread, and that
 * thread starts one thread per connection. Each RtspConnection parses requests from its socket,
 * checks Basic or Digest credentials, and answers DESCRIBE with SDP built from a VideoSource. It
 * answers SETUP with TCP-interleaved or UDP transport, and after PLAY it splits each access unit
 * into RTP packets until the client leaves. Shared holds the atomic counters, the request log and
 * the Digest nonce (both under its mutex), and a wake pipe. stop() writes to that pipe, and every
 * thread's poll sees it, so all threads return before stop() joins them.
 */
#include "tools/camsim/rtsp_server.h"

#include "net/auth/base64.h"
#include "net/auth/md5.h"
#include "platform/ascii.h"
#include "platform/rc.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

namespace camsim {

namespace {

// The request log keeps only the heads of the last 64 requests; older ones are dropped from the
// front.
constexpr size_t kLogSize = 64;
// Buffered bytes past this count with no blank line mark the connection bad. A Content-Length
// above kMaxBody does the same. Either way the connection is closed.
constexpr size_t kMaxHead = 16384;
constexpr size_t kMaxBody = 65536;
// An accepted socket is closed at once when this many worker records exist, but it is still
// counted in connections.
constexpr size_t kMaxConnections = 256;
constexpr int kIdleMs = 60000;      // a connection without a request (and not streaming)
constexpr int kSendStallMs = 20000; // a client that reads nothing for this long is dropped
// This is the 90 kHz RTP video clock: at 30 fps each unit advances the timestamp by 3000.
constexpr uint32_t kClockRate = 90000;
// This dynamic payload type matches the 96 written into the SDP.
constexpr uint8_t kPayloadType = 96;

// Strips spaces and tabs at both ends and a trailing CR, so values taken from CRLF lines lose
// their '\r'.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Skips the first line (the request line) and returns the trimmed value of the first later line
// whose name matches case-insensitively and is followed directly by ':'. For example, the line
// "cseq: 3\r" gives "3" for the name "CSeq".
std::optional<std::string_view> headerValue(std::string_view head, std::string_view name)
{
    size_t pos = head.find('\n');
    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        const size_t start = pos + 1;
        const size_t end = head.find('\n', start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        // Requiring ':' right after the name keeps "CSeq" from matching a longer header such as
        // "CSeq-X:" or "CSeq :".
        if (platform::startsWithIgnoringAsciiCase(line, name) && line.size() > name.size() && line[name.size()] == ':')
            return trim(line.substr(name.size() + 1));
        pos = end;
    }
    return std::nullopt;
}

// key=value and key="value" items of a Digest Authorization value, keys lower-cased.
std::vector<std::pair<std::string, std::string>> digestParams(std::string_view s)
{
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    // Skips separators, then reads a key up to '='. A quoted value runs to its closing quote and
    // an unquoted one runs to the next comma. For example, username="u", nc=00000001 yields
    // (username,u) and (nc,00000001). Parsing stops when no '=' is left.
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == '\t'))
            ++i;
        const size_t eq = s.find('=', i);
        if (eq == std::string_view::npos)
            break;
        std::string key(trim(s.substr(i, eq - i)));
        for (char &c : key)
            c = static_cast<char>(platform::asciiLower(c));
        i = eq + 1;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            const size_t close = s.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? s.size() : close;
            value = s.substr(i + 1, end - i - 1);
            // Skips the closing quote. With no closing quote, i becomes size()+1, which ends the
            // loop.
            i = end + 1;
        } else {
            const size_t comma = s.find(',', i);
            const size_t end = comma == std::string_view::npos ? s.size() : comma;
            value = trim(s.substr(i, end - i));
            i = end;
        }
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

// Gives the hex text of an MD5 digest, used for the Digest HA1, HA2 and response values.
std::string md5Hex(std::string_view text)
{
    char hex[net::kMd5HexSize];
    net::md5ToHex(net::md5(text), hex);
    return hex;
}

std::string base64(const std::vector<uint8_t> &bytes)
{
    return net::base64Encode(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

// The path of a request URI ("rtsp://host:port/path..." or "/path...").
std::string_view uriPath(std::string_view uri)
{
    if (platform::startsWithIgnoringAsciiCase(uri, "rtsp://")) {
        const size_t slash = uri.find('/', 7);
        return slash == std::string_view::npos ? std::string_view("/") : uri.substr(slash);
    }
    return uri;
}

// path names the stream at `base`: equal, or followed by '/' (a track or the aggregate URL).
bool pathIs(std::string_view path, std::string_view base)
{
    // With base "/live", both "/live" and "/live/trackID=0" match, but "/live2" does not.
    return path.size() >= base.size() && path.compare(0, base.size(), base) == 0 &&
           (path.size() == base.size() || path[base.size()] == '/');
}

} // namespace

// RtspSim owns this through a shared_ptr, and the accept thread and every connection thread reach
// it. counters() reads the atomics without a lock, while mutex guards log and nonce.
struct RtspSim::Shared {
    RtspOptions options;
    std::shared_ptr<VideoSource> mainSource, subSource, smallSource; // smallSource: ResolutionChange

    int listenFd = -1;
    // stop() writes one byte to wake[1] and nothing ever reads it, so wake[0] stays readable and
    // every poll on it returns.
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};

    std::atomic<uint64_t> connections{0}, requests{0}, plays{0}, units{0}, keyUnits{0}, packets{0}, unauthorized{0},
        faults{0}, active{0}, udpSessions{0}, keepAlives{0}, timedOut{0};

    mutable std::mutex mutex;
    std::deque<std::string> log;
    std::string nonce;

    // std::list keeps node addresses stable across emplace and erase, so a thread can hold a
    // pointer to its own record. done is set as the thread's last step, so reap() joins only
    // threads that are finishing.
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::list<Worker> connectionThreads;
    std::thread acceptThread;

    void acceptLoop();
    void reap(bool all);
};

namespace {

// One client connection (RTSP requests and, once playing, the stream), on its own thread.
class RtspConnection {
public:
    // Draws a random SSRC, first sequence number and timestamp base, and builds the session id
    // from 12 hex digits ("%08X%04X"). It records the peer address, which is the UDP destination
    // later; if getpeername fails, m_peer stays zeroed.
    RtspConnection(RtspSim::Shared &shared, int fd, uint16_t port)
        : m_s(shared), m_o(shared.options), m_fd(fd), m_port(port), m_random(std::random_device{}())
    {
        m_ssrc = static_cast<uint32_t>(m_random());
        m_seq = static_cast<uint16_t>(m_random());
        m_timeBase = static_cast<uint32_t>(m_random());
        char id[24];
        std::snprintf(id, sizeof id, "%08X%04X", static_cast<unsigned>(m_random()),
                      static_cast<unsigned>(m_random() & 0xFFFF));
        m_session = id;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) == 0)
            m_peer = peer;
    }
    ~RtspConnection();
    void serve();

private:
    // Ready means the socket has an event, error or hangup; Timeout means nothing happened; Gone
    // means stop() was called or poll failed.
    enum class Wait { Ready, Timeout, Gone };
    struct Request {
        std::string head;
        std::string method;
        std::string uri;
        std::string cseq;
    };

    Wait waitFor(short events, int timeoutMs);
    // Reads bytes into m_in (without waiting when wait is false); false when the peer closed
    // or stop() was called.
    bool fill(int timeoutMs);
    // Takes one whole request from m_in (interleaved frames the client sends are skipped); false
    // while none is complete.
    bool takeRequest(Request &request, bool &bad);
    bool sendAll(std::string_view bytes);
    bool answer(const Request &request, std::string_view status, std::string_view headers = {},
                std::string_view body = {});
    bool handle(const Request &request);
    bool authorized(const Request &request);
    std::string description(bool sub) const;
    bool setup(const Request &request);
    bool play(const Request &request);
    void stream();
    bool sendUnit(const AccessUnit &unit);
    bool sendPacket(const uint8_t *header, size_t headerSize, const uint8_t *payload, size_t payloadSize);
    void closeUdp();

    RtspSim::Shared &m_s;
    const RtspOptions &m_o;
    int m_fd;
    uint16_t m_port;
    std::string m_in;
    std::mt19937 m_random;

    bool m_sub = false;     // the session's stream
    bool m_setUp = false;   // SETUP done
    bool m_playing = false; // PLAY done: the stream goes out
    bool m_udp = false;
    uint8_t m_channel = 0; // interleaved RTP channel
    // These are the UDP RTP/RTCP sockets, -1 while there are none. Each UDP SETUP replaces them.
    int m_rtpFd = -1, m_rtcpFd = -1;
    uint16_t m_serverRtpPort = 0, m_serverRtcpPort = 0;
    sockaddr_in m_peer{};
    uint16_t m_clientRtpPort = 0;
    std::string m_session;
    // Holds the URI of the last successful SETUP, which is echoed as the RTP-Info url in the PLAY
    // reply.
    std::string m_setupUri;

    uint32_t m_ssrc = 0;
    uint16_t m_seq = 0;
    uint32_t m_timeBase = 0;
    // Drives the faultAfter thresholds and the odd/even choice of which units CorruptUnits
    // damages.
    uint64_t m_unitsSent = 0;
    // Counts dropped packets too, and is the basis for the dropEvery spacing.
    uint64_t m_packetsSent = 0;
    bool m_small = false; // ResolutionChange: now on the small source
    // Every handled request resets this time; the session timeout during streaming is measured
    // from it.
    std::chrono::steady_clock::time_point m_lastRequest = std::chrono::steady_clock::now();
    // Kept as a member so its capacity is reused from packet to packet.
    std::string m_packetBuffer;
};

// Closes the UDP sockets and half-closes the write side so the client sees EOF. It then reads away
// any pending input without waiting before close(), because closing with unread input can make the
// kernel reset the connection and drop the last reply.
RtspConnection::~RtspConnection()
{
    closeUdp();
    ::shutdown(m_fd, SHUT_WR);
    char scratch[4096];
    while (::recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {}
    ::close(m_fd);
}

void RtspConnection::closeUdp()
{
    if (m_rtpFd >= 0)
        ::close(m_rtpFd);
    if (m_rtcpFd >= 0)
        ::close(m_rtcpFd);
    // Resetting to -1 means a later call, such as from the destructor after setup(), closes
    // nothing twice.
    m_rtpFd = m_rtcpFd = -1;
}

RtspConnection::Wait RtspConnection::waitFor(short events, int timeoutMs)
{
    // Polls the client socket and the wake pipe together. After EINTR the poll restarts with the
    // full timeout.
    pollfd fds[2] = {{m_fd, events, 0}, {m_s.wake[0], POLLIN, 0}};
    for (;;) {
        if (m_s.stopping.load())
            return Wait::Gone;
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || (fds[1].revents & POLLIN))
            return Wait::Gone;
        if (n == 0)
            return Wait::Timeout;
        // Error and hangup count as Ready so that the following recv or send sees the EOF or error
        // itself.
        if (fds[0].revents & (events | POLLERR | POLLHUP | POLLNVAL))
            return Wait::Ready;
    }
}

// A timeout returns true with nothing appended, so callers can check their own timers. EAGAIN and
// EINTR also count as success with no data.
bool RtspConnection::fill(int timeoutMs)
{
    const Wait w = waitFor(POLLIN, timeoutMs);
    if (w == Wait::Gone)
        return false;
    if (w == Wait::Timeout)
        return true;
    char buffer[8192];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    // Zero bytes means the peer closed the connection in an orderly way.
    if (n == 0)
        return false;
    if (n < 0)
        return errno == EAGAIN || errno == EINTR;
    m_in.append(buffer, static_cast<size_t>(n));
    return true;
}

// Skips whole interleaved frames at the front, for example "$", channel 1, length 0x0008 plus 8
// bytes, which removes 12 bytes. It then needs a complete head and Content-Length body before
// taking a request. An incomplete frame or request leaves m_in untouched and returns false.
bool RtspConnection::takeRequest(Request &request, bool &bad)
{
    bad = false;
    for (;;) {
        // RTCP receiver reports and the like, interleaved as "$", channel, 16-bit length.
        if (!m_in.empty() && m_in[0] == '$') {
            if (m_in.size() < 4)
                return false;
            // The frame length is 16-bit big-endian in bytes 2 and 3.
            const size_t length = (static_cast<uint8_t>(m_in[2]) << 8) | static_cast<uint8_t>(m_in[3]);
            if (m_in.size() < 4 + length)
                return false;
            m_in.erase(0, 4 + length);
            continue;
        }
        break;
    }
    const size_t end = m_in.find("\r\n\r\n");
    if (end == std::string::npos) {
        // bad is set only when no head terminator has arrived and the buffer already holds more
        // than kMaxHead bytes; callers then close the connection.
        bad = m_in.size() > kMaxHead;
        return false;
    }
    std::string head = m_in.substr(0, end + 4);
    size_t bodyLength = 0;
    if (const auto length = headerValue(head, "Content-Length"))
        bodyLength = static_cast<size_t>(std::strtoul(std::string(*length).c_str(), nullptr, 10));
    if (bodyLength > kMaxBody) {
        bad = true;
        return false;
    }
    if (m_in.size() < end + 4 + bodyLength)
        return false;
    // The body is removed along with the head and never parsed, so SET_PARAMETER contents are
    // ignored.
    m_in.erase(0, end + 4 + bodyLength);

    request = Request{};
    request.head = std::move(head);
    const size_t lineEnd = request.head.find("\r\n");
    const std::string_view line = std::string_view(request.head).substr(0, lineEnd);
    const size_t a = line.find(' ');
    const size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (a == std::string_view::npos || b == std::string_view::npos) {
        bad = true;
        return false;
    }
    request.method = line.substr(0, a);
    request.uri = line.substr(a + 1, b - a - 1);
    // A missing CSeq leaves the field empty, so the reply carries an empty "CSeq:" line.
    if (const auto cseq = headerValue(request.head, "CSeq"))
        request.cseq = *cseq;
    // Every parsed request is counted, and its head is appended to the shared log under the mutex.
    ++m_s.requests;
    std::lock_guard lock(m_s.mutex);
    m_s.log.push_back(request.head);
    if (m_s.log.size() > kLogSize)
        m_s.log.pop_front();
    return true;
}

// The socket is non-blocking, so partial sends just advance the view, and each send that makes
// progress restarts the stall timer. Between retries the method waits up to 100 ms for
// writability. It fails on a hard error, on stop(), or after kSendStallMs (20 s) without progress.
bool RtspConnection::sendAll(std::string_view bytes)
{
    auto stalledSince = std::chrono::steady_clock::now();
    while (!bytes.empty()) {
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            stalledSince = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() - stalledSince > std::chrono::milliseconds(kSendStallMs))
            return false;
        if (waitFor(POLLOUT, 100) == Wait::Gone)
            return false;
    }
    return true;
}

// Echoes the CSeq, adds Session with its timeout once SETUP has succeeded, then the caller's
// headers (each must end in CRLF). Content-Length is added only for a non-empty body.
bool RtspConnection::answer(const Request &request, std::string_view status, std::string_view headers,
                            std::string_view body)
{
    std::string text = "RTSP/1.0 ";
    text += status;
    text += "\r\nCSeq: " + request.cseq + "\r\nServer: wh2-camsim\r\n";
    if (m_setUp)
        text += "Session: " + m_session + ";timeout=" + std::to_string(m_o.sessionTimeoutSeconds) + "\r\n";
    text += headers;
    if (!body.empty())
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    text += "\r\n";
    text += body;
    return sendAll(text);
}

bool RtspConnection::authorized(const Request &request)
{
    // The Unauthorized fault rejects every request, whatever the credentials and even with auth
    // None.
    if (m_o.fault == RtspFault::Unauthorized)
        return false;
    if (m_o.auth == RtspAuth::None)
        return true;
    const auto value = headerValue(request.head, "Authorization");
    if (!value)
        return false;
    if (m_o.auth == RtspAuth::Basic)
        return platform::startsWithIgnoringAsciiCase(*value, "Basic ") &&
               trim(value->substr(6)) == net::base64Encode(m_o.user + ":" + m_o.password);
    if (!platform::startsWithIgnoringAsciiCase(*value, "Digest "))
        return false;
    std::string username, realm, nonce, uri, response, qop, nc, cnonce;
    for (const auto &[key, v] : digestParams(value->substr(7))) {
        if (key == "username")
            username = v;
        else if (key == "realm")
            realm = v;
        else if (key == "nonce")
            nonce = v;
        else if (key == "uri")
            uri = v;
        else if (key == "response")
            response = v;
        else if (key == "qop")
            qop = v;
        else if (key == "nc")
            nc = v;
        else if (key == "cnonce")
            cnonce = v;
    }
    {
        std::lock_guard lock(m_s.mutex);
        // Only the nonce issued by start() is accepted; a client holding any other nonce gets a
        // new challenge.
        if (nonce != m_s.nonce)
            return false;
    }
    // The uri parameter must equal the request-line URI string exactly, with no normalisation.
    if (username != m_o.user || realm != m_o.realm || uri != request.uri)
        return false;
    const std::string ha1 = md5Hex(m_o.user + ":" + m_o.realm + ":" + m_o.password);
    const std::string ha2 = md5Hex(request.method + ":" + uri);
    // With qop this is MD5(HA1:nonce:nc:cnonce:auth:HA2); without it, MD5(HA1:nonce:HA2). Here HA1
    // is MD5(user:realm:password) and HA2 is MD5(method:uri).
    const std::string expected = m_o.qopAuth ? md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                             : md5Hex(ha1 + ":" + nonce + ":" + ha2);
    if (m_o.qopAuth && (qop != "auth" || nc.empty() || cnonce.empty()))
        return false;
    return response == expected;
}

// Builds one SDP session with aggregate control "*" and a single media line. That line is a PCMU
// audio track under the AudioOnly fault, otherwise payload type 96 video whose fmtp carries the
// source's parameter sets.
std::string RtspConnection::description(bool sub) const
{
    const std::shared_ptr<VideoSource> &source = sub ? m_s.subSource : m_s.mainSource;
    std::string sdp = "v=0\r\no=- " + m_session + " 1 IN IP4 " + m_o.address +
                      "\r\ns=wh2-camsim\r\nt=0 0\r\na=control:*\r\na=range:npt=0-\r\n";
    if (m_o.fault == RtspFault::AudioOnly) {
        sdp += "m=audio 0 RTP/AVP 0\r\nc=IN IP4 0.0.0.0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=0\r\n";
        return sdp;
    }
    const auto sets = source->parameterSets();
    sdp += "m=video 0 RTP/AVP 96\r\nc=IN IP4 0.0.0.0\r\n";
    if (m_o.codec == RtspCodec::H264) {
        sdp += "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1";
        for (const auto &set : sets)
            if (!set.empty() && (set[0] & 0x1F) == 7 && set.size() >= 4) {
                char profile[16];
                std::snprintf(profile, sizeof profile, "%02X%02X%02X", set[1], set[2], set[3]);
                sdp += std::string(";profile-level-id=") + profile;
                break;
            }
        std::string list;
        // All parameter sets, in the source's order, are base64-encoded and joined with commas.
        for (const auto &set : sets)
            list += (list.empty() ? "" : ",") + base64(set);
        sdp += ";sprop-parameter-sets=" + list + "\r\n";
    } else {
        sdp += "a=rtpmap:96 H265/90000\r\na=fmtp:96 ";
        const char *names[] = {"sprop-vps", "sprop-sps", "sprop-pps"};
        bool first = true;
        for (const auto &set : sets) {
            // H.265 types 32, 33 and 34 index the names as type-32; other NAL types are left out.
            const uint32_t type = nalType(RtspCodec::H265, set.data());
            if (type < 32 || type > 34)
                continue;
            sdp += std::string(first ? "" : ";") + names[type - 32] + "=" + base64(set);
            first = false;
        }
        sdp += "\r\n";
    }
    char rate[32];
    // %g prints 15 as "15" and 29.97 as "29.97".
    std::snprintf(rate, sizeof rate, "a=framerate:%g\r\n", m_o.fps);
    sdp += rate;
    sdp += "a=control:trackID=0\r\n";
    return sdp;
}

bool RtspConnection::setup(const Request &request)
{
    const std::string_view transport = headerValue(request.head, "Transport").value_or("");
    std::string reply;
    char ssrc[16];
    std::snprintf(ssrc, sizeof ssrc, "%08X", m_ssrc);
    // Any Transport containing "RTP/AVP/TCP" selects interleaved TCP, where only the first channel
    // number carries RTP. Anything else is treated as UDP.
    if (transport.find("RTP/AVP/TCP") != std::string_view::npos) {
        unsigned a = 0, b = 1;
        const size_t at = transport.find("interleaved=");
        if (at != std::string_view::npos)
            std::sscanf(std::string(transport.substr(at + 12)).c_str(), "%u-%u", &a, &b);
        m_channel = static_cast<uint8_t>(a);
        m_udp = false;
        reply = "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(a) + "-" + std::to_string(b) +
                ";ssrc=" + ssrc + "\r\n";
    } else {
        const size_t at = transport.find("client_port=");
        unsigned a = 0, b = 0;
        if (at == std::string_view::npos ||
            std::sscanf(std::string(transport.substr(at + 12)).c_str(), "%u-%u", &a, &b) < 1 || a == 0 || a > 65535)
            return answer(request, "461 Unsupported Transport");
        // A repeated UDP SETUP closes the previous socket pair before opening a new one.
        closeUdp();
        for (int *fd : {&m_rtpFd, &m_rtcpFd}) {
            *fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, m_o.address.c_str(), &local.sin_addr);
            if (*fd < 0 || ::bind(*fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
                return answer(request, "500 Internal Server Error");
        }
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ::getsockname(m_rtpFd, reinterpret_cast<sockaddr *>(&bound), &length);
        m_serverRtpPort = ntohs(bound.sin_port);
        length = sizeof bound;
        ::getsockname(m_rtcpFd, reinterpret_cast<sockaddr *>(&bound), &length);
        m_serverRtcpPort = ntohs(bound.sin_port);
        m_clientRtpPort = static_cast<uint16_t>(a);
        m_udp = true;
        ++m_s.udpSessions;
        // With no second client port (b=0), RTCP is reported as a+1, so 5000 becomes "5000-5001".
        reply = "Transport: RTP/AVP;unicast;client_port=" + std::to_string(a) + "-" + std::to_string(b ? b : a + 1) +
                ";server_port=" + std::to_string(m_serverRtpPort) + "-" + std::to_string(m_serverRtcpPort) +
                ";ssrc=" + ssrc + "\r\n";
    }
    // Setting m_setUp before answer() makes this 200 reply the first one that carries the Session
    // header.
    m_setUp = true;
    m_setupUri = request.uri;
    return answer(request, "200 OK", reply);
}

bool RtspConnection::play(const Request &request)
{
    // PLAY before a successful SETUP is refused with 455 and leaves the connection open.
    if (!m_setUp)
        return answer(request, "455 Method Not Valid in This State");
    char info[512];
    // RTP-Info reports the constructor's random first sequence number and the timestamp base.
    std::snprintf(info, sizeof info, "Range: npt=0.000-\r\nRTP-Info: url=%s;seq=%u;rtptime=%u\r\n", m_setupUri.c_str(),
                  static_cast<unsigned>(m_seq), static_cast<unsigned>(m_timeBase));
    if (!answer(request, "200 OK", info))
        return false;
    // m_playing is set only after the reply went out; serve() then hands the connection to
    // stream().
    m_playing = true;
    ++m_s.plays;
    return true;
}

// Returns false when the connection must close. The order matters: keep-alive counting, the
// Garbage fault, OPTIONS and TEARDOWN (which need no credentials), the auth check,
// GET/SET_PARAMETER, the path check, then the remaining methods.
bool RtspConnection::handle(const Request &request)
{
    const std::string &m = request.method;
    m_lastRequest = std::chrono::steady_clock::now();
    // Keep-alives are counted before the auth check, so rejected ones still count.
    if (m_playing && (m == "GET_PARAMETER" || m == "SET_PARAMETER" || m == "OPTIONS"))
        ++m_s.keepAlives;
    if (m_o.fault == RtspFault::Garbage) {
        ++m_s.faults;
        // The fault sends a fixed 22-byte non-RTSP reply to the first request and then closes.
        sendAll(std::string("\x16\x03\x01 what camera?\r\n\r\n\x01\x02\x03", 22));
        return false;
    }
    if (m == "OPTIONS")
        return answer(request, "200 OK",
                      "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER, SET_PARAMETER\r\n");
    if (m == "TEARDOWN") {
        // The 200 goes out and then the connection closes, which also ends any stream.
        answer(request, "200 OK");
        return false;
    }
    if (!authorized(request)) {
        ++m_s.unauthorized;
        std::string challenge;
        // A Digest challenge is sent when auth is Digest, or when auth is None but the
        // Unauthorized fault rejects anyway. A Basic challenge is sent when auth is Basic, with or
        // without that fault.
        if (m_o.auth == RtspAuth::Digest || (m_o.auth == RtspAuth::None && m_o.fault == RtspFault::Unauthorized)) {
            std::lock_guard lock(m_s.mutex);
            challenge = "WWW-Authenticate: Digest realm=\"" + m_o.realm + "\", nonce=\"" + m_s.nonce + "\"" +
                        (m_o.qopAuth ? ", qop=\"auth\"" : "") + "\r\n";
        } else {
            challenge = "WWW-Authenticate: Basic realm=\"" + m_o.realm + "\"\r\n";
        }
        return answer(request, "401 Unauthorized", challenge);
    }
    if (m == "GET_PARAMETER" || m == "SET_PARAMETER")
        return answer(request, "200 OK");
    const std::string_view path = uriPath(request.uri);
    // The sub path is tested first. With main "/live" and sub "/live/sub", a request for
    // "/live/sub" goes to the sub stream even though it also matches the main path.
    const bool sub = m_o.subStream && pathIs(path, m_o.subPath);
    if (!sub && !pathIs(path, m_o.mainPath))
        return answer(request, "404 Not Found");
    if (m == "DESCRIBE") {
        if (m_o.fault == RtspFault::SilentDescribe) {
            ++m_s.faults;
            // Never answered: wait until the client gives up.
            while (fill(1000) && !m_s.stopping.load()) {}
            return false;
        }
        m_sub = sub;
        const std::string base = "rtsp://" + m_o.address + ":" + std::to_string(m_port) + std::string(path) +
                                 (path.empty() || path.back() != '/' ? "/" : "");
        return answer(request, "200 OK", "Content-Base: " + base + "\r\nContent-Type: application/sdp\r\n",
                      description(sub));
    }
    if (m == "SETUP") {
        // SETUP chooses the stream from its own URI too, so a SETUP without DESCRIBE still picks
        // the right source.
        m_sub = sub;
        return setup(request);
    }
    if (m == "PLAY")
        return play(request);
    if (m == "PAUSE")
        return answer(request, "200 OK");
    return answer(request, "501 Not Implemented");
}

// header points to a 12-byte RTP header followed by headerSize FU bytes. Both counters go up
// before the drop check, so dropped packets count too. The drop applies only to UDP: with
// dropEvery 10, packets 10, 20 and so on are skipped.
bool RtspConnection::sendPacket(const uint8_t *header, size_t headerSize, const uint8_t *payload, size_t payloadSize)
{
    ++m_packetsSent;
    ++m_s.packets;
    const size_t size = 12 + headerSize + payloadSize;
    if (m_udp) {
        if (m_o.fault == RtspFault::DropPackets && m_o.dropEvery > 0 && m_packetsSent % m_o.dropEvery == 0) {
            ++m_s.faults;
            return true;
        }
    }
    m_packetBuffer.clear();
    if (!m_udp) {
        m_packetBuffer.push_back('$');
        m_packetBuffer.push_back(static_cast<char>(m_channel));
        // TCP framing is '$', the channel, then the 16-bit big-endian packet size. Because start()
        // caps maxPayload at 60000, size stays at most 60012, within 16 bits.
        m_packetBuffer.push_back(static_cast<char>(size >> 8));
        m_packetBuffer.push_back(static_cast<char>(size & 0xFF));
    }
    m_packetBuffer.append(reinterpret_cast<const char *>(header), 12);
    m_packetBuffer.append(reinterpret_cast<const char *>(header + 12), headerSize);
    m_packetBuffer.append(reinterpret_cast<const char *>(payload), payloadSize);
    if (!m_udp)
        return sendAll(m_packetBuffer);
    // Datagrams go to the peer's TCP address at the client RTP port from SETUP.
    sockaddr_in to = m_peer;
    to.sin_port = htons(m_clientRtpPort);
    // A full socket buffer drops the packet, as a network would.
    (void)::sendto(m_rtpFd, m_packetBuffer.data(), m_packetBuffer.size(), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr *>(&to), sizeof to);
    return true;
}

bool RtspConnection::sendUnit(const AccessUnit &unit)
{
    const double fps = m_o.fps > 0 ? m_o.fps : 15;
    // Timestamps come from the unit number, not the wall clock. At fps 25, unit 50 gives
    // m_timeBase+180000, and an fps of 0 or less is treated as 15.
    const uint32_t timestamp = m_timeBase + static_cast<uint32_t>(static_cast<double>(unit.number) * kClockRate / fps);
    std::vector<uint8_t> scratch;
    const std::vector<uint8_t> *bytes = &unit.bytes;
    // Corruption starts once faultAfter units have gone out and hits every odd-numbered send (1,
    // 3, 5 and so on).
    const bool corrupt = m_o.fault == RtspFault::CorruptUnits && m_unitsSent >= m_o.faultAfter && (m_unitsSent & 1);
    std::vector<NalSpan> nals = splitAnnexB(bytes->data(), bytes->size());
    if (corrupt) {
        ++m_s.faults;
        scratch = unit.bytes;
        // The NALs are split again over the scratch copy so the spans point into it; the
        // const_cast below writes only into scratch, never into the shared unit.
        nals = splitAnnexB(scratch.data(), scratch.size());
        for (const NalSpan &nal : nals) {
            const uint32_t type = nalType(m_o.codec, nal.data);
            const bool slice = m_o.codec == RtspCodec::H264 ? (type >= 1 && type <= 5) : type <= 21;
            // Only slice NALs of at least 16 bytes are touched: H.264 types 1-5 or H.265 types
            // 0-21. Each gets 8 XORs with a non-zero value at random offsets after its first 8
            // bytes.
            if (!slice || nal.size < 16)
                continue;
            uint8_t *p = const_cast<uint8_t *>(nal.data);
            for (int k = 0; k < 8; ++k)
                p[8 + m_random() % (nal.size - 8)] ^= static_cast<uint8_t>(1 + m_random() % 255);
        }
    }
    const size_t headerBytes = m_o.codec == RtspCodec::H264 ? 1 : 2;
    std::vector<const NalSpan *> sendable;
    for (const NalSpan &nal : nals) {
        // A NAL no longer than its header has no payload to send and is skipped.
        if (nal.size <= headerBytes)
            continue;
        const uint32_t type = nalType(m_o.codec, nal.data);
        const bool parameterSet = m_o.codec == RtspCodec::H264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
        // With this option, parameter sets travel only in the SDP and are left out of the stream.
        if (parameterSet && m_o.parameterSetsInDescriptionOnly)
            continue;
        sendable.push_back(&nal);
    }
    // Holds the 12 RTP header bytes plus up to 3 FU bytes; H.265 needs all 3 (a 2-byte payload
    // header and the FU header).
    uint8_t rtp[12 + 3];
    for (size_t n = 0; n < sendable.size(); ++n) {
        const NalSpan &nal = *sendable[n];
        const bool lastNal = n + 1 == sendable.size();
        // Writes version 2, the marker bit only when asked, payload type 96, the next sequence
        // number (wrapping at 16 bits), the unit's shared timestamp and the SSRC.
        auto fillHeader = [&](bool marker) {
            rtp[0] = 0x80;
            rtp[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | kPayloadType);
            rtp[2] = static_cast<uint8_t>(m_seq >> 8);
            rtp[3] = static_cast<uint8_t>(m_seq);
            ++m_seq;
            for (int i = 0; i < 4; ++i) {
                rtp[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
                rtp[8 + i] = static_cast<uint8_t>(m_ssrc >> (24 - 8 * i));
            }
        };
        // A NAL that fits is sent whole as a single NAL unit packet, and the marker goes on the
        // unit's last NAL.
        if (nal.size <= m_o.maxPayload) {
            fillHeader(lastNal);
            if (!sendPacket(rtp, 0, nal.data, nal.size))
                return false;
            continue;
        }
        // Fragmentation units: the NAL header moves into the FU headers (RFC 6184 5.8, RFC 7798 4.4.3).
        const uint32_t type = nalType(m_o.codec, nal.data);
        const size_t fuHeaderBytes = headerBytes + 1;
        // maxPayload is at least 16 after start(), so room is at least 13 and the fallback of 1 is
        // not reached from there.
        const size_t room = m_o.maxPayload > fuHeaderBytes ? m_o.maxPayload - fuHeaderBytes : 1;
        // The NAL header itself is not sent; its bits travel in the FU bytes. For example, an
        // H.264 NAL of 3001 bytes with maxPayload 1400 gets room 1398 and goes as pieces of 1398,
        // 1398 and 204, with S set on the first and E on the last.
        size_t at = headerBytes;
        while (at < nal.size) {
            const size_t piece = std::min(room, nal.size - at);
            const bool start = at == headerBytes, end = at + piece == nal.size;
            fillHeader(lastNal && end);
            if (m_o.codec == RtspCodec::H264) {
                // FU-A indicator: the F and NRI bits from the original header with type 28. The FU
                // header is the S and E bits plus the original type.
                rtp[12] = static_cast<uint8_t>((nal.data[0] & 0xE0) | 28);
                rtp[13] = static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | type);
            } else {
                // Keeps the F bit and the low layer-id bit of the first byte with type 49 and
                // copies the second header byte. The FU header carries S and E plus the 6-bit
                // original type.
                rtp[12] = static_cast<uint8_t>((nal.data[0] & 0x81) | (49 << 1));
                rtp[13] = nal.data[1];
                rtp[14] = static_cast<uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | type);
            }
            if (!sendPacket(rtp, fuHeaderBytes, nal.data + at, piece))
                return false;
            at += piece;
        }
    }
    // The unit counters rise only after every packet of the unit has been handed off.
    ++m_unitsSent;
    ++m_s.units;
    if (unit.key)
        ++m_s.keyUnits;
    return true;
}

// Sends each unit the source offers. When none is ready, it waits up to 50 ms for client input,
// handles any requests, checks the session timeout and drains the UDP sockets. Any send failure,
// close, TEARDOWN or timeout returns, and the connection then ends.
void RtspConnection::stream()
{
    std::shared_ptr<VideoSource> source = m_sub ? m_s.subSource : m_s.mainSource;
    UnitPtr last;
    for (;;) {
        // The switch happens once, after faultAfter units, to the half-size source: for example,
        // 1920x1080 becomes 960x540.
        if (m_o.fault == RtspFault::ResolutionChange && !m_small && m_unitsSent >= m_o.faultAfter && m_s.smallSource) {
            ++m_s.faults;
            m_small = true;
            source = m_s.smallSource;
            last.reset(); // starts at a key unit of the small stream
        }
        const uint64_t number = source->currentNumber();
        // next() receives the current picture number and the last unit sent, and returns null when
        // nothing new is ready.
        if (UnitPtr unit = source->next(number, last)) {
            if (!sendUnit(*unit))
                return;
            last = unit;
            if (m_o.fault == RtspFault::CloseAfterFirstKey && unit->key) {
                ++m_s.faults;
                return;
            }
            continue;
        }
        // Wait for the next picture, answering what the client sends meanwhile.
        const int wait = static_cast<int>(std::min<uint32_t>(source->msUntil(number + 1), 50));
        if (!fill(std::max(wait, 1)))
            return;
        Request request;
        bool bad = false;
        while (takeRequest(request, bad))
            if (!handle(request))
                return;
        if (bad)
            return;
        // With sessionTimeoutSeconds at 60, a client that sends no request of any kind for over 60
        // s while streaming is dropped and counted in timedOut.
        if (m_o.enforceSessionTimeout &&
            std::chrono::steady_clock::now() - m_lastRequest > std::chrono::seconds(m_o.sessionTimeoutSeconds)) {
            ++m_s.timedOut;
            return;
        }
        if (m_udp) {
            char scratch[2048];
            // Datagrams the client sends to the server ports are read and discarded without
            // waiting.
            while (::recv(m_rtcpFd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {}
            while (::recv(m_rtpFd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {}
        }
    }
}

// Handles requests until PLAY succeeds, then stays in stream() until the connection ends. The idle
// timer restarts after each handled request, and 60 s with no complete request closes the
// connection.
void RtspConnection::serve()
{
    auto idleSince = std::chrono::steady_clock::now();
    for (;;) {
        Request request;
        bool bad = false;
        if (takeRequest(request, bad)) {
            if (!handle(request))
                return;
            idleSince = std::chrono::steady_clock::now();
            if (m_playing) {
                stream();
                return;
            }
            continue;
        }
        if (bad)
            return;
        if (std::chrono::steady_clock::now() - idleSince > std::chrono::milliseconds(kIdleMs))
            return;
        if (!fill(500))
            return;
    }
}

} // namespace

// Joins finished workers, or every worker when all is true; that join returns once stop's wake
// byte releases each thread. It runs only on the accept thread, or in stop() after that thread has
// been joined, so the list is never walked by two threads at once.
void RtspSim::Shared::reap(bool all)
{
    for (auto it = connectionThreads.begin(); it != connectionThreads.end();) {
        if (all || it->done.load()) {
            it->thread.join();
            it = connectionThreads.erase(it);
        } else {
            ++it;
        }
    }
}

void RtspSim::Shared::acceptLoop()
{
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&local), &length);
    // The listening port is passed to each connection for its Content-Base URLs.
    const uint16_t port = ntohs(local.sin_port);
    while (!stopping.load()) {
        const int n = ::poll(fds, 2, 500);
        reap(false);
        if (n < 0 && errno != EINTR)
            return;
        // A readable wake pipe only continues the loop, whose condition then sees stopping.
        if (n <= 0 || (fds[1].revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections;
        // The limit counts finished but unreaped records as well; reap() has just run, so few of
        // those remain.
        if (connectionThreads.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++active;
        Worker *record = &connectionThreads.emplace_back();
        // The record pointer stays valid because std::list never moves its nodes.
        record->thread = std::thread([this, fd, record, port] {
            {
                // The scope makes the connection's destructor close the socket before active goes
                // down and done is set.
                RtspConnection connection(*this, fd, port);
                connection.serve();
            }
            --active;
            record->done.store(true);
        });
    }
}

RtspSim::RtspSim(RtspOptions options) : m_options(std::move(options)) {}

RtspSim::~RtspSim()
{
    stop();
}

bool RtspSim::running() const
{
    // True from a successful start() until stop() has joined the accept thread.
    return m_shared && m_shared->acceptThread.joinable();
}

std::string RtspSim::url(bool subStream) const
{
    // m_port is 0 until start() succeeds.
    return "rtsp://" + m_options.address + ":" + std::to_string(m_port) +
           (subStream ? m_options.subPath : m_options.mainPath);
}

// Returns 0 on success, 1 when already running, rc::InvalidParameter for bad options or address,
// and 50 when a video source cannot be made (the error is printed). Otherwise it returns errno
// from the socket calls. Port 0 gets an ephemeral port, read back with getsockname.
uint32_t RtspSim::start()
{
    if (running())
        return 1;
    const RtspOptions &o = m_options;
    // maxPayload must be 16..60000, paths must start with '/', and an enabled sub path must differ
    // from the main path.
    if (o.maxPayload < 16 || o.maxPayload > 60000 || o.mainPath.empty() || o.mainPath[0] != '/' ||
        (o.subStream && (o.subPath.empty() || o.subPath[0] != '/' || o.subPath == o.mainPath)))
        return rc::InvalidParameter;
    auto shared = std::make_shared<Shared>();
    shared->options = o;
    std::string error;
    VideoSourceOptions main{o.width, o.height, o.fps, o.gop, o.quality, o.codec, o.noise};
    shared->mainSource = VideoSource::get(main, &error);
    if (shared->mainSource && o.subStream)
        shared->subSource =
            VideoSource::get({o.subWidth, o.subHeight, o.fps, o.gop, o.quality, o.codec, o.noise}, &error);
    if (shared->mainSource && o.fault == RtspFault::ResolutionChange)
        shared->smallSource = VideoSource::get(
            {(o.width / 4) * 2, (o.height / 4) * 2, o.fps, o.gop, o.quality, o.codec, o.noise}, &error);
    if (!shared->mainSource || (o.subStream && !shared->subSource) ||
        (o.fault == RtspFault::ResolutionChange && !shared->smallSource)) {
        std::fprintf(stderr, "camsim: %s\n", error.c_str());
        return 50;
    }
    {
        std::mt19937_64 random{std::random_device{}()};
        char nonce[40];
        // 64 random bits become 16 hex digits; this one nonce serves every connection until the
        // next start().
        std::snprintf(nonce, sizeof nonce, "%016llx", static_cast<unsigned long long>(random()));
        shared->nonce = nonce;
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(o.port);
    if (::inet_pton(AF_INET, o.address.c_str(), &address.sin_addr) != 1)
        return rc::InvalidParameter;
    shared->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (shared->listenFd < 0)
        return static_cast<uint32_t>(errno);
    const int one = 1;
    ::setsockopt(shared->listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t length = sizeof address;
    if (::bind(shared->listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(shared->listenFd, 64) != 0 ||
        ::getsockname(shared->listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        ::pipe2(shared->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(shared->listenFd);
        return static_cast<uint32_t>(err);
    }
    m_port = ntohs(address.sin_port);
    Shared *s = shared.get();
    // The thread gets a raw pointer; m_shared keeps Shared alive, and stop() joins this thread.
    shared->acceptThread = std::thread([s] { s->acceptLoop(); });
    m_shared = std::move(shared);
    return 0;
}

// Sets stopping and writes the wake byte, then joins the accept thread, so no new workers start.
// Only after joining every worker does it close descriptors and release the sources. m_shared is
// kept, so counters() and requestLog() still work after stop().
void RtspSim::stop()
{
    if (!running())
        return;
    Shared &s = *m_shared;
    s.stopping.store(true);
    const char byte = 1;
    (void)!::write(s.wake[1], &byte, 1);
    s.acceptThread.join();
    s.reap(true);
    ::close(s.listenFd);
    ::close(s.wake[0]);
    ::close(s.wake[1]);
    s.listenFd = s.wake[0] = s.wake[1] = -1;
    s.mainSource.reset();
    s.subSource.reset();
    s.smallSource.reset();
}

RtspCounters RtspSim::counters() const
{
    // Each counter is loaded on its own, so the values need not come from one instant.
    RtspCounters c;
    if (!m_shared)
        return c;
    const Shared &s = *m_shared;
    c.connections = s.connections.load();
    c.requests = s.requests.load();
    c.plays = s.plays.load();
    c.units = s.units.load();
    c.keyUnits = s.keyUnits.load();
    c.packets = s.packets.load();
    c.unauthorized = s.unauthorized.load();
    c.faults = s.faults.load();
    c.active = s.active.load();
    c.udpSessions = s.udpSessions.load();
    c.keepAlives = s.keepAlives.load();
    c.timedOut = s.timedOut.load();
    return c;
}

std::vector<std::string> RtspSim::requestLog() const
{
    if (!m_shared)
        return {};
    std::lock_guard lock(m_shared->mutex);
    // Returns a copy taken under the mutex, oldest request first.
    return {m_shared->log.begin(), m_shared->log.end()};
}

// Fills template items from the simulator's options and bound port. Special joins its flags with
// commas, so H.265 with udp and extraSpecial "X" gives "VIDEO=H265,TRANSPORT=UDP,X".
TemplateItems rtspfeedTemplate(const RtspSim &sim, const TemplateSettings &settings, bool udp)
{
    const RtspOptions &o = sim.options();
    std::string special = o.codec == RtspCodec::H265 ? "VIDEO=H265" : "";
    if (udp)
        special += std::string(special.empty() ? "" : ",") + "TRANSPORT=UDP";
    if (!settings.extraSpecial.empty())
        special += (special.empty() ? "" : ",") + settings.extraSpecial;
    // User name and password are filled only when requests will actually be challenged.
    const bool credentials = o.auth != RtspAuth::None || o.fault == RtspFault::Unauthorized;
    TemplateItems items = {
        {"Camera name", settings.name},
        {"Camera driver", settings.driver},
        {"Camera IP addr", o.address},
        {"Port", std::to_string(sim.port())},
        {"User name", credentials ? o.user : ""},
        {"Password", credentials ? o.password : ""},
        {"startup command", o.mainPath},
        {"Sub-stream command", o.subStream ? o.subPath : ""},
        {"Record folder", ""},
        {"Special", special},
    };
    // The auto-restart item is appended only when a value is given.
    if (!settings.autoRestart.empty())
        items.emplace_back("Auto-restart camera", settings.autoRestart);
    return items;
}

} // namespace camsim
