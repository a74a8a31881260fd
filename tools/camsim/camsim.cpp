/*
 * Simulates an HTTP camera over IPv4. start() checks the options, builds the picture sources and a
 * first Digest nonce, and binds a listening socket served by an accept thread, which runs each
 * connection on a thread of its own. A Connection reads request heads, checks Basic or Digest
 * credentials against the shared nonce, and answers with one JPEG, a multipart stream, a macro
 * echo, a 401, a 503 or a configured fault, chunked or trickled on request. Every thread shares
 * one Shared record of atomic counters, mutex-guarded logs and a wake pipe. stop() writes to that
 * pipe and joins every thread before closing the sockets.
 */
#include "tools/camsim/camsim.h"

#include "tools/camsim/frame_source.h"
#include "tools/camsim/macro_endpoint.h"

#include "net/auth/base64.h"
#include "net/auth/md5.h"
#include "platform/ascii.h"
#include "platform/rc.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <initializer_list>
#include <list>
#include <mutex>
#include <optional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace camsim {

namespace {

// Both the request log and the macro log keep at most this many entries, dropping the oldest
// first.
constexpr size_t kLogSize = 64;
// A head that grows past this many bytes without its blank line ends the connection.
constexpr size_t kMaxHead = 16384;
// Connections past this many threads are still accepted and counted, but they are closed at once.
constexpr size_t kMaxConnections = 256;
constexpr int kIdleMs = 60000;       // a kept-alive connection without a request
constexpr int kSendStallMs = 20000;  // a client that reads nothing for this long is dropped
// With fps 0 the sources are still built at this rate, and the stream sends each new picture as
// soon as it exists instead of pacing to a schedule.
constexpr double kAsFastRate = 30.0; // pictures change this often with fps 0

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return platform::startsWithIgnoringAsciiCase(text, prefix);
}

// Spaces and tabs come off both ends, and a CR comes off the end as well, so a header line cut at
// its LF loses the CR that came before it.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The value of the first header line named `name` (without the colon), or nullopt.
std::optional<std::string_view> headerValue(std::string_view head, std::string_view name)
{
    // Starts after the first LF, so the request line is never matched. A line matches only when
    // the colon follows the name at once, ignoring case: "authorization: Digest x" matches
    // "Authorization", but "Authorization-X: y" does not.
    size_t pos = head.find('\n');
    while (pos != std::string_view::npos && pos + 1 < head.size()) {
        const size_t start = pos + 1;
        size_t end = head.find('\n', start);
        // A last line without an LF runs to the end of the head.
        std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        if (startsWithNoCase(line, name) && line.size() > name.size() && line[name.size()] == ':')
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
    // Each pass skips separators, takes the key up to the next '=', and then reads one value. For
    // example, `username="u", qop=auth` gives ("username","u") and ("qop","auth").
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == ',' || s[i] == '\t'))
            ++i;
        const size_t eq = s.find('=', i);
        // Text left over without an '=' ends the parse, and the items before it are kept.
        if (eq == std::string_view::npos)
            break;
        std::string key(trim(s.substr(i, eq - i)));
        for (char &c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        i = eq + 1;
        std::string value;
        // A quoted value runs to the next quote with no escapes, and an unclosed quote takes the
        // rest of the text. Moving i past the closing quote, or past the end, sets up the next
        // item or ends the loop.
        if (i < s.size() && s[i] == '"') {
            const size_t close = s.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? s.size() : close;
            value = s.substr(i + 1, end - i - 1);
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

// The HTML page of a 401, padded to `size` bytes when that is more than its fixed text.
std::string challengePage(size_t size)
{
    std::string head = "<!DOCTYPE html>\n<html><head>\n<title>401 Unauthorized</title>\n</head><body>\n"
                       "<h1>Unauthorized</h1>\n<p>The server could not verify that you may access this "
                       "resource: the credentials are wrong or missing.</p>\n";
    const std::string tail = "\n</body></html>\n";
    std::string filler;
    // Each step adds an HTML comment of up to 64 dots plus 8 bytes of markup, or fills with
    // newlines once fewer than 8 bytes remain, so the page always comes out exactly `size` bytes
    // long. With 10 bytes left, the step adds "<!--" then 2 dots then "-->\n".
    while (head.size() + filler.size() + tail.size() < size) {
        const size_t left = size - head.size() - filler.size() - tail.size();
        filler += left >= 8 ? std::string("<!--") + std::string(std::min<size_t>(left - 8, 64), '.') + "-->\n"
                            : std::string(left, '\n');
    }
    return head + filler + tail;
}

std::string md5Hex(std::string_view text)
{
    char hex[net::kMd5HexSize];
    net::md5ToHex(net::md5(text), hex);
    return hex;
}

std::string hexBytes(const std::vector<uint8_t> &bytes)
{
    // Upper-case digits, two per byte: {0x0A, 0xFF} gives "0AFF".
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

} // namespace

// Returns the first problem found as text, or an empty string when every check passes. start()
// refuses to run whenever this text is not empty.
std::string validate(const Options &o)
{
    in_addr parsed{};
    if (::inet_pton(AF_INET, o.address.c_str(), &parsed) != 1)
        return "the address must be a dotted IPv4 address";
    if (o.width < 16 || o.width > 8192 || o.height < 16 || o.height > 8192)
        return "picture size must be 16 to 8192 pixels each way";
    // OR-ing the two sizes sets bit 0 when either of them is odd.
    if (o.video == Video::Mpeg4 && ((o.width | o.height) & 1))
        return "MPEG-4 needs an even width and height";
    if (o.quality < 1 || o.quality > 100)
        return "quality must be 1 to 100";
    // Written as a negated range test so that a NaN rate fails as well.
    if (!(o.fps >= 0 && o.fps <= 120))
        return "fps must be 0 to 120";
    // Positive rates below 0.01 are refused, while 0 keeps its own meaning of as fast as
    // kAsFastRate.
    if (o.fps > 0 && o.fps < 0.01)
        return "fps must be 0 or at least 0.01";
    if (o.boundary.empty() || o.boundary.size() > 69)
        return "boundary must be 1 to 69 characters";
    for (char c : o.boundary) {
        if (c < ' ' || c > '~' || c == '"')
            return "boundary must be printable and hold no double quote";
        // Only the quoted form of the boundary parameter can carry a space, since the plain and
        // misspelt forms would be cut at it.
        if (c == ' ' && o.boundaryStyle != BoundaryStyle::Quoted)
            return "a boundary with a space must be quoted";
    }
    if (o.mode == Mode::SinglePicture && o.video != Video::Jpeg)
        return "single-picture mode serves JPEG only";
    if (o.fault == Fault::BadChunkSize && !o.chunked)
        return "the bad chunk-size fault needs chunked answers";
    if (o.chunkSize > 0x7FFFFFFFu)
        return "chunk size must be below 2^31";
    // The interval matters only while trickling, so it is checked only then.
    if (o.trickleBytes > 0 && (o.trickleMs < 1 || o.trickleMs > 10000))
        return "trickle interval must be 1 to 10000 ms";
    // RFC 2617 3.2.2.2: MD5-sess hashes the client's cnonce, which is sent only with a qop.
    if (o.md5Sess && !o.qopAuth && (o.auth == Auth::Digest || o.auth == Auth::BasicAndDigest))
        return "MD5-sess needs qop auth";
    // The qop list is copied between double quotes into the challenge header, so a quote, CR or LF
    // inside it would break that header.
    if (o.qopOptions.empty() || o.qopOptions.find_first_of("\"\r\n") != std::string::npos)
        return "the qop list must be one line of text without double quotes";
    // Basic credentials are the user and password joined with ':', so a colon in the user name
    // would make that join ambiguous.
    if (o.user.find(':') != std::string::npos)
        return "user name must not hold ':'";
    if (o.challengePageBytes > (1u << 20))
        return "challenge page must be at most 1 MiB";
    return {};
}

// 64-bit FNV-1a over the bytes. Empty data gives the starting basis unchanged.
uint64_t pictureHash(const void *data, size_t size)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint64_t hash = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

// One record is made per start() and owned by the CamSim through a shared pointer. The accept
// thread and the connection threads use it by reference, and stop() joins all of them before
// closing its descriptors.
struct CamSim::Shared {
    Options options;
    std::shared_ptr<FrameSource> source;     // pictures in options.video
    std::shared_ptr<FrameSource> jpegSource; // snapshots at /picture.jpg

    int listenFd = -1;
    // stop() never reads the byte back, so after stop() every poll on the read end finds it ready.
    int wake[2] = {-1, -1}; // written once by stop(); every wait polls the read end
    std::atomic<bool> stopping{false};

    // Connection threads update these without the mutex, and counters() reads each one separately.
    std::atomic<uint64_t> connections{0}, requests{0}, frames{0}, unauthorized{0}, busy{0}, faults{0}, active{0};
    // Counts requests that passed authorization on the picture path only, not macro requests. With
    // busyEvery 3, the 3rd, 6th, 9th and later such requests get the 503.
    std::atomic<uint64_t> authorized{0}; // requests past authorization, for busyEvery

    mutable std::mutex mutex; // the logs and the nonce state
    std::deque<std::string> log;
    std::deque<CamSim::SentPicture> sent; // with options.logPictures
    std::deque<CamSim::MacroRequest> macros;
    // The current nonce, the one it replaced (which still earns a stale answer), how many times
    // the current one was accepted, and when it was issued.
    std::string nonce;
    std::string previousNonce;
    uint32_t nonceUsed = 0;
    std::chrono::steady_clock::time_point nonceIssued;
    // Seeded once per start(), and used only under the mutex when making nonces.
    std::mt19937_64 random{std::random_device{}()};

    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    // A list keeps each Worker at a fixed address while others are added or erased, because each
    // thread holds a pointer to its own record.
    std::list<Worker> connectionThreads; // the accept thread's until stop() joins it
    std::thread acceptThread;

    void acceptLoop();
    void reap(bool all);
    // Retires the nonce for a fresh one; the old one then answers stale. The caller holds mutex.
    void renewNonceLocked()
    {
        previousNonce = nonce;
        nonce = newNonceLocked();
        nonceUsed = 0;
        nonceIssued = std::chrono::steady_clock::now();
    }
    // Renews the nonce once it has been out for nonceSeconds. The caller holds mutex.
    void expireNonceLocked()
    {
        // nonceSeconds 0 means the nonce never expires by age.
        if (options.nonceSeconds != 0 &&
            std::chrono::steady_clock::now() - nonceIssued >= std::chrono::seconds(options.nonceSeconds))
            renewNonceLocked();
    }
    std::string newNonceLocked()
    {
        // 16 plus 8 hex digits and the terminating zero fit well within 40 bytes.
        char text[40];
        std::snprintf(text, sizeof text, "%016llx%08x", static_cast<unsigned long long>(random()),
                      static_cast<unsigned>(random() & 0xFFFFFFFFu));
        return text;
    }
};

namespace {

// One client connection, served on its own thread.
class Connection {
public:
    // A non-zero chunkSeed makes the chunk sizes and size-line forms repeat on every connection,
    // while 0 draws a fresh seed each time.
    Connection(CamSim::Shared &shared, int fd)
        : m_s(shared), m_o(shared.options), m_fd(fd),
          m_random(shared.options.chunkSeed ? shared.options.chunkSeed : std::random_device{}())
    {
    }
    ~Connection();
    void serve();

private:
    enum class Wait { Ready, Timeout, Gone };

    Wait waitFor(short events, int timeoutMs);
    bool readHead(std::string &head);
    // more: further bytes follow at once, so the kernel may hold this back for a fuller segment.
    // With trickleBytes the bytes go out a piece at a time.
    bool sendAll(std::string_view bytes, bool more = false);
    bool sendNow(std::string_view bytes, bool more);
    // Body bytes: as they are, or in chunks once the answer is chunked. The pieces are one run
    // of the body; the chunks cross from piece to piece and the last chunk ends with them.
    bool sendBody(std::initializer_list<std::string_view> pieces, bool more = false);
    // The last chunk of a chunked answer; nothing otherwise.
    bool endBody();
    uint32_t nextChunkSize();
    std::string chunkSizeLine(uint32_t size);
    // Waits ms unless stop() is called meanwhile; reads nothing.
    bool nap(int ms);
    void recordPicture(std::string_view picture);
    bool sendAll(const std::vector<uint8_t> &bytes, bool more = false)
    {
        return sendAll(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), more);
    }
    // Waits ms while watching for the client closing; false when it did or stop() was called.
    bool idle(int ms);

    enum class AuthResult { Ok, Challenge, Stale };
    AuthResult checkAuthorization(std::string_view head, std::string_view method, std::string_view target);
    // The 401 with its challenge; false when the connection ends (a send failed, or the
    // page runs to the close).
    bool sendChallenge(bool stale, bool keepAlive);

    bool serveSingle(const std::shared_ptr<FrameSource> &source, bool keepAlive);
    // The macro endpoint (macro_endpoint.h): false when the connection ends.
    bool serveMacro(std::string_view head, std::string_view method, std::string_view target, bool keepAlive);
    // Reads the request body that follows head (by its Content-Length) into body.
    bool readBody(std::string_view head, std::string &body);
    void serveStream();
    std::string partHead(size_t length, const EncodedFrame &frame) const;
    std::string boundaryLine() const;
    // The picture as sent: the frame's own bytes, or `scratch` filled when they need more.
    const std::vector<uint8_t> &body(const EncodedFrame &frame, std::vector<uint8_t> &scratch) const;

    bool faultDue() const
    {
        return m_o.fault != Fault::None && m_o.fault != Fault::Unauthorized && m_pictures == m_o.faultAfter;
    }
    // Runs a fault that ends the connection (all but OversizedPart); `head` is what precedes
    // the picture (a part head or a response head) and `picture` the picture.
    // `responseHead` (sent as it is, when not empty) starts the answer; `head` is body text.
    void runEndingFault(std::string_view responseHead, std::string_view head, std::string_view picture);
    void endlessHead(std::string_view firstLine);
    std::vector<uint8_t> oversized(const std::vector<uint8_t> &picture) const;

    CamSim::Shared &m_s;
    const Options &m_o;
    int m_fd;
    std::string m_in;        // bytes read beyond the last request head
    uint32_t m_pictures = 0; // pictures begun on this connection
    uint32_t m_requestsAnswered = 0;
    // serveStream sets this from the video form, so single answers always describe themselves as
    // JPEG.
    bool m_streamJpeg = true;
    bool m_chunking = false;                             // the answer being sent is chunked
    std::mt19937 m_random;                               // random chunk sizes
    // Starts at the clock's zero, so the first trickled piece goes out at once.
    std::chrono::steady_clock::time_point m_nextPiece{}; // trickle: when the next piece may go
};

// Shutting down the write side and draining unread input before close lets the client read the end
// of the answer. Closing with unread data pending can make the kernel reset the connection instead
// of ending it in order.
Connection::~Connection()
{
    // Orderly end: no more data from us, then drop whatever the client still sent.
    ::shutdown(m_fd, SHUT_WR);
    char scratch[4096];
    while (::recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {}
    ::close(m_fd);
}

// Polls the socket together with the wake pipe, and a stop wins over everything else. Error,
// hang-up or an invalid socket also count as Ready, so the caller's next recv or send reports the
// problem. An EINTR repeats the poll with the full timeout.
Connection::Wait Connection::waitFor(short events, int timeoutMs)
{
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
        if (fds[0].revents & (events | POLLERR | POLLHUP | POLLNVAL))
            return Wait::Ready;
    }
}

// Takes whichever end marker comes first, CRLF CRLF or LF LF. "GET / HTTP/1.0\n\n" ends with the
// 2-byte form. Bytes after the head stay in m_in for a body or the next request.
bool Connection::readHead(std::string &head)
{
    for (;;) {
        size_t end = m_in.find("\r\n\r\n");
        size_t endLength = 4;
        const size_t lf = m_in.find("\n\n");
        if (lf != std::string::npos && (end == std::string::npos || lf < end)) {
            end = lf;
            endLength = 2;
        }
        if (end != std::string::npos) {
            head = m_in.substr(0, end + endLength);
            m_in.erase(0, end + endLength);
            return true;
        }
        // The size is checked only when no end marker has been found, so the buffer may reach one
        // read of 4096 bytes past kMaxHead before the head is refused.
        if (m_in.size() > kMaxHead)
            return false;
        if (waitFor(POLLIN, kIdleMs) != Wait::Ready)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // The socket is non-blocking, so EAGAIN after a ready poll, or an interrupted call,
            // just goes round the loop again.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return false;
        }
        m_in.append(buffer, static_cast<size_t>(n));
    }
}

// When trickling, each piece goes out without MSG_MORE. m_nextPiece carries the spacing over from
// one call to the next, so two sends in a row do not burst. With trickleBytes 100, a 250-byte send
// goes out as 100, 100 and 50 bytes, trickleMs apart.
bool Connection::sendAll(std::string_view bytes, bool more)
{
    if (m_o.trickleBytes == 0)
        return sendNow(bytes, more);
    // One piece every trickleMs, counted over successive sends.
    while (!bytes.empty()) {
        const auto now = std::chrono::steady_clock::now();
        if (now < m_nextPiece &&
            !nap(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(m_nextPiece - now).count())))
            return false;
        const size_t n = std::min<size_t>(bytes.size(), m_o.trickleBytes);
        if (!sendNow(bytes.substr(0, n), false))
            return false;
        bytes.remove_prefix(n);
        m_nextPiece = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_o.trickleMs);
    }
    return true;
}

// Watches only the wake pipe. Any readiness on it, or a poll error, ends the nap early with false,
// while an EINTR resumes with the time that remains.
bool Connection::nap(int ms)
{
    pollfd wake{m_s.wake[0], POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (m_s.stopping.load())
            return false;
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return true;
        const int n = ::poll(&wake, 1, static_cast<int>(left));
        if (n > 0 || (n < 0 && errno != EINTR))
            return false;
    }
}

// A fixed chunkSize wins. Otherwise the eight cases give 1 byte (2 in 8), 2 to 16 bytes (2 in 8),
// 17 to 256 bytes (2 in 8), 257 to 4096 bytes (1 in 8), or 4097 to 65536 bytes (1 in 8).
uint32_t Connection::nextChunkSize()
{
    if (m_o.chunkSize != 0)
        return m_o.chunkSize;
    // Mostly small chunks, so that chunk lines fall inside boundary lines and part heads, with
    // single bytes and large chunks among them.
    switch (m_random() % 8) {
    case 0:
    case 1:
        return 1;
    case 2:
    case 3:
        return 2 + m_random() % 15;
    case 4:
    case 5:
        return 17 + m_random() % 240;
    case 6:
        return 257 + m_random() % 3840;
    default:
        return 4097 + m_random() % 61440;
    }
}

// A fixed chunkSize gives plain lower-case hex. For random sizes, bit 0 picks the digit case, bits
// 1 and 2 both set pad to 8 digits, and bits 3 to 5 pick the extension, half of which are empty.
// Size 26 with pick 7 gives "0000001A\r\n".
std::string Connection::chunkSizeLine(uint32_t size)
{
    char line[64];
    if (m_o.chunkSize != 0) {
        std::snprintf(line, sizeof line, "%x\r\n", size);
        return line;
    }
    // What servers and proxies write: either digit case, leading zeros, extensions.
    static const char *const kExtensions[] = {"", "", "", "", ";ext=1", ";name=\"quoted; value\"", " ;flag", ";a=b;c"};
    const uint32_t pick = m_random();
    std::snprintf(line, sizeof line, (pick & 1) ? "%0*X%s\r\n" : "%0*x%s\r\n", (pick & 6) == 6 ? 8 : 1, size,
                  kExtensions[(pick >> 3) % 8]);
    return line;
}

// Unchunked, each piece is sent with MSG_MORE except the last one, unless the caller passed more.
// Chunked, the sizes are drawn afresh per chunk and run across pieces: pieces "ab" and "cdef" with
// chunk size 3 give "3\r\nabc\r\n3\r\ndef\r\n". The final zero chunk is left to endBody.
bool Connection::sendBody(std::initializer_list<std::string_view> pieces, bool more)
{
    if (!m_chunking) {
        size_t left = pieces.size();
        for (std::string_view piece : pieces) {
            if (!sendAll(piece, more || --left > 0))
                return false;
        }
        return true;
    }
    size_t total = 0;
    for (std::string_view piece : pieces)
        total += piece.size();
    // Framing and small stretches gather in `out`; large stretches go out from where they are.
    constexpr size_t kGather = 1024;
    std::string out;
    auto flush = [&](bool last) {
        const bool ok = out.empty() || sendAll(out, more || !last);
        out.clear();
        return ok;
    };
    auto piece = pieces.begin();
    size_t offset = 0;
    while (total > 0) {
        const size_t size = std::min<size_t>(nextChunkSize(), total);
        out += chunkSizeLine(static_cast<uint32_t>(size));
        for (size_t need = size; need > 0;) {
            // Skips finished and empty pieces. Because total counts only real bytes, the iterator
            // never runs past the last piece.
            while (offset == piece->size()) {
                ++piece;
                offset = 0;
            }
            const std::string_view stretch = piece->substr(offset, std::min(need, piece->size() - offset));
            // Stretches under 1 KiB are copied in with their framing. A larger stretch first
            // flushes what has gathered and is then sent from where it lies, without copying.
            if (stretch.size() < kGather) {
                out.append(stretch);
            } else if (!flush(false) || !sendAll(stretch, true)) {
                return false;
            }
            offset += stretch.size();
            need -= stretch.size();
        }
        out += "\r\n";
        total -= size;
        // The gathered text is flushed once it reaches 64 KiB, so runs of small chunks do not grow
        // `out` without limit.
        if (out.size() >= 65536 && !flush(false))
            return false;
    }
    return flush(true);
}

bool Connection::endBody()
{
    if (!m_chunking)
        return true;
    // One time in four, random chunking ends with a zero size written with leading zeros, an
    // extension and a trailer field, instead of a bare "0".
    if (m_o.chunkSize == 0 && m_random() % 4 == 0)
        return sendAll("000;last\r\nX-Frames-Left: 0\r\n\r\n");
    return sendAll("0\r\n\r\n");
}

void Connection::recordPicture(std::string_view picture)
{
    if (!m_o.logPictures)
        return;
    // Only size and hash are kept, and for the last 256 pictures only.
    const CamSim::SentPicture record{static_cast<uint32_t>(picture.size()),
                                     pictureHash(picture.data(), picture.size())};
    std::lock_guard lock(m_s.mutex);
    m_s.sent.push_back(record);
    if (m_s.sent.size() > 256)
        m_s.sent.pop_front();
}

// Sends without blocking. On EAGAIN it waits up to kSendStallMs for room to write, and a client
// that reads nothing for that long ends the connection. MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE.
bool Connection::sendNow(std::string_view bytes, bool more)
{
    while (!bytes.empty()) {
        if (m_s.stopping.load())
            return false;
        const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (waitFor(POLLOUT, kSendStallMs) != Wait::Ready)
            return false;
    }
    return true;
}

// Waits while reading and dropping anything the client sends. The wait ends false when the client
// closes, a read fails or stop() is called, and true when the time runs out while still running.
bool Connection::idle(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return !m_s.stopping.load();
        const Wait w = waitFor(POLLIN, static_cast<int>(left));
        if (w == Wait::Gone)
            return false;
        if (w == Wait::Ready) {
            // Whatever the client sends while it is being served is read and dropped.
            char scratch[4096];
            const ssize_t n = ::recv(m_fd, scratch, sizeof scratch, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return false;
        }
    }
}

// Checks in order: the Unauthorized fault always challenges, no auth always passes, and Basic
// compares the base64 of "user:password". Digest checks the fields, then the computed response,
// and only then the nonce, so wrong credentials over an old nonce get a plain challenge rather
// than a stale one.
Connection::AuthResult Connection::checkAuthorization(std::string_view head, std::string_view method,
                                                      std::string_view target)
{
    if (m_o.fault == Fault::Unauthorized)
        return AuthResult::Challenge;
    if (m_o.auth == Auth::None)
        return AuthResult::Ok;
    const auto value = headerValue(head, "Authorization");
    if (!value)
        return AuthResult::Challenge;
    const bool basicOk = m_o.auth == Auth::Basic || m_o.auth == Auth::BasicAndDigest;
    const bool digestOk = m_o.auth == Auth::Digest || m_o.auth == Auth::BasicAndDigest;

    // With both schemes allowed, a Basic header is judged as Basic only, and any other scheme must
    // be Digest.
    if (basicOk && startsWithNoCase(*value, "Basic ")) {
        const std::string expected = net::base64Encode(m_o.user + ":" + m_o.password);
        return trim(value->substr(6)) == expected ? AuthResult::Ok : AuthResult::Challenge;
    }
    if (!digestOk || !startsWithNoCase(*value, "Digest "))
        return AuthResult::Challenge;

    std::string username, realm, nonce, uri, response, algorithm, opaque, qop, nc, cnonce;
    bool hasOpaque = false, hasAlgorithm = false;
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
        else if (key == "algorithm") {
            algorithm = v;
            hasAlgorithm = true;
        } else if (key == "opaque") {
            opaque = v;
            hasOpaque = true;
        } else if (key == "qop")
            qop = v;
        else if (key == "nc")
            nc = v;
        else if (key == "cnonce")
            cnonce = v;
    }
    // The uri field must equal the request target byte for byte.
    if (username != m_o.user || realm != m_o.realm || uri != target)
        return AuthResult::Challenge;
    // The opaque value is checked only when one is configured.
    if (!m_o.opaque.empty() && (!hasOpaque || opaque != m_o.opaque))
        return AuthResult::Challenge;
    // The algorithm field may be left out. When present it must be exactly "MD5", or "MD5-sess"
    // when md5Sess is on, ignoring case.
    if (hasAlgorithm && !(m_o.md5Sess ? startsWithNoCase(algorithm, "MD5-sess") && algorithm.size() == 8
                                      : startsWithNoCase(algorithm, "MD5") && algorithm.size() == 3))
        return AuthResult::Challenge;
    // RFC 2617 3.2.2: with qop the client must send nc and cnonce; without, none of them.
    if (m_o.qopAuth ? (qop != "auth" || nc.empty() || cnonce.empty()) : !qop.empty())
        return AuthResult::Challenge;
    if (m_o.md5Sess && cnonce.empty())
        return AuthResult::Challenge;

    // The first hash is MD5 of user:realm:password, and for MD5-sess it is hashed again with the
    // nonce and cnonce. The second hash is MD5 of method:uri. The response joins both hashes
    // through nonce, then nc, cnonce and "auth" when qop is on.
    std::string ha1 = md5Hex(m_o.user + ":" + m_o.realm + ":" + m_o.password);
    if (m_o.md5Sess)
        ha1 = md5Hex(ha1 + ":" + nonce + ":" + cnonce);
    const std::string ha2 = md5Hex(std::string(method) + ":" + uri);
    const std::string expected = m_o.qopAuth ? md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                                             : md5Hex(ha1 + ":" + nonce + ":" + ha2);
    // The client's digits are lower-cased one by one before the comparison, and the lengths must
    // match first.
    if (response.size() != expected.size() || !std::equal(response.begin(), response.end(), expected.begin(),
                                                          [](char a, char b) { return std::tolower(a) == b; }))
        return AuthResult::Challenge;

    std::lock_guard lock(m_s.mutex);
    m_s.expireNonceLocked();
    if (nonce == m_s.nonce) {
        // nonceUses 0 means unlimited uses. With nonceUses 2, the third correct request with the
        // same nonce renews it and gets the stale answer.
        if (m_o.nonceUses == 0 || m_s.nonceUsed < m_o.nonceUses) {
            ++m_s.nonceUsed;
            return AuthResult::Ok;
        }
        // Used up: the next challenge carries a fresh nonce and says the old one is stale.
        m_s.renewNonceLocked();
        return AuthResult::Stale;
    }
    // Right credentials over a nonce we retired: stale, not wrong.
    return nonce == m_s.previousNonce ? AuthResult::Stale : AuthResult::Challenge;
}

bool Connection::sendChallenge(bool stale, bool keepAlive)
{
    ++m_s.unauthorized;
    std::string text = "HTTP/1.1 401 Unauthorized\r\nServer: wh2-camsim\r\n";
    const bool digest = m_o.auth == Auth::Digest || m_o.auth == Auth::BasicAndDigest;
    // A Basic line goes out whenever Digest is not configured, so the Unauthorized fault with no
    // auth also offers Basic.
    if (!digest || m_o.auth == Auth::BasicAndDigest)
        text += "WWW-Authenticate: Basic realm=\"" + m_o.realm + "\"\r\n";
    if (digest) {
        std::string nonce;
        {
            std::lock_guard lock(m_s.mutex);
            // Expiry is checked before the nonce is read, so a nonce past its age is replaced
            // within this very challenge.
            m_s.expireNonceLocked();
            nonce = m_s.nonce;
        }
        text += "WWW-Authenticate: Digest realm=\"" + m_o.realm + "\", nonce=\"" + nonce +
                "\", algorithm=" + (m_o.md5Sess ? "MD5-sess" : "MD5");
        if (m_o.qopAuth)
            text += ", qop=\"" + m_o.qopOptions + "\"";
        if (!m_o.opaque.empty())
            text += ", opaque=\"" + m_o.opaque + "\"";
        if (stale)
            text += ", stale=TRUE";
        text += "\r\n";
    }
    if (m_o.challengeBody == ChallengeBody::Text) {
        static constexpr std::string_view kBody = "401 Unauthorized\r\n";
        text += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(kBody.size()) +
                "\r\nConnection: " + (keepAlive ? "Keep-Alive" : "close") + "\r\n\r\n";
        text += kBody;
        return sendAll(text);
    }

    // A stock web server's error page: a Date line, an HTML body (with a blank line near its
    // end, as many pages have) and, unless the body runs to the close, its length.
    const std::string page = challengePage(m_o.challengePageBytes);
    const bool toClose = m_o.challengeBody == ChallengeBody::HtmlToClose;
    char date[64];
    const time_t now = ::time(nullptr);
    tm utc{};
    ::gmtime_r(&now, &utc);
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    // The Date line goes in right after the status line.
    text.insert(text.find("\r\n") + 2, std::string("Date: ") + date + "\r\n");
    if (!toClose)
        text += "Content-Length: " + std::to_string(page.size()) + "\r\n";
    text += std::string("Connection: ") + (toClose || !keepAlive ? "close" : "keep-alive") +
            "\r\nContent-Type: text/html; charset=iso-8859-1\r\n\r\n";
    text += page;
    // A page that runs to the close returns false even when it was sent in full, because the
    // connection must end to mark the page's end.
    return sendAll(text) && !toClose;
}

void Connection::serve()
{
    for (;;) {
        std::string head;
        if (!readHead(head))
            return;
        ++m_s.requests;
        {
            std::lock_guard lock(m_s.mutex);
            m_s.log.push_back(head);
            if (m_s.log.size() > kLogSize)
                m_s.log.pop_front();
        }
        // Request line: method, target, version.
        const std::string_view line = std::string_view(head).substr(0, head.find_first_of("\r\n"));
        const size_t sp1 = line.find(' ');
        const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp2 == std::string_view::npos) {
            sendAll("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const std::string_view method = line.substr(0, sp1);
        const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        const std::string_view version = trim(line.substr(sp2 + 1));
        const auto connection = headerValue(head, "Connection");
        // HTTP/1.1 keeps the connection by default and other versions close it. A Connection
        // header starting with "close" or "keep-alive" overrides that default, ignoring case.
        bool keepAlive = version == "HTTP/1.1";
        if (connection && startsWithNoCase(*connection, "close"))
            keepAlive = false;
        else if (connection && startsWithNoCase(*connection, "keep-alive"))
            keepAlive = true;
        // A stock server answers only so many requests on one connection: the last answer
        // says "Connection: close" and the connection ends after it.
        if (m_o.keepAliveRequests != 0 && ++m_requestsAnswered >= m_o.keepAliveRequests)
            keepAlive = false;

        // Macro targets are routed before the method check, since they also take POST.
        if (isMacroTarget(target)) {
            if (!serveMacro(head, method, target, keepAlive) || !keepAlive)
                return;
            continue;
        }
        if (method != "GET") {
            sendAll("HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        const AuthResult auth = checkAuthorization(head, method, target);
        if (auth != AuthResult::Ok) {
            if (!sendChallenge(auth == AuthResult::Stale, keepAlive) || !keepAlive)
                return;
            continue;
        }
        const uint64_t n = ++m_s.authorized;
        // With busyThenAnswer, the 503 is followed at once by the real answer to the same request.
        // Without it, the request is dropped, and the connection carries on only when kept alive.
        if (m_o.busyEvery != 0 && n % m_o.busyEvery == 0) {
            ++m_s.busy;
            const bool goOn = m_o.busyThenAnswer || keepAlive;
            std::string text = "HTTP/1.1 503 Service Unavailable\r\nServer: wh2-camsim\r\nContent-Length: 0\r\n";
            text += std::string("Connection: ") + (goOn ? "Keep-Alive" : "close") + "\r\n\r\n";
            if (!sendAll(text))
                return;
            if (!m_o.busyThenAnswer) {
                if (keepAlive)
                    continue;
                return;
            }
        }
        // A target starting with "/picture.jpg" is always one JPEG snapshot from the JPEG source.
        // In single-picture mode, every other GET target gets one picture from the main source.
        const bool snapshot = startsWithNoCase(target, "/picture.jpg");
        if (snapshot || m_o.mode == Mode::SinglePicture) {
            if (!serveSingle(snapshot ? m_s.jpegSource : m_s.source, keepAlive) || !keepAlive)
                return;
            continue;
        }
        // Any other GET gets the multipart stream, which always ends the connection.
        serveStream();
        return;
    }
}

// Without a Content-Length header the body is empty. A non-digit or a running value over
// kMaxMacroBody fails, and the value is checked before it is multiplied, so it cannot wrap.
bool Connection::readBody(std::string_view head, std::string &body)
{
    const auto length = headerValue(head, "Content-Length");
    size_t wanted = 0;
    if (length) {
        for (char c : *length) {
            if (c < '0' || c > '9' || wanted > kMaxMacroBody)
                return false;
            wanted = wanted * 10 + static_cast<size_t>(c - '0');
        }
    }
    if (wanted > kMaxMacroBody)
        return false;
    while (m_in.size() < wanted) {
        if (waitFor(POLLIN, kIdleMs) != Wait::Ready)
            return false;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            return false;
        }
        m_in.append(buffer, static_cast<size_t>(n));
    }
    // Bytes beyond the body stay in m_in for the next request head.
    body = m_in.substr(0, wanted);
    m_in.erase(0, wanted);
    return true;
}

bool Connection::serveMacro(std::string_view head, std::string_view method, std::string_view target, bool keepAlive)
{
    if (method != "GET" && method != "POST") {
        sendAll(
            "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, POST\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    std::string body;
    // The body is read before authorization is checked, so even after a challenge the next head
    // starts where it should. A bad length answers 413 and closes the connection.
    if (!readBody(head, body)) {
        sendAll("HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    const AuthResult auth = checkAuthorization(head, method, target);
    // A challenge's result decides whether the connection goes on, and serve still stops
    // afterwards when the connection is not kept alive.
    if (auth != AuthResult::Ok)
        return sendChallenge(auth == AuthResult::Stale, keepAlive);
    {
        std::lock_guard lock(m_s.mutex);
        m_s.macros.push_back({std::string(method), std::string(target), body});
        if (m_s.macros.size() > kLogSize)
            m_s.macros.pop_front();
    }
    const std::string echo = macroEcho(method, target, body);
    std::string answer = "HTTP/1.1 200 OK\r\nServer: wh2-camsim\r\nContent-Type: text/plain\r\n";
    answer += m_o.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                          : "Content-Length: " + std::to_string(echo.size()) + "\r\n";
    answer += std::string("Connection: ") + (keepAlive ? "Keep-Alive" : "close") + "\r\n\r\n";
    if (!sendAll(answer, true))
        return false;
    // Chunking is on only for this body and is switched off after it, so later response heads are
    // never chunked.
    m_chunking = m_o.chunked;
    const bool sent = sendBody({echo}, m_chunking) && endBody();
    m_chunking = false;
    return sent;
}

// The size grows to at least oversizeBytes. A JPEG gets comment segments after its start marker,
// each adding its 2-byte length value plus 2 marker bytes. With room 65540, a 65535 segment would
// leave 3 bytes, so it shrinks to 65530 and adds 65532 bytes, and a final segment of 6 adds the
// last 8.
std::vector<uint8_t> Connection::oversized(const std::vector<uint8_t> &picture) const
{
    std::vector<uint8_t> out;
    const size_t target = std::max<size_t>(m_o.oversizeBytes, picture.size());
    out.reserve(target);
    if (picture.size() >= 4 && picture[0] == 0xFF && picture[1] == 0xD8) {
        // Still a valid JPEG: comment segments (at most 65535 bytes each) right after SOI.
        out.insert(out.end(), picture.begin(), picture.begin() + 2);
        while (out.size() + (picture.size() - 2) < target) {
            const size_t room = target - out.size() - (picture.size() - 2);
            // Fewer than 5 bytes cannot hold a segment with any filler, so such a remainder
            // becomes zero stuffing after the picture.
            if (room < 5)
                break;
            size_t segment = std::min<size_t>(room - 2, 65535);
            // Never leave 1 to 4 bytes over: too few for another segment.
            if (room - 2 - segment >= 1 && room - 2 - segment <= 4)
                segment -= 5;
            out.push_back(0xFF);
            out.push_back(0xFE);
            out.push_back(static_cast<uint8_t>(segment >> 8));
            out.push_back(static_cast<uint8_t>(segment & 0xFF));
            out.insert(out.end(), segment - 2, static_cast<uint8_t>('.'));
        }
        out.insert(out.end(), picture.begin() + 2, picture.end());
    } else {
        out = picture;
    }
    // Whatever a short remainder could not hold as a segment is stuffing after the picture.
    out.resize(target, 0);
    return out;
}

// Sends the first line, then a new filler header line about every 10 ms, until the client closes
// or stop() is called. The head never ends.
void Connection::endlessHead(std::string_view firstLine)
{
    // A part head is body text (chunked when the answer is); a response head never is.
    if (!sendBody({firstLine}))
        return;
    for (uint64_t i = 0;; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "X-Filler-%llu: the head goes on\r\n", static_cast<unsigned long long>(i));
        if (!sendBody({line}) || !idle(10))
            return;
    }
}

void Connection::runEndingFault(std::string_view responseHead, std::string_view head, std::string_view picture)
{
    ++m_s.faults;
    // An empty part head means a single answer, whose own response head is the one that never
    // ends.
    if (m_o.fault == Fault::EndlessHead && head.empty()) {
        endlessHead(responseHead);
        return;
    }
    if (!responseHead.empty()) {
        if (!sendAll(responseHead, true))
            return;
        // Everything after the response head is body text, chunked when the answer is chunked.
        m_chunking = m_o.chunked;
    }
    switch (m_o.fault) {
    // The part head and half the picture go out, then the connection is closed mid-part.
    case Fault::DropMidPart:
        if (sendBody({head}, true))
            sendBody({picture.substr(0, picture.size() / 2)});
        return;
    case Fault::BadChunkSize:
        // The part head in good chunks, then a size line without a hexadecimal digit.
        if (!head.empty() && !sendBody({head}, true))
            return;
        // In a single answer there is no part head, so the bad size line comes straight after the
        // response head, followed by the raw picture.
        if (sendAll("zz\r\n", true))
            sendAll(picture);
        return;
    case Fault::Stall:
        // Nothing more is sent; the client's own time-out must end it.
        while (idle(1000)) {}
        return;
    // Only the letters A to Z appear, so no CR, LF or "--" can form a head end or a boundary.
    // Sending stops after garbageBytes bytes.
    case Fault::Garbage: {
        // Bytes that can be neither a boundary nor the end of a head.
        std::string chunk(4096, 'x');
        uint32_t state = 0x2545F491;
        for (uint64_t sent = 0; sent < m_o.garbageBytes;) {
            for (char &c : chunk) {
                state = state * 1664525u + 1013904223u;
                c = static_cast<char>('A' + (state >> 24) % 26);
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), m_o.garbageBytes - sent));
            if (!sendBody({std::string_view(chunk).substr(0, n)}))
                return;
            sent += n;
        }
        return;
    }
    case Fault::EndlessHead:
        endlessHead(head);
        return;
    default:
        return;
    }
}

const std::vector<uint8_t> &Connection::body(const EncodedFrame &frame, std::vector<uint8_t> &scratch) const
{
    // Plain multipart MPEG-4: the configuration travels in front of every key picture.
    if (!m_streamJpeg && m_o.mode != Mode::Form301 && frame.key) {
        scratch = m_s.source->config();
        scratch.insert(scratch.end(), frame.bytes.begin(), frame.bytes.end());
        return scratch;
    }
    return frame.bytes;
}

bool Connection::serveSingle(const std::shared_ptr<FrameSource> &source, bool keepAlive)
{
    const FramePtr frame = source->next(source->currentNumber(), nullptr);
    if (!frame)
        return false;
    std::vector<uint8_t> padded;
    // The fault is judged before this picture is counted, so faultAfter 0 hits the first picture.
    // OversizedPart still answers normally with a padded picture, while every other fault ends the
    // connection.
    const bool fault = faultDue();
    ++m_pictures;
    if (fault && m_o.fault == Fault::OversizedPart) {
        ++m_s.faults;
        padded = oversized(frame->bytes);
    }
    const std::vector<uint8_t> &picture = padded.empty() ? frame->bytes : padded;
    const std::string_view bytes(reinterpret_cast<const char *>(picture.data()), picture.size());
    std::string head = "HTTP/1.1 200 OK\r\nServer: wh2-camsim\r\nContent-Type: image/jpeg\r\n";
    head += m_o.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                        : "Content-Length: " + std::to_string(picture.size()) + "\r\n";
    head += std::string("Connection: ") + (keepAlive ? "Keep-Alive" : "close") + "\r\n\r\n";
    if (fault && m_o.fault != Fault::OversizedPart) {
        // For an endless head, the response head loses its Content-Length or chunked line and its
        // blank line, so it never ends.
        if (m_o.fault == Fault::EndlessHead)
            head = "HTTP/1.1 200 OK\r\nServer: wh2-camsim\r\nContent-Type: image/jpeg\r\n";
        runEndingFault(head, {}, bytes);
        m_chunking = false;
        return false;
    }
    recordPicture(bytes);
    if (!sendAll(head, true))
        return false;
    // Each answer is a body of its own: chunked ones end with their last chunk.
    m_chunking = m_o.chunked;
    const bool sent = sendBody({bytes}, m_chunking) && endBody();
    m_chunking = false;
    if (!sent)
        return false;
    // A picture counts as a frame only once it and its last chunk have gone out in full.
    ++m_s.frames;
    return true;
}

std::string Connection::boundaryLine() const
{
    // With boundaryLineAsDeclared, the part separator is the declared boundary without its "--"
    // prefix.
    if (m_o.boundaryLineAsDeclared)
        return m_o.boundary;
    return "--" + m_o.boundary;
}

std::string Connection::partHead(size_t length, const EncodedFrame &frame) const
{
    // For form 301 frame 12, the head ends "Userdata1: seq=12 motion=0\r\n\r\n", with a Userdata0
    // hex line before it on MPEG-4 key pictures.
    std::string head = boundaryLine() + "\r\nContent-Type: " + (m_streamJpeg ? "image/jpeg" : "video/mp4v-es") + "\r\n";
    if (m_o.contentLength)
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (m_o.mode == Mode::Form301) {
        if (!m_streamJpeg && frame.key)
            head += "Userdata0: " + hexBytes(m_s.source->config()) + "\r\n";
        head += "Userdata1: seq=" + std::to_string(frame.number) + " motion=0\r\n";
    }
    return head + "\r\n";
}

void Connection::serveStream()
{
    m_streamJpeg = m_o.video == Video::Jpeg;
    std::string head = "HTTP/1.1 200 OK\r\nServer: wh2-camsim\r\nConnection: close\r\nCache-Control: no-cache\r\n"
                       "Content-Type: multipart/x-mixed-replace; ";
    switch (m_o.boundaryStyle) {
    case BoundaryStyle::Plain:
        head += "boundary=" + m_o.boundary;
        break;
    case BoundaryStyle::Quoted:
        head += "boundary=\"" + m_o.boundary + "\"";
        break;
    case BoundaryStyle::Misspelt:
        // The misspelt form writes "boundry=", so a client must find the boundary some other way.
        head += "boundry=" + m_o.boundary;
        break;
    }
    head += "\r\n";
    if (m_o.chunked)
        head += "Transfer-Encoding: chunked\r\n";
    // With faultAfter 0, the response head itself never ends, and no picture is ever sent.
    if (m_o.fault == Fault::EndlessHead && m_o.faultAfter == 0) {
        ++m_s.faults;
        endlessHead(head);
        return;
    }

    FrameSource &source = *m_s.source;
    const bool paced = m_o.fps > 0;
    // In form 301 with firstPictureInHead, the first picture's length goes in the response head
    // and that picture has no part head.
    const bool firstInHead = m_o.mode == Mode::Form301 && m_o.firstPictureInHead;
    bool headSent = false;
    FramePtr last;
    uint64_t due = source.currentNumber();
    for (;;) {
        if (m_s.stopping.load())
            return;
        const uint64_t now = source.currentNumber();
        // When paced, the loop waits until the source reaches the picture number that is due next.
        if (paced && now < due) {
            if (!idle(static_cast<int>(source.msUntil(due))))
                return;
            continue;
        }
        const FramePtr frame = source.next(now, last);
        if (!frame) {
            // When no new picture is ready, the next number becomes due. Unpaced, the loop waits
            // here, and paced, the wait branch above does the waiting.
            due = now + 1;
            if (!paced && !idle(static_cast<int>(source.msUntil(due))))
                return;
            continue;
        }
        std::vector<uint8_t> scratch;
        const std::vector<uint8_t> *picture = &body(*frame, scratch);
        const bool fault = faultDue();
        ++m_pictures;
        std::vector<uint8_t> padded;
        if (fault && m_o.fault == Fault::OversizedPart) {
            ++m_s.faults;
            padded = oversized(*picture);
            picture = &padded;
        }
        // The response head (before the first picture only), then the body text before the picture.
        std::string responseHead;
        std::string text;
        if (!headSent && firstInHead) {
            responseHead = head + "Content-Length: " + std::to_string(picture->size()) + "\r\n\r\n";
        } else {
            if (!headSent)
                responseHead = head + "\r\n";
            // Form 301 may send zero-length parts before each picture.
            for (uint32_t i = 0; i < m_o.emptyParts && m_o.mode == Mode::Form301; ++i) {
                text += boundaryLine() + "\r\nContent-Type: " + (m_streamJpeg ? "image/jpeg" : "video/mp4v-es") +
                        "\r\nContent-Length: 0\r\n\r\n\r\n";
            }
            if (fault && m_o.fault == Fault::EndlessHead) {
                const std::string part = partHead(picture->size(), *frame);
                // The part head's closing blank line is cut off, so the head never ends while
                // filler lines follow.
                text += part.substr(0, part.size() - 2); // without the blank line
            } else {
                text += partHead(picture->size(), *frame);
            }
        }
        headSent = true;
        const std::string_view bytes(reinterpret_cast<const char *>(picture->data()), picture->size());
        if (fault && m_o.fault != Fault::OversizedPart) {
            runEndingFault(responseHead, text, bytes);
            return;
        }
        if (!responseHead.empty()) {
            if (!sendAll(responseHead, true))
                return;
            // Chunking switches on only after the plain response head has gone out.
            m_chunking = m_o.chunked;
        }
        recordPicture(bytes);
        if (!sendBody({text, bytes, "\r\n"}))
            return;
        ++m_s.frames;
        last = frame;
        // A source that jumps ahead is followed and never resent: with 5 due and picture 7 sent, 8
        // becomes due.
        due = std::max(due, frame->number) + 1;
    }
}

} // namespace

// With all false, only finished workers are joined and removed. With all true, every worker is
// joined, which returns once each connection has noticed the stop.
void CamSim::Shared::reap(bool all)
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

void CamSim::Shared::acceptLoop()
{
    pollfd fds[2] = {{listenFd, POLLIN, 0}, {wake[0], POLLIN, 0}};
    while (!stopping.load()) {
        // The 500 ms timeout lets finished threads be reaped even when no one connects.
        const int n = ::poll(fds, 2, 500);
        reap(false);
        if (n < 0 && errno != EINTR)
            return;
        // A ready wake pipe leads back to the loop test, which finds stopping set, since stop()
        // sets the flag before writing.
        if (n <= 0 || (fds[1].revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections;
        if (connectionThreads.size() >= kMaxConnections) {
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++active;
        // The record stays at this address inside the list. Its thread marks it done only after
        // the Connection, and with it the socket, is gone and active has been lowered.
        Worker *record = &connectionThreads.emplace_back();
        record->thread = std::thread([this, fd, record] {
            {
                Connection connection(*this, fd);
                connection.serve();
            }
            --active;
            record->done.store(true);
        });
    }
}

CamSim::CamSim(Options options) : m_options(std::move(options)) {}

CamSim::~CamSim()
{
    stop();
}

bool CamSim::running() const
{
    // stop() joins the accept thread, so running turns false while the record, its counters and
    // its logs stay.
    return m_shared && m_shared->acceptThread.joinable();
}

// Returns 1 when already running, InvalidParameter for bad options, 50 when a picture source
// cannot be built, an errno value for a socket failure, and 0 on success. Port 0 lets the kernel
// choose, and getsockname reads the chosen port back into m_port.
uint32_t CamSim::start()
{
    if (running())
        return 1;
    if (!validate(m_options).empty())
        return rc::InvalidParameter;
    auto shared = std::make_shared<Shared>();
    shared->options = m_options;
    const double rate = m_options.fps > 0 ? m_options.fps : kAsFastRate;
    std::string error;
    shared->source =
        FrameSource::get({m_options.width, m_options.height, m_options.quality, m_options.video, rate}, &error);
    shared->jpegSource =
        m_options.video == Video::Jpeg
            ? shared->source
            : FrameSource::get({m_options.width, m_options.height, m_options.quality, Video::Jpeg, rate}, &error);
    if (!shared->source || !shared->jpegSource) {
        std::fprintf(stderr, "camsim: %s\n", error.c_str());
        return 50;
    }
    {
        // The first nonce exists before any connection can ask for it.
        std::lock_guard lock(shared->mutex);
        shared->nonce = shared->newNonceLocked();
        shared->nonceIssued = std::chrono::steady_clock::now();
    }

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(m_options.port);
    if (::inet_pton(AF_INET, m_options.address.c_str(), &address.sin_addr) != 1)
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
        // errno is saved before close can change it.
        const int err = errno;
        ::close(shared->listenFd);
        return static_cast<uint32_t>(err);
    }
    m_port = ntohs(address.sin_port);
    Shared *s = shared.get();
    // The thread holds a raw pointer, and m_shared keeps the record alive past the join in stop().
    shared->acceptThread = std::thread([s] { s->acceptLoop(); });
    m_shared = std::move(shared);
    return 0;
}

void CamSim::stop()
{
    if (!running())
        return;
    // The order matters: set the flag, wake every poll, join the accept thread so no new worker
    // starts, join all workers, and only then close the descriptors they poll.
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
    // The counters and the log stay readable; the pictures are let go.
    s.source.reset();
    s.jpegSource.reset();
}

Counters CamSim::counters() const
{
    // Before the first start() every count is zero. Each count is loaded separately, so together
    // they are not one snapshot.
    Counters c;
    if (!m_shared)
        return c;
    const Shared &s = *m_shared;
    c.connections = s.connections.load();
    c.requests = s.requests.load();
    c.frames = s.frames.load();
    c.unauthorized = s.unauthorized.load();
    c.busy = s.busy.load();
    c.faults = s.faults.load();
    c.active = s.active.load();
    return c;
}

std::vector<CamSim::SentPicture> CamSim::sentPictures() const
{
    // Before the first start() there is no record, so the list is empty. After stop() the record
    // stays, and the list remains readable.
    if (!m_shared)
        return {};
    std::lock_guard lock(m_shared->mutex);
    return {m_shared->sent.begin(), m_shared->sent.end()};
}

std::vector<std::string> CamSim::requestLog() const
{
    if (!m_shared)
        return {};
    std::lock_guard lock(m_shared->mutex);
    return {m_shared->log.begin(), m_shared->log.end()};
}

std::vector<CamSim::MacroRequest> CamSim::macroLog() const
{
    if (!m_shared)
        return {};
    std::lock_guard lock(m_shared->mutex);
    return {m_shared->macros.begin(), m_shared->macros.end()};
}

} // namespace camsim
