/*
 * Tests the camera simulator over real loopback sockets: each test sets Options, starts a CamSim,
 * connects a Client and checks the answer bytes against the expected HTTP framing, authorization
 * exchanges, busy answers and faults, then the counters the simulator keeps. Client keeps unread
 * bytes in data, and take and takeBytes consume from the front, so successive calls walk through a
 * stream part by part. ChunkReader sits on a Client and joins chunked transfer coding into its own
 * payload, consumed the same way. settled() polls counters because they move after the bytes
 * leave. The last tests run the built program to check its options and RTSP mode.
 */
#include "tools/camsim/camsim.h"

#include "net/auth/base64.h"
#include "net/auth/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// posix_spawn takes the environment explicitly, so the process environment is passed on through
// environ.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
using camsim::CamSim;
using camsim::Options;

// Every Client read and settled() wait ends after this many milliseconds, so a missing answer
// fails a test instead of hanging it.
constexpr int kBoundMs = 5000; // bound of every wait for something that must come

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Small pictures at a brisk rate keep the suite quick.
Options smallCamera()
{
    // At 50 fps a picture period is 20 ms, which bounds how long each streaming test waits for its
    // next part.
    Options o;
    o.width = 160;
    o.height = 120;
    o.fps = 50;
    return o;
}

// A plain blocking-free socket client with bounded reads; `data` holds what is not consumed.
class Client {
public:
    explicit Client(uint16_t port)
    {
        // A blocking socket and a blocking connect; start() has returned before any Client is
        // made, so the listening socket is there.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Only some tests check connected(); the others fail later when nothing comes back.
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Client()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    bool connected() const { return m_connected; }
    bool closed() const { return m_eof; }

    bool send(const std::string &text)
    {
        // A partial send counts as failure; the requests here are small enough to go in one call.
        return ::send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }

    // Reads once (waiting up to ms); false on time-out or end of data.
    bool readSome(int ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        // A time-out or poll error returns false without setting m_eof, so closed() tells an end
        // of data apart from silence.
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        // Zero and errors alike mark the end, after which every later poll reports readable and
        // recv keeps giving the end.
        if (n <= 0) {
            m_eof = true;
            return false;
        }
        data.append(buffer, static_cast<size_t>(n));
        return true;
    }
    bool fill(size_t n, int ms = kBoundMs)
    {
        const auto start = Clock::now();
        while (data.size() < n) {
            // The remaining time is recomputed each round, so ms bounds the whole fill, not each
            // read: with 5000 ms and 4990 already spent, the next poll waits at most 10 ms.
            const int left = ms - static_cast<int>(msSince(start));
            if (left <= 0 || !readSome(left))
                return false;
        }
        return true;
    }
    bool readUntil(const std::string &mark, int ms = kBoundMs)
    {
        const auto start = Clock::now();
        // Searches all of data each round, so a mark split across two reads is still found.
        while (data.find(mark) == std::string::npos) {
            const int left = ms - static_cast<int>(msSince(start));
            if (left <= 0 || !readSome(left))
                return false;
        }
        return true;
    }
    // Takes the bytes up to and including mark.
    std::string take(const std::string &mark)
    {
        // On a time-out data is left untouched and the result is empty, which the callers' empty
        // checks and isJpeg checks catch.
        if (!readUntil(mark))
            return {};
        // The mark is found again because readUntil only reports that it is present; end points
        // just past it.
        const size_t end = data.find(mark) + mark.size();
        std::string out = data.substr(0, end);
        data.erase(0, end);
        return out;
    }
    std::string takeBytes(size_t n)
    {
        // Like take(), an empty result with data left untouched when n bytes do not arrive in
        // time.
        if (!fill(n))
            return {};
        std::string out = data.substr(0, n);
        data.erase(0, n);
        return out;
    }
    // True once the server has closed, within ms (everything sent before is kept in data).
    bool waitClosed(int ms = kBoundMs)
    {
        const auto start = Clock::now();
        while (!m_eof) {
            const int left = ms - static_cast<int>(msSince(start));
            if (left <= 0)
                return false;
            // The result is ignored: a quiet read just loops until the time is up, and bytes that
            // arrive keep being appended to data.
            readSome(left);
        }
        return true;
    }

    std::string data;

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_eof = false;
};

// Counters move just after the bytes leave, so a test that has read them waits, bounded.
template <typename Get>
uint64_t settled(const CamSim &cam, Get field, uint64_t expected)
{
    // Yields between reads instead of sleeping; returns the last value read, so an EXPECT_EQ
    // against expected shows the real value after a time-out.
    const auto start = Clock::now();
    uint64_t value = field(cam.counters());
    // Only an exact match ends the wait early; a counter that has moved past expected is polled
    // until the bound.
    while (value != expected && msSince(start) < kBoundMs) {
        std::this_thread::yield();
        value = field(cam.counters());
    }
    return value;
}
uint64_t framesOf(const camsim::Counters &c)
{
    return c.frames;
}
uint64_t activeOf(const camsim::Counters &c)
{
    return c.active;
}

std::string get(const std::string &path, const std::string &extra = "", const char *connection = "Keep-Alive")
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: " + connection + "\r\n" + extra + "\r\n";
}

bool isJpeg(const std::string &body)
{
    // A JPEG starts with the start-of-image marker FF D8 and ends with the end-of-image marker FF
    // D9; more than four bytes are required so both fit without overlap.
    return body.size() > 4 && uint8_t(body[0]) == 0xFF && uint8_t(body[1]) == 0xD8 &&
           uint8_t(body[body.size() - 2]) == 0xFF && uint8_t(body[body.size() - 1]) == 0xD9;
}

std::string contentLengthOf(const std::string &head)
{
    // Returns an empty string when the header is missing; std::stoul throws on an empty string,
    // which fails the calling test.
    const size_t at = head.find("Content-Length: ");
    if (at == std::string::npos)
        return {};
    // 16 is the length of "Content-Length: ", and the value runs to the next CR: "Content-Length:
    // 1234\r\n" gives "1234".
    return head.substr(at + 16, head.find('\r', at) - at - 16);
}

std::string statusLine(const std::string &head)
{
    // The text up to the first CRLF, or the whole head when there is none.
    return head.substr(0, head.find("\r\n"));
}

// ---------------------------------------------------------------------------------------
// Multipart framing, byte for byte.

struct FramingCase {
    const char *name;
    camsim::BoundaryStyle style;
    std::string boundary;
    // Passed to Options::boundaryLineAsDeclared: the part's boundary line is the declared boundary
    // as written, without two more dashes.
    bool asDeclared;
    bool contentLength;
    std::string contentTypeLine; // expected in the response head
    std::string boundaryLine;    // expected at the start of every part
};

class Framing : public testing::TestWithParam<FramingCase> {};

TEST_P(Framing, PartsAreExact)
{
    const FramingCase &c = GetParam();
    Options o = smallCamera();
    o.boundaryStyle = c.style;
    o.boundary = c.boundary;
    // In the last case the declared boundary "--myframe" with this flag gives the line
    // "--myframe", not "----myframe".
    o.boundaryLineAsDeclared = c.asDeclared;
    o.contentLength = c.contentLength;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(get("/video.mjpg")));

    const std::string head = client.take("\r\n\r\n");
    EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK");
    // The expected header is framed by CRLFs so only a whole line matches, not a prefix of a
    // longer one.
    EXPECT_NE(head.find("\r\n" + c.contentTypeLine + "\r\n"), std::string::npos) << head;

    for (int i = 0; i < 3; ++i) {
        const std::string partHead = client.take("\r\n\r\n");
        std::string body;
        if (c.contentLength) {
            const std::string length = contentLengthOf(partHead);
            ASSERT_FALSE(length.empty()) << partHead;
            EXPECT_EQ(partHead,
                      c.boundaryLine + "\r\nContent-Type: image/jpeg\r\nContent-Length: " + length + "\r\n\r\n");
            // With a length the picture is exactly that many bytes and each part ends with its own
            // CRLF.
            body = client.takeBytes(std::stoul(length));
            EXPECT_EQ(client.takeBytes(2), "\r\n");
        } else {
            EXPECT_EQ(partHead, c.boundaryLine + "\r\nContent-Type: image/jpeg\r\n\r\n");
            // The picture runs to the line break before the next boundary line.
            const std::string rest = client.take("\r\n" + c.boundaryLine + "\r\n");
            // Strips the CRLF, the boundary line and its CRLF: with "--myframe" that is 9 + 4 = 13
            // bytes from the end of rest.
            body = rest.substr(0, rest.size() - c.boundaryLine.size() - 4);
            client.data.insert(0, c.boundaryLine + "\r\n");
        }
        EXPECT_TRUE(isJpeg(body)) << "part " << i << " of " << body.size() << " bytes";
    }
}

// The fourth argument names each instance after its case, so a failure reads like
// Camsim/Framing.PartsAreExact/Quoted.
INSTANTIATE_TEST_SUITE_P(
    Camsim, Framing,
    testing::Values(FramingCase{"PlainWithLength", camsim::BoundaryStyle::Plain, "myframe", false, true,
                                "Content-Type: multipart/x-mixed-replace; boundary=myframe", "--myframe"},
                    FramingCase{"PlainWithoutLength", camsim::BoundaryStyle::Plain, "myframe", false, false,
                                "Content-Type: multipart/x-mixed-replace; boundary=myframe", "--myframe"},
                    // Quotes let the boundary hold a space.
                    FramingCase{"Quoted", camsim::BoundaryStyle::Quoted, "my frame", false, true,
                                "Content-Type: multipart/x-mixed-replace; boundary=\"my frame\"", "--my frame"},
                    FramingCase{"Misspelt", camsim::BoundaryStyle::Misspelt, "myframe", false, true,
                                "Content-Type: multipart/x-mixed-replace; boundry=myframe", "--myframe"},
                    // Cameras that declare "--myframe" and write exactly that as the boundary line.
                    FramingCase{"DeclaredWithDashesNoLength", camsim::BoundaryStyle::Plain, "--myframe", true, false,
                                "Content-Type: multipart/x-mixed-replace; boundary=--myframe", "--myframe"}),
    [](const testing::TestParamInfo<FramingCase> &info) { return std::string(info.param.name); });

TEST(Camsim, PacedByTheFrameRate)
{
    Options o = smallCamera();
    // 10 fps gives a period of 100 ms, long enough to measure the pacing with coarse clocks.
    o.fps = 10;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    ASSERT_TRUE(client.send(get("/")));
    ASSERT_FALSE(client.take("\r\n\r\n").empty());
    // The clock starts after the response head, so only picture timing counts: the four 100 ms
    // gaps give 400 ms, and 390 leaves 10 ms of slack.
    const auto start = Clock::now();
    for (int i = 0; i < 6; ++i) {
        const std::string partHead = client.take("\r\n\r\n");
        ASSERT_FALSE(partHead.empty());
        // Each part's picture and its trailing CRLF are taken together, hence the added 2.
        ASSERT_FALSE(client.takeBytes(std::stoul(contentLengthOf(partHead)) + 2).empty());
    }
    // The first picture comes at once, the second at the next period boundary, the other four
    // a period apart.
    EXPECT_GE(msSince(start), 390);
}

// ---------------------------------------------------------------------------------------
// Single-picture mode and snapshots.

TEST(Camsim, SinglePictureAnswersEachGetOnAKeptConnection)
{
    Options o = smallCamera();
    o.mode = camsim::Mode::SinglePicture;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.send(get("/image.jpg")));
        const std::string head = client.take("\r\n\r\n");
        const std::string length = contentLengthOf(head);
        ASSERT_FALSE(length.empty()) << head;
        // The length is taken from the head itself, so only the other lines are compared exactly.
        EXPECT_EQ(head, "HTTP/1.1 200 OK\r\nServer: wh2-camsim\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                            length + "\r\nConnection: Keep-Alive\r\n\r\n");
        EXPECT_TRUE(isJpeg(client.takeBytes(std::stoul(length))));
        // Nothing may follow an answer before the next request, or the next take would start
        // mid-stream.
        EXPECT_TRUE(client.data.empty());
    }
    EXPECT_FALSE(client.closed());
    // Three requests on one kept connection: one connection, three requests.
    EXPECT_EQ(cam.counters().connections, 1u);
    EXPECT_EQ(cam.counters().requests, 3u);
    EXPECT_EQ(settled(cam, framesOf, 3), 3u);

    // "Connection: close" is honoured.
    ASSERT_TRUE(client.send(get("/image.jpg", "", "close")));
    // waitClosed keeps everything read before the close, so the whole last answer is still in
    // data.
    EXPECT_TRUE(client.waitClosed());
    // Skips past the head and its blank line to the picture.
    EXPECT_TRUE(isJpeg(client.data.substr(client.data.find("\r\n\r\n") + 4)));
}

TEST(Camsim, PicturePathIsASnapshotInEveryMode)
{
    Options o = smallCamera();
    // Form 301 with MPEG-4 video, yet the picture path still answers with a JPEG snapshot.
    o.mode = camsim::Mode::Form301;
    o.video = camsim::Video::Mpeg4;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    ASSERT_TRUE(client.send(get("/picture.jpg")));
    const std::string head = client.take("\r\n\r\n");
    EXPECT_NE(head.find("Content-Type: image/jpeg\r\n"), std::string::npos);
    EXPECT_TRUE(isJpeg(client.takeBytes(std::stoul(contentLengthOf(head)))));
}

// ---------------------------------------------------------------------------------------
// Chunked answers and trickled sends.

// Reads a chunked body as a careful client does: a hexadecimal size, extensions after ";",
// CRLF, the data, CRLF; the last chunk (size 0), trailer lines and the final CRLF.
struct ChunkReader {
    explicit ChunkReader(Client &c) : client(c) {}

    // One chunk; false when the framing is broken or the bytes do not come.
    bool next()
    {
        // take() returns an empty string on time-out; three bytes is the least a valid line can
        // be, one digit and CRLF.
        const std::string line = client.take("\r\n");
        if (line.size() < 3)
            return false;
        size_t digits = 0;
        uint64_t size = 0;
        while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits]))) {
            // Adds one hex digit at a time: "1a\r\n" gives 1, then 1 * 16 + 10 = 26.
            size = size * 16 + std::stoul(line.substr(digits, 1), nullptr, 16);
            ++digits;
        }
        // The text between the digits and the CRLF; it must be empty or hold a chunk extension, as
        // in "7;x=y\r\n".
        const std::string rest = line.substr(digits, line.size() - 2 - digits);
        // More than 16 hex digits would overflow the 64-bit size.
        if (digits == 0 || digits > 16 || !(rest.empty() || rest.find(';') != std::string::npos))
            return false;
        // Every size is recorded, the final 0 included, for the chunk-size checks in the tests.
        sizes.push_back(size);
        if (size == 0) {
            for (;;) {
                // Trailer lines are skipped up to the empty line; a time-out yields an empty
                // string and fails the body.
                const std::string trailer = client.take("\r\n");
                if (trailer.empty())
                    return false;
                if (trailer == "\r\n")
                    break;
            }
            // ended marks the end of one chunked body; tests that read several bodies on one
            // connection reset it.
            ended = true;
            return true;
        }
        // A short read comes back empty, so its size differs and the chunk counts as broken.
        const std::string data = client.takeBytes(size);
        if (data.size() != size || client.takeBytes(2) != "\r\n")
            return false;
        payload += data;
        return true;
    }
    // Chunks until the payload holds mark (streams) or the last chunk (mark empty).
    bool until(const std::string &mark = {})
    {
        // With no mark, reads to the last chunk; with a mark, stops once the joined payload holds
        // it, as a part head spread over several chunks does.
        while (mark.empty() ? !ended : payload.find(mark) == std::string::npos) {
            // Once the last chunk has come, nothing more belongs to this body, so a missing mark
            // fails instead of reading on.
            if (ended || !next())
                return false;
        }
        return true;
    }
    std::string take(const std::string &mark)
    {
        if (!until(mark))
            return {};
        // until() has made sure the mark is in the payload, so end lies just past its first
        // occurrence.
        const size_t end = payload.find(mark) + mark.size();
        std::string out = payload.substr(0, end);
        payload.erase(0, end);
        return out;
    }
    std::string takeBytes(size_t n)
    {
        // Reads whole chunks until n bytes are joined; extra bytes stay in the payload for the
        // next call.
        while (payload.size() < n) {
            if (ended || !next())
                return {};
        }
        std::string out = payload.substr(0, n);
        payload.erase(0, n);
        return out;
    }

    Client &client;
    std::string payload;
    std::vector<uint64_t> sizes;
    bool ended = false;
};

bool wasSent(const CamSim &cam, const std::string &picture)
{
    // A sent picture is matched by size and hash against the simulator's record of what it sent,
    // which the test enables with logPictures.
    const CamSim::SentPicture record{static_cast<uint32_t>(picture.size()),
                                     camsim::pictureHash(picture.data(), picture.size())};
    for (const CamSim::SentPicture &sent : cam.sentPictures()) {
        if (sent == record)
            return true;
    }
    return false;
}

struct ChunkedCase {
    const char *name;
    camsim::Mode mode;
    uint32_t chunkSize; // 0: random
    bool contentLength;
};

// Lets googletest print the case by name in failure messages instead of as raw bytes.
void PrintTo(const ChunkedCase &c, std::ostream *out)
{
    *out << c.name;
}

class ChunkedFraming : public testing::TestWithParam<ChunkedCase> {};

TEST_P(ChunkedFraming, PartsAreExactOnceTheChunksAreJoined)
{
    const ChunkedCase &c = GetParam();
    Options o = smallCamera();
    o.mode = c.mode;
    o.chunked = true;
    o.chunkSize = c.chunkSize;
    // A fixed seed makes the random chunk sizes repeat from run to run.
    o.chunkSeed = 7;
    o.contentLength = c.contentLength;
    // Needed for sentPictures(), which wasSent() searches.
    o.logPictures = true;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    ChunkReader chunks(client);
    const bool single = c.mode == camsim::Mode::SinglePicture;

    // HTTP/1.0 too: servers that chunk do so whatever the request says.
    ASSERT_TRUE(client.send("GET /video HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"));
    for (int i = 0; i < 3; ++i) {
        std::string body;
        if (single) {
            // The first answer comes from the HTTP/1.0 request already sent; later ones need a
            // request each.
            if (i > 0) {
                ASSERT_TRUE(client.send(get("/image.jpg")));
            }
            const std::string head = client.take("\r\n\r\n");
            EXPECT_NE(head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << head;
            EXPECT_EQ(contentLengthOf(head), "");
            // Each single-picture answer is its own chunked body, so the end flag from the
            // previous one is cleared.
            chunks.ended = false;
            ASSERT_TRUE(chunks.until()) << "answer " << i;
            body = chunks.payload;
            chunks.payload.clear();
            // The last chunk and its trailer are consumed completely, leaving nothing between
            // answers.
            EXPECT_TRUE(client.data.empty());
        } else {
            if (i == 0) {
                const std::string head = client.take("\r\n\r\n");
                EXPECT_NE(head.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos) << head;
                EXPECT_EQ(contentLengthOf(head), "");
            }
            const std::string partHead = chunks.take("\r\n\r\n");
            // "wh2camsimframe" is the boundary used when the options set none.
            ASSERT_TRUE(partHead.starts_with("--wh2camsimframe\r\nContent-Type: image/jpeg\r\n")) << partHead;
            if (c.contentLength) {
                body = chunks.takeBytes(std::stoul(contentLengthOf(partHead)));
                EXPECT_EQ(chunks.takeBytes(2), "\r\n");
            } else {
                const std::string rest = chunks.take("\r\n--wh2camsimframe\r\n");
                // 20 is the length of "\r\n--wh2camsimframe\r\n": 2 + 16 + 2.
                body = rest.substr(0, rest.size() - 20);
                // The boundary line taken belongs to the next part and is put back for the next
                // part-head take.
                chunks.payload.insert(0, "--wh2camsimframe\r\n");
            }
        }
        EXPECT_TRUE(isJpeg(body)) << "picture " << i;
        EXPECT_TRUE(wasSent(cam, body)) << "picture " << i;
    }
    if (c.chunkSize != 0) {
        // Chunks of the chosen size; a part (an answer) ends with a shorter one. Three parts
        // were read, a fourth perhaps begun.
        EXPECT_LE(*std::max_element(chunks.sizes.begin(), chunks.sizes.end()), c.chunkSize);
        // The final zero-size chunk is left out; only data chunks shorter than the chosen size
        // count.
        const auto shorter = std::count_if(chunks.sizes.begin(), chunks.sizes.end(),
                                           [&](uint64_t size) { return size != 0 && size != c.chunkSize; });
        EXPECT_LE(shorter, single ? 3 : 4);
    }
    if (c.chunkSize == 0 && !single) {
        // Random sizes: single bytes among them.
        EXPECT_NE(std::find(chunks.sizes.begin(), chunks.sizes.end(), 1u), chunks.sizes.end())
            << testing::PrintToString(chunks.sizes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Camsim, ChunkedFraming,
    testing::Values(ChunkedCase{"StreamChunksOf1", camsim::Mode::Multipart, 1, true},
                    ChunkedCase{"StreamChunksOf7WithoutLength", camsim::Mode::Multipart, 7, false},
                    ChunkedCase{"StreamChunksOf4096", camsim::Mode::Multipart, 4096, true},
                    ChunkedCase{"StreamRandomChunks", camsim::Mode::Multipart, 0, true},
                    ChunkedCase{"StreamRandomChunksWithoutLength", camsim::Mode::Multipart, 0, false},
                    ChunkedCase{"SinglePictureChunksOf7", camsim::Mode::SinglePicture, 7, true},
                    ChunkedCase{"SinglePictureRandomChunks", camsim::Mode::SinglePicture, 0, true}),
    [](const testing::TestParamInfo<ChunkedCase> &info) { return std::string(info.param.name); });

TEST(CamsimFault, BadChunkSizeLine)
{
    Options o = smallCamera();
    o.chunked = true;
    // 64-byte chunks let the first part's head and picture span several chunks before the fault
    // hits the second part.
    o.chunkSize = 64;
    o.fault = camsim::Fault::BadChunkSize;
    o.faultAfter = 1;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    ChunkReader chunks(client);
    ASSERT_TRUE(client.send(get("/")));
    ASSERT_FALSE(client.take("\r\n\r\n").empty());
    const std::string first = chunks.take("\r\n\r\n");
    EXPECT_TRUE(isJpeg(chunks.takeBytes(std::stoul(contentLengthOf(first)))));
    EXPECT_EQ(chunks.takeBytes(2), "\r\n");
    // The second part's head still comes in good chunks, its picture after a broken size line.
    ASSERT_FALSE(chunks.take("\r\n\r\n").empty());
    // An empty payload shows the second part's head ended exactly at a chunk end, so ChunkReader
    // never read the broken size line.
    EXPECT_TRUE(chunks.payload.empty());
    EXPECT_TRUE(client.waitClosed());
    // The broken size line and the start of the picture are still raw in client.data, because
    // ChunkReader never consumed them.
    EXPECT_TRUE(client.data.starts_with("zz\r\n\xFF\xD8")) << client.data.substr(0, 8);
    EXPECT_EQ(cam.counters().faults, 1u);
}

TEST(Camsim, TrickleSendsAFewBytesAtATime)
{
    Options o = smallCamera();
    // 16 bytes every 20 ms, so 320 bytes take 20 pieces.
    o.trickleBytes = 16;
    o.trickleMs = 20;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    ASSERT_TRUE(client.send(get("/")));
    const auto start = Clock::now();
    // The first piece comes at once and 19 gaps of 20 ms follow, 380 ms in all; 370 leaves 10 ms
    // of slack.
    ASSERT_TRUE(client.fill(320));
    // 20 pieces: the first at once, then one every 20 ms.
    EXPECT_GE(msSince(start), 19 * 20 - 10);
    EXPECT_TRUE(client.data.starts_with("HTTP/1.1 200 OK\r\n"));
}

// ---------------------------------------------------------------------------------------
// Stream form 301 and MPEG-4.

std::string lineValue(const std::string &head, const std::string &name)
{
    // The search starts at a CRLF so only a whole header name matches; the value begins after
    // CRLF, the name and ": ", hence name.size() + 4.
    const size_t at = head.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const size_t start = at + name.size() + 4;
    // "\r\nUserdata1: seq=5\r\n" gives "seq=5"; a missing header gives an empty string.
    return head.substr(start, head.find("\r\n", start) - start);
}

TEST(Camsim, Form301PartsCarryUserData)
{
    Options o = smallCamera();
    o.mode = camsim::Mode::Form301;
    // Two parts with Content-Length 0 come before each picture part.
    o.emptyParts = 2;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    ASSERT_TRUE(client.send(get("/cgi-bin/getstream.cgi?1_0000000000&x=1")));
    ASSERT_FALSE(client.take("\r\n\r\n").empty());
    for (int i = 0; i < 2; ++i) {
        for (int e = 0; e < 2; ++e) {
            EXPECT_EQ(client.take("\r\n\r\n"),
                      "--wh2camsimframe\r\nContent-Type: image/jpeg\r\nContent-Length: 0\r\n\r\n");
            EXPECT_EQ(client.takeBytes(2), "\r\n");
        }
        const std::string partHead = client.take("\r\n\r\n");
        EXPECT_TRUE(lineValue(partHead, "Userdata1").starts_with("seq=")) << partHead;
        // JPEG parts carry no configuration, so this header is empty.
        EXPECT_EQ(lineValue(partHead, "Userdata0"), "");
        EXPECT_TRUE(isJpeg(client.takeBytes(std::stoul(contentLengthOf(partHead)))));
        EXPECT_EQ(client.takeBytes(2), "\r\n");
    }
    // 45 characters cover the whole request line's method, path and query and the first letter of
    // the version.
    EXPECT_EQ(cam.requestLog().at(0).substr(0, 45), "GET /cgi-bin/getstream.cgi?1_0000000000&x=1 H");
}

TEST(Camsim, Form301FirstPictureCanFollowTheHead)
{
    Options o = smallCamera();
    o.mode = camsim::Mode::Form301;
    // The response head carries the first picture's Content-Length, and that picture follows the
    // head directly, with no boundary line of its own.
    o.firstPictureInHead = true;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    ASSERT_TRUE(client.send(get("/")));
    const std::string head = client.take("\r\n\r\n");
    const std::string length = contentLengthOf(head);
    ASSERT_FALSE(length.empty()) << head;
    EXPECT_TRUE(isJpeg(client.takeBytes(std::stoul(length))));
    EXPECT_EQ(client.takeBytes(2), "\r\n");
    EXPECT_TRUE(
        client.take("\r\n\r\n").starts_with("--wh2camsimframe\r\nContent-Type: image/jpeg\r\nContent-Length: "));
}

std::vector<uint8_t> fromHex(const std::string &hex)
{
    std::vector<uint8_t> out;
    // Pairs of hex digits, with a trailing odd digit ignored: "000001b0" gives {0, 0, 1, 0xB0}.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

bool startsWithBytes(const std::string &s, std::initializer_list<uint8_t> bytes)
{
    // Compared as unsigned bytes, since char may be signed.
    return s.size() >= bytes.size() &&
           std::equal(bytes.begin(), bytes.end(), s.begin(), [](uint8_t b, char c) { return b == uint8_t(c); });
}

TEST(Camsim, Mpeg4Form301KeyPartsCarryConfiguration)
{
    Options o = smallCamera();
    o.mode = camsim::Mode::Form301;
    o.video = camsim::Video::Mpeg4;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    ASSERT_TRUE(client.send(get("/")));
    ASSERT_FALSE(client.take("\r\n\r\n").empty());
    int withConfig = 0;
    // Sixty parts at 50 fps span 1.2 seconds.
    for (int i = 0; i < 60; ++i) { // more than one second: a second key picture comes
        const std::string partHead = client.take("\r\n\r\n");
        ASSERT_NE(partHead.find("Content-Type: video/mp4v-es\r\n"), std::string::npos) << partHead;
        const std::string config = lineValue(partHead, "Userdata0");
        if (i == 0) {
            ASSERT_FALSE(config.empty()) << "a client's first picture is a key picture";
        }
        if (!config.empty()) {
            ++withConfig;
            const std::vector<uint8_t> bytes = fromHex(config);
            EXPECT_LE(bytes.size(), 32u);
            // Visual object sequence start code.
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0, 0, 1, 0xB0}));
        }
        const std::string body = client.takeBytes(std::stoul(contentLengthOf(partHead)));
        // A VOP, or a group of VOPs header in front of a key one.
        EXPECT_TRUE(startsWithBytes(body, {0, 0, 1, 0xB6}) || startsWithBytes(body, {0, 0, 1, 0xB3}));
        EXPECT_EQ(client.takeBytes(2), "\r\n");
    }
    // At least the first part and one later key picture carry configuration, and not every part
    // does.
    EXPECT_GE(withConfig, 2);
    EXPECT_LT(withConfig, 60);
}

TEST(Camsim, Mpeg4PlainMultipartPutsConfigurationInFrontOfKeyPictures)
{
    Options o = smallCamera();
    o.video = camsim::Video::Mpeg4;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    ASSERT_TRUE(client.send(get("/")));
    ASSERT_FALSE(client.take("\r\n\r\n").empty());
    const std::string partHead = client.take("\r\n\r\n");
    // In plain multipart there is no configuration header; the configuration starts the key
    // picture's own body instead.
    EXPECT_EQ(lineValue(partHead, "Userdata0"), "");
    EXPECT_TRUE(startsWithBytes(client.takeBytes(std::stoul(contentLengthOf(partHead))), {0, 0, 1, 0xB0}));
}

// ---------------------------------------------------------------------------------------
// Authorization.

TEST(Camsim, BasicChallengeThenSuccess)
{
    Options o = smallCamera();
    o.mode = camsim::Mode::SinglePicture;
    o.auth = camsim::Auth::Basic;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());

    ASSERT_TRUE(client.send(get("/a.jpg")));
    std::string head = client.take("\r\n\r\n");
    EXPECT_EQ(statusLine(head), "HTTP/1.1 401 Unauthorized");
    EXPECT_EQ(lineValue(head, "WWW-Authenticate"), "Basic realm=\"wh2camsim\"");
    // The 401 body is read and discarded so the next take starts at the next answer.
    client.takeBytes(std::stoul(contentLengthOf(head)));

    ASSERT_TRUE(client.send(get("/a.jpg", "Authorization: Basic " + net::base64Encode("admin:wrong") + "\r\n")));
    head = client.take("\r\n\r\n");
    EXPECT_EQ(statusLine(head), "HTTP/1.1 401 Unauthorized");
    client.takeBytes(std::stoul(contentLengthOf(head)));

    char credentials[1024];
    // The test requires a return of 0 before using the formatted text, which must match what the
    // simulator accepts for admin and secret.
    ASSERT_EQ(net::BasicCredentials(credentials, sizeof credentials, "admin", "secret"), 0u);
    ASSERT_TRUE(client.send(get("/a.jpg", std::string("Authorization: Basic ") + credentials + "\r\n")));
    head = client.take("\r\n\r\n");
    EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK");
    EXPECT_TRUE(isJpeg(client.takeBytes(std::stoul(contentLengthOf(head)))));
    // Two refusals are counted: the request without credentials and the one with the wrong
    // password.
    EXPECT_EQ(cam.counters().unauthorized, 2u);
}

struct DigestCase {
    const char *name;
    bool qop;
    bool md5Sess;
    std::string opaque;
    std::string challenge; // expected WWW-Authenticate value, nonce replaced by N
};

class DigestAuth : public testing::TestWithParam<DigestCase> {};

std::string withoutNonce(std::string challenge, std::string *nonce)
{
    // 7 is the length of 'nonce="': a challenge holding nonce="abc" comes back with nonce="N", and
    // *nonce becomes "abc".
    const size_t at = challenge.find("nonce=\"");
    const size_t end = challenge.find('"', at + 7);
    *nonce = challenge.substr(at + 7, end - at - 7);
    return challenge.replace(at + 7, end - at - 7, "N");
}

// Reads a 401 and parses its challenge as the camera driver does.
bool readChallenge(Client &client, net::DigestChallenge &record, std::string *value, bool *stale)
{
    const std::string head = client.take("\r\n\r\n");
    if (statusLine(head) != "HTTP/1.1 401 Unauthorized")
        return false;
    // The 401 body is consumed so the next read starts at the next answer.
    client.takeBytes(std::stoul(contentLengthOf(head)));
    *value = lineValue(head, "WWW-Authenticate");
    const size_t at = head.find("WWW-Authenticate:");
    *stale = net::parseChallenge(net::AuthSide::Driver, record, 0x1233, head.data() + at, head.size() - at);
    return true;
}

std::string digestLine(net::DigestChallenge &record, const char *password, const char *uri)
{
    char value[net::kAuthorizationValueCapacity];
    // A nonzero result leaves the line empty, so the request goes without an Authorization header
    // and is challenged again.
    if (net::formatDigestAuthorization(net::AuthSide::Driver, record, "admin", password, uri, value, sizeof value) != 0)
        return {};
    return std::string("Authorization: Digest ") + value + "\r\n";
}

TEST_P(DigestAuth, ChallengeThenSuccess)
{
    const DigestCase &c = GetParam();
    Options o = smallCamera();
    o.mode = camsim::Mode::SinglePicture;
    o.auth = camsim::Auth::Digest;
    o.qopAuth = c.qop;
    o.md5Sess = c.md5Sess;
    o.opaque = c.opaque;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    // The record lives on the heap and is zeroed before its first parse.
    auto record = std::make_unique<net::DigestChallenge>();
    std::memset(record.get(), 0, sizeof *record);

    ASSERT_TRUE(client.send(get("/cgi/pic.jpg")));
    std::string challenge;
    // Starts true so that the EXPECT_FALSE below shows readChallenge wrote it.
    bool stale = true;
    ASSERT_TRUE(readChallenge(client, *record, &challenge, &stale));
    std::string nonce;
    EXPECT_EQ(withoutNonce(challenge, &nonce), c.challenge);
    EXPECT_FALSE(stale);
    EXPECT_EQ(record->qop, c.qop ? net::kDigestQopAuth : net::kDigestQopNone);
    EXPECT_EQ(record->algorithm, c.md5Sess ? net::kDigestMd5Sess : net::kDigestMd5);

    // A wrong password is challenged again; the right one is served, twice in a row (with
    // qop the nonce count moves on).
    ASSERT_TRUE(client.send(get("/cgi/pic.jpg", digestLine(*record, "wrong", "/cgi/pic.jpg"))));
    ASSERT_TRUE(readChallenge(client, *record, &challenge, &stale));
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(client.send(get("/cgi/pic.jpg", digestLine(*record, "secret", "/cgi/pic.jpg"))));
        const std::string head = client.take("\r\n\r\n");
        ASSERT_EQ(statusLine(head), "HTTP/1.1 200 OK") << cam.requestLog().back();
        EXPECT_TRUE(isJpeg(client.takeBytes(std::stoul(contentLengthOf(head)))));
        // The test advances the nonce count itself between successful requests.
        ++record->nonceCount;
    }
    // The uri must be the request's own.
    ASSERT_TRUE(client.send(get("/cgi/pic.jpg", digestLine(*record, "secret", "/other.jpg"))));
    // The answer for a different uri is refused with a fresh challenge.
    ASSERT_TRUE(readChallenge(client, *record, &challenge, &stale));
}

INSTANTIATE_TEST_SUITE_P(
    Camsim, DigestAuth,
    testing::Values(DigestCase{"QopAuthMd5", true, false, "",
                               "Digest realm=\"wh2camsim\", nonce=\"N\", algorithm=MD5, qop=\"auth\""},
                    DigestCase{"NoQop", false, false, "", "Digest realm=\"wh2camsim\", nonce=\"N\", algorithm=MD5"},
                    DigestCase{
                        "Md5SessWithOpaque", true, true, "0pq",
                        "Digest realm=\"wh2camsim\", nonce=\"N\", algorithm=MD5-sess, qop=\"auth\", opaque=\"0pq\""},
                    DigestCase{"NoQopWithOpaque", false, false, "0pq",
                               "Digest realm=\"wh2camsim\", nonce=\"N\", algorithm=MD5, opaque=\"0pq\""}),
    [](const testing::TestParamInfo<DigestCase> &info) { return std::string(info.param.name); });

TEST(Camsim, UsedUpNonceIsStale)
{
    Options o = smallCamera();
    o.mode = camsim::Mode::SinglePicture;
    o.auth = camsim::Auth::Digest;
    o.qopAuth = false;
    // Each nonce serves one successful request.
    o.nonceUses = 1;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    auto record = std::make_unique<net::DigestChallenge>();
    std::memset(record.get(), 0, sizeof *record);
    std::string challenge;
    // Starts false so the EXPECT_TRUE below shows the stale flag was set.
    bool stale = false;

    ASSERT_TRUE(client.send(get("/p")));
    ASSERT_TRUE(readChallenge(client, *record, &challenge, &stale));
    // The same line is sent twice, so the second request reuses a nonce that is used up.
    const std::string line = digestLine(*record, "secret", "/p");
    ASSERT_TRUE(client.send(get("/p", line)));
    std::string head = client.take("\r\n\r\n");
    ASSERT_EQ(statusLine(head), "HTTP/1.1 200 OK");
    client.takeBytes(std::stoul(contentLengthOf(head)));

    // The same correct value again: the nonce has served its one request.
    ASSERT_TRUE(client.send(get("/p", line)));
    ASSERT_TRUE(readChallenge(client, *record, &challenge, &stale));
    EXPECT_TRUE(stale);
    EXPECT_TRUE(challenge.ends_with(", stale=TRUE")) << challenge;
    // Formatted from the fresh challenge just read, so it is accepted.
    ASSERT_TRUE(client.send(get("/p", digestLine(*record, "secret", "/p"))));
    head = client.take("\r\n\r\n");
    EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK");
}

TEST(Camsim, BothSchemesOfferedAndAccepted)
{
    Options o = smallCamera();
    o.mode = camsim::Mode::SinglePicture;
    o.auth = camsim::Auth::BasicAndDigest;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    ASSERT_TRUE(client.send(get("/p")));
    const std::string head = client.take("\r\n\r\n");
    const size_t basic = head.find("WWW-Authenticate: Basic realm=\"wh2camsim\"\r\n");
    const size_t digest = head.find("WWW-Authenticate: Digest realm=");
    ASSERT_NE(basic, std::string::npos);
    ASSERT_NE(digest, std::string::npos);
    // Basic is offered in the head before Digest.
    EXPECT_LT(basic, digest);
    client.takeBytes(std::stoul(contentLengthOf(head)));
    ASSERT_TRUE(client.send(get("/p", "Authorization: Basic " + net::base64Encode("admin:secret") + "\r\n")));
    EXPECT_EQ(statusLine(client.take("\r\n\r\n")), "HTTP/1.1 200 OK");
}

// ---------------------------------------------------------------------------------------
// 503.

TEST(Camsim, BusyAnswers)
{
    Options o = smallCamera();
    o.mode = camsim::Mode::SinglePicture;
    // Every second request gets 503: requests 2 and 4 of the four sent.
    o.busyEvery = 2;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE(client.send(get("/p")));
        const std::string head = client.take("\r\n\r\n");
        if (i % 2 == 0) {
            // The 503 has Content-Length 0, so there is no body to discard.
            EXPECT_EQ(head, "HTTP/1.1 503 Service Unavailable\r\nServer: wh2-camsim\r\nContent-Length: 0\r\n"
                            "Connection: Keep-Alive\r\n\r\n");
        } else {
            EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK");
            client.takeBytes(std::stoul(contentLengthOf(head)));
        }
    }
    EXPECT_EQ(cam.counters().busy, 2u);
}

TEST(Camsim, BusyThenAnswerSendsBothHeadsAtOnce)
{
    Options o = smallCamera();
    o.mode = camsim::Mode::SinglePicture;
    o.busyEvery = 1;
    // The 503 head is followed at once by the 200 answer to the same request.
    o.busyThenAnswer = true;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    ASSERT_TRUE(client.send(get("/p")));
    EXPECT_EQ(statusLine(client.take("\r\n\r\n")), "HTTP/1.1 503 Service Unavailable");
    const std::string head = client.take("\r\n\r\n");
    EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK");
    EXPECT_TRUE(isJpeg(client.takeBytes(std::stoul(contentLengthOf(head)))));
}

// ---------------------------------------------------------------------------------------
// Broken cameras.

// Starts a stream with the fault after one good picture and returns the client positioned
// after that picture.
struct FaultStream {
    // No step is asserted here; a failing one leaves firstPicture empty, which each test's isJpeg
    // check catches.
    explicit FaultStream(camsim::Fault fault, Options o = smallCamera())
    {
        o.fault = fault;
        o.faultAfter = 1;
        // Used by the oversized-part and garbage faults and checked byte for byte by those tests.
        o.oversizeBytes = 300000;
        o.garbageBytes = 100000;
        cam = std::make_unique<CamSim>(o);
        started = cam->start() == 0;
        client = std::make_unique<Client>(cam->port());
        client->send(get("/"));
        head = client->take("\r\n\r\n");
        const std::string partHead = client->take("\r\n\r\n");
        // The "0" in front gives std::stoul a number when the part head has no length, instead of
        // an empty string that would throw.
        firstPicture = client->takeBytes(std::stoul("0" + contentLengthOf(partHead)));
        // Discards the CRLF after the first picture, leaving data at the start of the faulty
        // second part.
        client->takeBytes(2);
    }
    std::unique_ptr<CamSim> cam;
    std::unique_ptr<Client> client;
    bool started = false;
    std::string head;
    std::string firstPicture;
};

TEST(CamsimFault, DropMidPart)
{
    FaultStream s(camsim::Fault::DropMidPart);
    ASSERT_TRUE(isJpeg(s.firstPicture));
    const std::string partHead = s.client->take("\r\n\r\n");
    const size_t length = std::stoul(contentLengthOf(partHead));
    EXPECT_TRUE(s.client->waitClosed());
    // Half the declared length arrives before the close: a 3000-byte picture leaves 1500 bytes.
    EXPECT_EQ(s.client->data.size(), length / 2);
    EXPECT_EQ(s.cam->counters().faults, 1u);
}

TEST(CamsimFault, StallSendsNothingMore)
{
    FaultStream s(camsim::Fault::Stall);
    ASSERT_TRUE(isJpeg(s.firstPicture));
    // Six periods at 50 fps without a byte, and the connection still open.
    EXPECT_FALSE(s.client->readSome(300));
    EXPECT_FALSE(s.client->closed());
    EXPECT_TRUE(s.client->data.empty());
    EXPECT_EQ(s.cam->counters().faults, 1u);
}

TEST(CamsimFault, GarbageHoldsNoBoundaryThenCloses)
{
    FaultStream s(camsim::Fault::Garbage);
    ASSERT_TRUE(isJpeg(s.firstPicture));
    EXPECT_TRUE(s.client->waitClosed());
    // Garbage in place of the second part.
    EXPECT_EQ(s.client->data.size(), 100000u);
    // Only capital letters, so no "--" of a boundary line can appear in the garbage.
    EXPECT_EQ(s.client->data.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
}

TEST(CamsimFault, OversizedPartIsStillAJpegAndTheStreamGoesOn)
{
    FaultStream s(camsim::Fault::OversizedPart);
    ASSERT_TRUE(isJpeg(s.firstPicture));
    const std::string partHead = s.client->take("\r\n\r\n");
    EXPECT_EQ(contentLengthOf(partHead), "300000");
    const std::string big = s.client->takeBytes(300000);
    EXPECT_TRUE(isJpeg(big));
    EXPECT_EQ(s.client->takeBytes(2), "\r\n");
    const std::string next = s.client->take("\r\n\r\n");
    EXPECT_TRUE(isJpeg(s.client->takeBytes(std::stoul(contentLengthOf(next)))));
}

TEST(CamsimFault, EndlessPartHead)
{
    FaultStream s(camsim::Fault::EndlessHead);
    ASSERT_TRUE(isJpeg(s.firstPicture));
    // 2000 bytes arrive without the blank line that would end the part head.
    ASSERT_TRUE(s.client->fill(2000));
    EXPECT_EQ(s.client->data.find("\r\n\r\n"), std::string::npos);
    EXPECT_NE(s.client->data.find("X-Filler-3: the head goes on\r\n"), std::string::npos);
}

TEST(CamsimFault, EndlessResponseHead)
{
    Options o = smallCamera();
    o.fault = camsim::Fault::EndlessHead;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    ASSERT_TRUE(client.send(get("/")));
    ASSERT_TRUE(client.fill(2000));
    EXPECT_TRUE(client.data.starts_with("HTTP/1.1 200 OK\r\n"));
    // Here the fault hits the response head itself: the 200 status line comes, but the head never
    // ends.
    EXPECT_EQ(client.data.find("\r\n\r\n"), std::string::npos);
}

TEST(CamsimFault, UnauthorizedForever)
{
    Options o = smallCamera();
    o.auth = camsim::Auth::Basic;
    // Correct Basic credentials are refused every time.
    o.fault = camsim::Fault::Unauthorized;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.send(get("/", "Authorization: Basic " + net::base64Encode("admin:secret") + "\r\n")));
        const std::string head = client.take("\r\n\r\n");
        EXPECT_EQ(statusLine(head), "HTTP/1.1 401 Unauthorized");
        client.takeBytes(std::stoul(contentLengthOf(head)));
    }
    EXPECT_EQ(cam.counters().unauthorized, 3u);
}

TEST(CamsimFault, SinglePictureDropMidAnswer)
{
    Options o = smallCamera();
    o.mode = camsim::Mode::SinglePicture;
    o.fault = camsim::Fault::DropMidPart;
    o.faultAfter = 1;
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    Client client(cam.port());
    ASSERT_TRUE(client.send(get("/p")));
    const std::string first = client.take("\r\n\r\n");
    EXPECT_TRUE(isJpeg(client.takeBytes(std::stoul(contentLengthOf(first)))));
    ASSERT_TRUE(client.send(get("/p")));
    const std::string second = client.take("\r\n\r\n");
    EXPECT_TRUE(client.waitClosed());
    // The second answer is cut at half its declared length before the close.
    EXPECT_EQ(client.data.size(), std::stoul(contentLengthOf(second)) / 2);
}

// ---------------------------------------------------------------------------------------
// Several clients, stop and start.

TEST(Camsim, SeveralClientsAtOnceShareThePictures)
{
    CamSim cam(smallCamera());
    ASSERT_EQ(cam.start(), 0u);
    constexpr int kClients = 5;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<Client>(cam.port()));
        ASSERT_TRUE(clients.back()->send(get("/")));
    }
    for (auto &client : clients) {
        ASSERT_FALSE(client->take("\r\n\r\n").empty());
        for (int i = 0; i < 3; ++i) {
            const std::string partHead = client->take("\r\n\r\n");
            ASSERT_FALSE(partHead.empty());
            EXPECT_TRUE(isJpeg(client->takeBytes(std::stoul(contentLengthOf(partHead)))));
            client->takeBytes(2);
        }
    }
    EXPECT_EQ(cam.counters().connections, uint64_t(kClients));
    EXPECT_EQ(settled(cam, activeOf, kClients), uint64_t(kClients));
    // The frame counter covers all clients together, and streaming goes on, so at least three per
    // client is required.
    EXPECT_GE(settled(cam, framesOf, 3 * kClients), uint64_t(3 * kClients));
}

TEST(Camsim, StopWithClientsConnectedIsPromptAndClean)
{
    Options o = smallCamera();
    // At 2 fps pictures come every 500 ms, so stop() finds threads waiting between pictures.
    o.fps = 2; // clients mostly wait between pictures
    CamSim cam(o);
    ASSERT_EQ(cam.start(), 0u);
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>(cam.port()));
        ASSERT_TRUE(clients.back()->send(get("/")));
        ASSERT_FALSE(clients.back()->take("\r\n\r\n").empty());
    }
    // One client that never reads, so the server's sends block.
    Client idle(cam.port());
    ASSERT_TRUE(idle.send(get("/")));
    // And one that never sends a request.
    Client silent(cam.port());
    // The counter moves once the connections are being served.
    ASSERT_EQ(settled(cam, activeOf, 5), 5u);

    const auto start = Clock::now();
    // stop() must return within a second even with a sender blocked on the idle client and a
    // connection that never sent a request.
    cam.stop();
    EXPECT_LT(msSince(start), 1000);
    EXPECT_FALSE(cam.running());
    EXPECT_EQ(cam.counters().active, 0u);
    for (auto &client : clients)
        EXPECT_TRUE(client->waitClosed());
    EXPECT_TRUE(silent.waitClosed());

    // A stopped simulator starts again.
    ASSERT_EQ(cam.start(), 0u);
    // The new Client uses port() read again after the restart.
    Client again(cam.port());
    ASSERT_TRUE(again.send(get("/")));
    EXPECT_EQ(statusLine(again.take("\r\n\r\n")), "HTTP/1.1 200 OK");
}

struct BadOptionCase {
    const char *name;
    // A plain function pointer, which each captureless lambda below converts to.
    void (*change)(Options &);
};

class BadOptions : public testing::TestWithParam<BadOptionCase> {};

TEST_P(BadOptions, AreRefused)
{
    Options o = smallCamera();
    GetParam().change(o);
    // validate() returns a non-empty text for each refused combination, and start() with the same
    // options fails and leaves the simulator stopped.
    EXPECT_FALSE(camsim::validate(o).empty());
    CamSim cam(o);
    EXPECT_EQ(cam.start(), 87u);
    EXPECT_FALSE(cam.running());
}

INSTANTIATE_TEST_SUITE_P(
    Camsim, BadOptions,
    testing::Values(BadOptionCase{"OddMpeg4Width",
                                  [](Options &o) {
                                      o.video = camsim::Video::Mpeg4;
                                      o.width = 161;
                                  }},
                    BadOptionCase{"SinglePictureMpeg4",
                                  [](Options &o) {
                                      o.mode = camsim::Mode::SinglePicture;
                                      o.video = camsim::Video::Mpeg4;
                                  }},
                    BadOptionCase{"LongBoundary", [](Options &o) { o.boundary = std::string(70, 'b'); }},
                    BadOptionCase{"UnquotedSpace", [](Options &o) { o.boundary = "a b"; }},
                    // Without qop the client sends no cnonce, so an MD5-sess answer cannot be checked.
                    BadOptionCase{"Md5SessWithoutQop",
                                  [](Options &o) {
                                      o.auth = camsim::Auth::Digest;
                                      o.md5Sess = true;
                                      o.qopAuth = false;
                                  }},
                    BadOptionCase{"QualityZero", [](Options &o) { o.quality = 0; }},
                    BadOptionCase{"TinyPicture", [](Options &o) { o.width = 8; }},
                    BadOptionCase{"NotAnAddress", [](Options &o) { o.address = "localhost"; }},
                    BadOptionCase{"BadChunkWithoutChunks", [](Options &o) { o.fault = camsim::Fault::BadChunkSize; }},
                    BadOptionCase{"TrickleWithoutInterval",
                                  [](Options &o) {
                                      o.trickleBytes = 1;
                                      o.trickleMs = 0;
                                  }}),
    [](const testing::TestParamInfo<BadOptionCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// The program.

TEST(CamsimProgram, HelpListsTheOptions)
{
    // WH2_CAMSIM_PATH is a string literal joined to " --help", and popen runs the command through
    // the shell.
    FILE *pipe = ::popen(WH2_CAMSIM_PATH " --help", "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    // pclose returns the wait status, which WIFEXITED and WEXITSTATUS decode.
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (const char *option : {"--port",
                               "--mode",
                               "--video",
                               "--size",
                               "--quality",
                               "--fps",
                               "--boundary-style",
                               "--no-content-length",
                               "--auth",
                               "--md5-sess",
                               "--opaque",
                               "--nonce-uses",
                               "--busy-every",
                               "--keep-alive-requests",
                               "--fault",
                               "--fault-after",
                               "--chunked",
                               "--chunk-size",
                               "--trickle",
                               "--rtsp",
                               "--sub-stream",
                               "--gop",
                               "--qop"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

TEST(CamsimProgram, BadOptionIsRefused)
{
    // Words of one mode are refused in the other, and the RTSP mode's own values are checked.
    for (const char *args :
         {" --mode nonsense", " --video h264", " --fault silent-describe", " --sub-stream 320x180",
          " --rtsp --video mpeg4", " --rtsp --fault stall", " --rtsp --auth both", " --rtsp --quality 80",
          " --rtsp --gop 0", " --rtsp --sub-stream 320", " --rtsp --session-timeout 0"}) {
        // Exit status 2 is required for every refused argument list; error text is sent to
        // /dev/null to keep the test output quiet.
        const int status = std::system((std::string(WH2_CAMSIM_PATH) + args + " 2>/dev/null").c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args;
    }
}

// The program in RTSP mode: the listening line names both streams, a request without
// credentials gets the Digest challenge, and with --auth none the sub-stream is described.
TEST(CamsimProgram, RtspMode)
{
    struct Row {
        const char *args;
        const char *path;
        const char *answer; // in the DESCRIBE answer
    };
    for (const Row &row : {Row{" --auth digest --realm yard", "/main", "WWW-Authenticate: Digest realm=\"yard\""},
                           Row{"", "/sub", "m=video"}, Row{" --video h265", "/main", "H265/90000"},
                           Row{"", "/elsewhere", "RTSP/1.0 404"}}) {
        SCOPED_TRACE(row.args);
        // "exec" makes the shell replace itself with the program, so the spawned pid is the
        // simulator's and the kill below reaches it.
        const std::string command =
            std::string("exec ") + WH2_CAMSIM_PATH + " --rtsp --size 160x96 --sub-stream 80x48" + row.args;
        int pipeFds[2];
        // Both ends are close-on-exec; dup2 onto standard output makes a new descriptor without
        // that flag, so only the child's stdout survives the exec.
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        const char *argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        ASSERT_EQ(spawned, 0);
        FILE *out = ::fdopen(pipeFds[0], "r");
        ASSERT_NE(out, nullptr);
        // Terminates and reaps the child and closes the stream on every way out of the loop body,
        // including a failed ASSERT that returns from the test.
        struct Ender {
            pid_t pid;
            FILE *out;
            ~Ender()
            {
                ::kill(pid, SIGTERM);
                int status = 0;
                ::waitpid(pid, &status, 0);
                std::fclose(out);
            }
        } ender{pid, out};
        char line[512] = {};
        // Blocks until the program prints its first line, the listening line.
        ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
        unsigned port = 0;
        ASSERT_EQ(std::sscanf(line, "listening 127.0.0.1:%u", &port), 1) << line;
        const std::string base = "rtsp://127.0.0.1:" + std::to_string(port);
        EXPECT_NE(std::string(line).find(base + "/main " + base + "/sub\n"), std::string::npos) << line;

        Client client(static_cast<uint16_t>(port));
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(
            client.send("DESCRIBE " + base + row.path + " RTSP/1.0\r\nCSeq: 2\r\nAccept: application/sdp\r\n\r\n"));
        // The result is ignored; the EXPECT below reports the data that did arrive.
        client.readUntil(row.answer);
        EXPECT_NE(client.data.find(row.answer), std::string::npos) << client.data;
        // rfind with position 0 checks that the answer begins with the RTSP status line.
        EXPECT_EQ(client.data.rfind("RTSP/1.0 ", 0), 0u) << client.data;
    }
}

} // namespace
