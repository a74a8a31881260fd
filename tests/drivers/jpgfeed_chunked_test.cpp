// jpgfeed against web servers rather than cameras: answers in the chunked transfer coding,
// part lengths that are no numbers, response heads holding zero bytes, and streams that
// trickle. End to end through the driver loader and the host services, against the camera
// simulator and scripted loopback peers; for splits at chosen bytes the host's receive is cut
// short once, where a pause of the camera would end it.
#include "jpgfeed_harness.h"

#include "tests/support/loopback_peer.h"
#include "tests/support/wait.h"
#include "tools/camsim/camsim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

using namespace jpgfeed_test;
using testing_support::Clock;
using testing_support::LoopbackPeer;
using testing_support::msSince;
using testing_support::PeerScript;

namespace {

const std::string kMultipart = "multipart/x-mixed-replace; boundary=frame";

// ---- chunked bodies ----------------------------------------------------------------------

// How a size line is written: a printf format taking the size, e.g. "%x", "%08X;ext=1".
struct ChunkStyle {
    std::vector<size_t> sizes;               // used in turn
    std::vector<std::string> lines = {"%x"}; // used in turn
    const char *lineEnd = "\r\n";
};

// payload in chunks of the style, without the last chunk.
std::string chunks(const std::string &payload, const ChunkStyle &style)
{
    std::string out;
    size_t turn = 0;
    for (size_t at = 0; at < payload.size(); ++turn) {
        const size_t size = std::min(style.sizes[turn % style.sizes.size()], payload.size() - at);
        char line[256];
        std::snprintf(line, sizeof line, style.lines[turn % style.lines.size()].c_str(), static_cast<unsigned>(size));
        out += line;
        out += style.lineEnd;
        out += payload.substr(at, size);
        out += style.lineEnd;
        at += size;
    }
    return out;
}

std::string chunked(const std::string &payload, size_t size)
{
    return chunks(payload, ChunkStyle{{size}});
}

const std::string kLastChunk = "0\r\n\r\n";

std::string chunkedHead(const std::string &extra = "Transfer-Encoding: chunked\r\n")
{
    return streamHead(kMultipart, extra);
}

// More stream behind the pictures a test asks for, so that no read waits for its time-out.
const std::string kPadding =
    "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: 4000\r\n\r\n" + std::string(4000, 'z') + "\r\n";

PeerScript streamScript(const std::string &response)
{
    return PeerScript().receiveUntil("\r\n\r\n").send(response).drain();
}

// ---- a receive cut short -----------------------------------------------------------------

// The host's receive with one read cut short: the read that would take byte `at` of the
// camera's answer (counted from the first byte the driver receives) ends just before it.
struct Split {
    uint64_t at = UINT64_MAX;
    uint64_t seen = 0;
    decltype(CamdrvHostServices::NetReceiveResponse) real = nullptr;
};
Split g_split;

uint32_t splitReceive(CamdrvSocket sock, char *buffer, uint32_t *length, uint32_t flags, uint32_t *status,
                      uint32_t timeoutMs)
{
    if (g_split.seen < g_split.at && g_split.at < g_split.seen + *length)
        *length = static_cast<uint32_t>(g_split.at - g_split.seen);
    const uint32_t result = g_split.real(sock, buffer, length, flags, status, timeoutMs);
    g_split.seen += *length;
    return result;
}

// Hands the camera's driver the host services with the cut receive.
void installSplitReceive(Camera &cam)
{
    CamdrvHostServices services;
    camera::buildHostServices(services, nullptr);
    g_split.real = services.NetReceiveResponse;
    services.NetReceiveResponse = splitReceive;
    auto setVectors = cam.binding().library.function<CamdrvSetVectorsFn>("_camdrv_SetVectors@4", "camdrv_SetVectors");
    ASSERT_NE(setVectors, nullptr);
    ASSERT_EQ(setVectors(&services), 0u);
}

class ChunkedDriver : public DriverFolder {};

struct Picture {
    uint32_t result;
    std::string payload; // or, for a failure, the driver's message
};
using Run = std::vector<Picture>; // Startup's failure, or what each GetFrame gave

std::string describe(const Run &run)
{
    std::string text;
    for (const Picture &p : run)
        text += std::to_string(p.result) + "/" + std::to_string(p.payload.size()) + " ";
    return run.empty() || run.back().result == 0 ? text : text + run.back().payload;
}

// Without a split, and with every split from byte `from` to `to`: one camera over a camera
// that sends `bytes` on every connection, Startup on a fresh connection and then a GetFrame
// per picture expected, which must come as expected (the first few differences are reported).
void expectEverySplit(const std::string &bytes, size_t from, size_t to, const std::vector<std::string> &expected)
{
    std::vector<uint64_t> splits = {UINT64_MAX};
    for (uint64_t at = from; at < to; ++at)
        splits.push_back(at);
    LoopbackPeer peer(std::vector<PeerScript>(splits.size(), streamScript(bytes)), LoopbackPeer::Options{});
    Camera cam(cameraItems(peer.portText(), {{"Special", "MAXTOGET=2"}}));
    installSplitReceive(cam);
    ASSERT_EQ(cam.setup(), 0u);
    size_t failures = 0;
    for (uint64_t at : splits) {
        g_split.at = at;
        g_split.seen = 0;
        Run run;
        if (const uint32_t startup = cam.startup(); startup != 0) {
            run.push_back({startup, "Startup: " + cam.message()});
        } else {
            for (size_t i = 0; i < expected.size(); ++i) {
                const Frame f = cam.getFrame();
                run.push_back({f.result, f.result == 0 ? f.payload : cam.message()});
                if (f.result != 0)
                    break;
            }
        }
        bool same = run.size() == expected.size();
        for (size_t i = 0; same && i < run.size(); ++i)
            same = run[i].result == 0 && run[i].payload == expected[i];
        if (!same) {
            ADD_FAILURE() << (at == UINT64_MAX ? std::string("no split") : "split at " + std::to_string(at)) << " of "
                          << bytes.size() << ": " << describe(run);
            if (++failures == 5)
                break;
        }
    }
    g_split.at = UINT64_MAX;
}

const std::string kP1 = jpeg(60, '1');
const std::string kP2 = jpeg(50, '2');
const std::string kP3 = jpeg(40, '3');

// Three pictures, with, without and with a part length, then padding: the stream's body.
const std::string kThreeParts =
    part("--frame", kP1) + part("--frame", kP2, false) + part("--frame", kP3) + kPadding + kPadding;
// The pictures as delivered: the part without length keeps "\r\n--" before its boundary.
const std::vector<std::string> kThreePictures = {kP1, kP2 + "\r\n--", kP3};

TEST_F(ChunkedDriver, ChunkSizeLinesSplitAtEveryByteGiveTheSamePictures)
{
    // Seven-byte chunks put size lines inside every boundary line and part head; the mixed
    // styles add single bytes, extensions, leading zeros, either digit case and bare line feeds.
    const ChunkStyle styles[] = {
        ChunkStyle{{7}},
        ChunkStyle{{1, 3, 1, 12, 2, 30, 1, 5}, {"%x", "%X;name=value", "%08x", "%x ;a;b=\"c;d\"", "%X"}},
        ChunkStyle{{5, 1, 9}, {"%x", "%x;q"}, "\n"},
    };
    const std::string head = chunkedHead();
    // The same parts behind a first picture larger than the Startup read, so that the later
    // parts' framing comes to GetFrame's own reads.
    const std::string large = jpeg(1500, 'L');
    const std::string bigFirst = part("--frame", large) + kThreeParts;
    for (const ChunkStyle &style : styles) {
        SCOPED_TRACE(style.sizes.size());
        // where payload byte n lies, about, in the chunked stream
        auto rawAt = [&](const std::string &payload, size_t n) {
            return head.size() + chunks(payload.substr(0, n), style).size();
        };
        // every byte from the head's end to the third picture's end
        expectEverySplit(head + chunks(kThreeParts, style), head.size(), rawAt(kThreeParts, kThreeParts.find(kPadding)),
                         kThreePictures);
        // every byte from the first picture's last to the fourth picture's end
        expectEverySplit(head + chunks(bigFirst, style), rawAt(bigFirst, large.size()),
                         rawAt(bigFirst, bigFirst.find(kPadding)), {large, kP1, kP2 + "\r\n--", kP3});
    }
}

TEST_F(ChunkedDriver, ZeroByteInAHeadGivesTheSamePicturesHoweverTheBytesArrive)
{
    // A zero byte in a header value: before the content type, inside it, in a part head.
    const std::string nul(1, '\0');
    const std::string heads[] = {
        "HTTP/1.1 200 OK\r\nServer: cam" + nul + "era\r\nContent-Type: " + kMultipart + "\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace;" + nul + " boundary=frame\r\nX-Id: 7\r\n\r\n",
    };
    for (const std::string &head : heads) {
        SCOPED_TRACE(head.substr(17, 12));
        const std::string bytes = head + kThreeParts;
        expectEverySplit(bytes, head.size(), head.size() + kThreeParts.find(kPadding), kThreePictures);
    }
    const std::string nulPart =
        "--frame\r\nContent-Type: image/jpeg\r\nX-Note: a" + nul + "b\r\nContent-Length: 60\r\n\r\n" + kP1 + "\r\n";
    const std::string head = streamHead(kMultipart);
    expectEverySplit(head + nulPart + part("--frame", kP3) + kPadding + kPadding, head.size(),
                     head.size() + nulPart.size(), {kP1, kP3});
}

TEST_F(ChunkedDriver, ZeroByteInTheHeadSentInOnePacketOrTwo)
{
    // Through the socket layer as it is: the camera sends everything at once, or the head,
    // a pause, then the rest.
    const std::string head =
        "HTTP/1.1 200 OK\r\nServer: cam" + std::string(1, '\0') + "era\r\nContent-Type: " + kMultipart + "\r\n\r\n";
    const std::string rest = part("--frame", kP1) + part("--frame", kP3) + kPadding;
    for (bool onePacket : {true, false}) {
        SCOPED_TRACE(onePacket);
        PeerScript script = PeerScript().receiveUntil("\r\n\r\n");
        if (onePacket)
            script.send(head + rest);
        else
            script.send(head).pause(100).send(rest);
        LoopbackPeer peer(script.drain());
        Camera cam(cameraItems(peer.portText()));
        ASSERT_EQ(cam.setup(), 0u);
        ASSERT_EQ(cam.startup(), 0u) << cam.message();
        for (const std::string &expected : {kP1, kP3}) {
            const Frame f = cam.getFrame();
            ASSERT_EQ(f.result, 0u) << cam.message();
            EXPECT_TRUE(f.payload == expected);
        }
    }
}

// ---- the transfer coding named in the head -------------------------------------------------

struct CodingCase {
    const char *name;
    std::string headLines;   // header lines after the content type
    bool chunked;            // the body is chunked
    std::string before = {}; // header lines before the content type
};
void PrintTo(const CodingCase &c, std::ostream *out)
{
    *out << c.name;
}

class TransferCodings : public DriverFolder, public testing::WithParamInterface<CodingCase> {};

TEST_P(TransferCodings, OnlyALastCodingOfChunkedIsUndone)
{
    const CodingCase &c = GetParam();
    const std::string body = part("--frame", kP1) + part("--frame", kP2, false) + part("--frame", kP3) + kPadding;
    const std::string head =
        "HTTP/1.1 200 OK\r\n" + c.before + "Content-Type: " + kMultipart + "\r\n" + c.headLines + "\r\n";
    LoopbackPeer peer(streamScript(head + (c.chunked ? chunked(body, 11) : body)));
    Camera cam(cameraItems(peer.portText()));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    for (const std::string &expected : {kP1, kP2 + "\r\n--", kP3}) {
        const Frame f = cam.getFrame();
        ASSERT_EQ(f.result, 0u) << cam.message();
        EXPECT_TRUE(f.payload == expected) << f.payload.size();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Heads, TransferCodings,
    testing::Values(CodingCase{"Chunked", "Transfer-Encoding: chunked\r\n", true},
                    CodingCase{"AnyCase", "transfer-ENCODING:   CHUNKED  \r\n", true},
                    CodingCase{"NoBlank", "Transfer-Encoding:chunked\r\n", true},
                    CodingCase{"FirstLine", "", true, "Transfer-Encoding: chunked\r\n"},
                    CodingCase{"LastOfSeveral", "Transfer-Encoding: gzip, chunked\r\nCache-Control: no-cache\r\n",
                               true},
                    CodingCase{"OverTwoLines", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", true},
                    // a coding after chunked, another header's name, identity: the body is as it comes
                    CodingCase{"ChunkedNotLast", "Transfer-Encoding: chunked, identity\r\n", false},
                    CodingCase{"OtherHeader", "X-Transfer-Encoding: chunked\r\n", false},
                    CodingCase{"ChunkedInAValue", "X-Note: Transfer-Encoding: chunked\r\n", false},
                    CodingCase{"Identity", "Transfer-Encoding: identity\r\n", false}, CodingCase{"None", "", false}),
    [](const testing::TestParamInfo<CodingCase> &info) { return std::string(info.param.name); });

// ---- broken chunk framing ----------------------------------------------------------------------

struct FramingCase {
    const char *name;
    std::string after; // what follows the first picture's chunks; "@" stands for the second part
    uint32_t result;   // 0: the second picture comes; else how the stream ends
};
void PrintTo(const FramingCase &c, std::ostream *out)
{
    *out << c.name;
}

class ChunkFraming : public DriverFolder, public testing::WithParamInterface<FramingCase> {};

TEST_P(ChunkFraming, SizeLinesAfterTheFirstPicture)
{
    const FramingCase &c = GetParam();
    // The first picture is larger than the Startup read, so the framing after it comes to
    // GetFrame; the second part is 0x4a bytes long.
    const std::string first = jpeg(1500, 'f');
    const std::string second = jpeg(15, 's');
    const std::string good = part("--frame", second);
    ASSERT_EQ(good.size(), 0x4au);
    std::string after = c.after;
    after.replace(after.find('@'), 1, good);
    LoopbackPeer peer(streamScript(chunkedHead() + chunked(part("--frame", first), 500) + after +
                                   chunked(kPadding + kPadding, 1000)));
    Camera cam(cameraItems(peer.portText(), {{"Special", "MAXTOGET=2"}}));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    Frame f = cam.getFrame();
    ASSERT_EQ(f.result, 0u) << cam.message();
    EXPECT_TRUE(f.payload == first);
    const auto start = Clock::now();
    f = cam.getFrame();
    if (c.result == 0) {
        ASSERT_EQ(f.result, 0u) << cam.message();
        EXPECT_TRUE(f.payload == second) << f.payload.size();
        return;
    }
    // Broken framing ends the stream when it is reached: at the latest when the bytes after
    // the second part are needed. A picture before it is still the one sent.
    if (f.result == 0) {
        EXPECT_TRUE(f.payload == second);
        f = cam.getFrame();
    }
    EXPECT_EQ(f.result, c.result) << cam.message();
    EXPECT_LT(msSince(start), 1000); // known at once, not at a time-out
}

std::string size(const char *line)
{
    return std::string(line) + "\r\n@\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ChunkFraming,
    testing::Values(
        // sizes read right: hexadecimal in either case, leading zeros, extensions, blanks before them
        FramingCase{"LowerCase", size("4a"), 0}, FramingCase{"UpperCase", size("4A"), 0},
        FramingCase{"LeadingZeros", size("00000000000000000000004a"), 0},
        FramingCase{"Extensions", size("4a;name=value;flag;q=\"a;b\""), 0},
        FramingCase{"BlankBeforeExtension", size("4a \t;x"), 0}, FramingCase{"BlanksBeforeLineEnd", size("4a  "), 0},
        FramingCase{"LargestSize", "7fffffff\r\n@", 0}, // the chunk runs on past the picture
        FramingCase{"BareLineFeeds", "4a\n@\n", 0},
        // a broken line: the stream cannot be followed
        FramingCase{"NoDigits", size(""), 88}, FramingCase{"OnlyAnExtension", size(";x=1"), 88},
        FramingCase{"NotHexadecimal", size("zz"), 88}, FramingCase{"DigitThenGarbage", size("4g"), 88},
        FramingCase{"Negative", size("-4a"), 88}, FramingCase{"BlankFirst", size(" 4a"), 88},
        FramingCase{"GarbageAfterBlank", size("4a x"), 88}, FramingCase{"Overflow", size("80000000"), 88},
        FramingCase{"TooManyDigits", size("123456789"), 88},
        FramingCase{"FarTooManyDigits", size("fffffffffffffffff4a"), 88},
        FramingCase{"ExtensionWithoutEnd", size(("4a;" + std::string(5000, 'x')).c_str()), 88},
        FramingCase{"CarriageReturnAlone", "4a\r@\r\n", 88},
        // the chunk's bytes must be followed by a line break
        FramingCase{"DataTooLong", "49\r\n@\r\n", 88}, FramingCase{"DataTooShort", "4c\r\n@\r\n", 88}),
    [](const testing::TestParamInfo<FramingCase> &info) { return std::string(info.param.name); });

TEST_F(ChunkedDriver, BrokenSizeLineInTheStartupAnswer)
{
    LoopbackPeer peer(streamScript(chunkedHead() + "zz\r\n" + part("--frame", kP1) + kPadding));
    Camera cam(cameraItems(peer.portText()));
    ASSERT_EQ(cam.setup(), 0u);
    EXPECT_EQ(cam.startup(), 88u);
}

TEST_F(ChunkedDriver, LastChunkEndsTheStream)
{
    // The camera keeps the connection open after its last chunk; the driver does not wait.
    LoopbackPeer peer(
        streamScript(chunkedHead() + chunked(part("--frame", kP1), 9) + "0;end\r\nX-Checksum: 1\r\n\r\n"));
    Camera cam(cameraItems(peer.portText()));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u);
    EXPECT_TRUE(cam.getFrame().payload == kP1);
    const auto start = Clock::now();
    EXPECT_EQ(cam.getFrame().result, 1100u);
    EXPECT_LT(msSince(start), 1000);
}

// ---- single-picture answers -------------------------------------------------------------------

std::string chunkedAnswer(const std::string &picture, size_t size, const std::string &last = kLastChunk)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunked(picture, size) + last;
}

TEST_F(ChunkedDriver, SinglePictureAnswersInChunks)
{
    const std::string pictures[] = {jpeg(1400, '1'), jpeg(3000, '2'), jpeg(100, '3'), jpeg(5, '4')};
    LoopbackPeer peer(PeerScript()
                          .receiveUntil("\r\n\r\n")
                          .send(chunkedAnswer(pictures[0], 7))
                          .receiveUntil("\r\n\r\n")
                          // a trailer, and a Content-Length the coding overrides
                          .send("HTTP/1.1 200 OK\r\nContent-Length: -1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                chunked(pictures[1], 1000) + "0\r\nX-Frame: 2\r\nX-More: yes\r\n\r\n")
                          .receiveUntil("\r\n\r\n")
                          .send(chunkedAnswer(pictures[2], 1))
                          .receiveUntil("\r\n\r\n")
                          .send(chunkedAnswer(pictures[3], 100, "0\n\n"))
                          .receiveUntil("\r\n\r\n")
                          .send(chunkedAnswer("", 1))
                          .drain());
    Camera cam(cameraItems(peer.portText(), {{"Special", "TREND=201,MAXTOGET=3"}}));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    for (int i = 0; i < 4; ++i) {
        const auto start = Clock::now();
        const Frame f = cam.getFrame();
        ASSERT_EQ(f.result, 0u) << i << ": " << cam.message();
        EXPECT_TRUE(f.payload == pictures[i]) << i << ": " << f.payload.size();
        // the answer's end is its last chunk: nothing waits for more
        EXPECT_LT(msSince(start), 1000) << i;
    }
    // an answer of nothing but its last chunk is an empty picture
    EXPECT_EQ(cam.getFrame().result, 90u);
}

// ---- part lengths that are no numbers ---------------------------------------------------------

struct LengthCase {
    const char *name;
    std::string value;
    uint32_t result;
};
void PrintTo(const LengthCase &c, std::ostream *out)
{
    *out << c.name;
}

class PartLengths : public DriverFolder, public testing::WithParamInterface<LengthCase> {};

TEST_P(PartLengths, OnlyAPlainDecimalNumberIsALength)
{
    const LengthCase &c = GetParam();
    const std::string bad =
        "--frame\r\nContent-Type: image/jpeg\r\nContent-Length:" + c.value + "\r\n\r\n" + kP1 + "\r\n";
    // in a stream part, and in a single-picture answer
    for (bool single : {false, true}) {
        SCOPED_TRACE(single);
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length:" + c.value + "\r\n\r\n" + kP1;
        // (the answer is followed by the camera's close: its length cannot tell the end)
        LoopbackPeer peer(single ? PeerScript().receiveUntil("\r\n\r\n").send(answer).close()
                                 : streamScript(streamHead(kMultipart) + bad + part("--frame", kP2) + kPadding));
        Camera cam(cameraItems(peer.portText(), {{"Special", single ? "TREND=201,MAXTOGET=1" : "MAXTOGET=1"}}));
        ASSERT_EQ(cam.setup(), 0u);
        ASSERT_EQ(cam.startup(), 0u) << cam.message();
        const Frame f = cam.getFrame();
        EXPECT_EQ(f.result, c.result) << cam.message();
        if (c.result == 0) {
            EXPECT_TRUE(f.payload == kP1) << f.payload.size();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Values, PartLengths,
                         testing::Values(LengthCase{"Plain", " 60", 0}, LengthCase{"NoBlank", "60", 0},
                                         LengthCase{"Blanks", " \t60 \t", 0}, LengthCase{"LeadingZeros", " 0060", 0},
                                         LengthCase{"Negative", " -1", 88}, LengthCase{"Plus", " +60", 88},
                                         LengthCase{"Empty", "", 88}, LengthCase{"OnlyBlanks", "  ", 88},
                                         LengthCase{"TrailingGarbage", " 60abc", 88},
                                         LengthCase{"Hexadecimal", " 0x3C", 88}, LengthCase{"TwoNumbers", " 60 60", 88},
                                         LengthCase{"List", " 60, 60", 88}),
                         [](const testing::TestParamInfo<LengthCase> &info) { return std::string(info.param.name); });

TEST_F(ChunkedDriver, Form301FirstPictureLengthMustBeANumber)
{
    for (const std::string &value : {std::string("-1"), std::string("60x")}) {
        LoopbackPeer peer(streamScript(streamHead(kMultipart, "Content-Length: " + value + "\r\n") + kP1 + "\r\n" +
                                       part("--frame", kP2) + kPadding));
        Camera cam(cameraItems(peer.portText(), {{"Special", "TREND=301"}}));
        ASSERT_EQ(cam.setup(), 0u);
        EXPECT_EQ(cam.startup(), 88u) << value;
    }
}

// ---- the camera simulator ----------------------------------------------------------------------

camsim::Options simOptions()
{
    camsim::Options o;
    o.width = 160;
    o.height = 120;
    o.quality = 50;
    o.fps = 0; // as fast as the driver reads
    o.chunked = true;
    o.chunkSeed = 11;
    o.logPictures = true;
    return o;
}

camsim::Options with(std::function<void(camsim::Options &)> change)
{
    camsim::Options o = simOptions();
    change(o);
    return o;
}

struct SimCase {
    const char *name;
    camsim::Options options;
    const char *special = "";
    std::string trailer = {}; // what the framing leaves behind each picture
};
void PrintTo(const SimCase &c, std::ostream *out)
{
    *out << c.name;
}

class ChunkedSimulator : public DriverFolder, public testing::WithParamInterface<SimCase> {};

TEST_P(ChunkedSimulator, EveryPictureIsTheOneSent)
{
    const SimCase &c = GetParam();
    camsim::CamSim sim(c.options);
    ASSERT_EQ(sim.start(), 0u);
    Camera cam(cameraItems(std::to_string(sim.port()), {{"Special", c.special}}));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    for (uint32_t i = 0; i < 8; ++i) {
        const Frame f = cam.getFrame();
        ASSERT_EQ(f.result, 0u) << "picture " << i << ": " << cam.message();
        EXPECT_EQ(f.sequence(), 1 + 2 * i);
        ASSERT_GE(f.payload.size(), c.trailer.size());
        const std::string picture = f.payload.substr(0, f.payload.size() - c.trailer.size());
        EXPECT_EQ(f.payload.substr(picture.size()), c.trailer);
        const camsim::CamSim::SentPicture record{static_cast<uint32_t>(picture.size()),
                                                 camsim::pictureHash(picture.data(), picture.size())};
        const auto sent = sim.sentPictures();
        EXPECT_NE(std::find(sent.begin(), sent.end(), record), sent.end())
            << "picture " << i << " of " << picture.size() << " bytes was not sent as such";
    }
    EXPECT_EQ(cam.shutdown(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, ChunkedSimulator,
    testing::Values(SimCase{"Of1", with([](auto &o) { o.chunkSize = 1; })},
                    SimCase{"Of7", with([](auto &o) { o.chunkSize = 7; })},
                    SimCase{"Of4096", with([](auto &o) { o.chunkSize = 4096; })},
                    SimCase{"Of65536", with([](auto &o) { o.chunkSize = 65536; })}, SimCase{"Random", simOptions()},
                    SimCase{"Of1WithoutLength", with([](auto &o) {
                                o.chunkSize = 1;
                                o.contentLength = false;
                            }),
                            "", "\r\n--"},
                    SimCase{"Of7WithoutLength", with([](auto &o) {
                                o.chunkSize = 7;
                                o.contentLength = false;
                            }),
                            "", "\r\n--"},
                    SimCase{"Of4096WithoutLength", with([](auto &o) {
                                o.chunkSize = 4096;
                                o.contentLength = false;
                            }),
                            "", "\r\n--"},
                    SimCase{"RandomWithoutLength", with([](auto &o) { o.contentLength = false; }), "", "\r\n--"},
                    SimCase{"Form301", with([](auto &o) {
                                o.mode = camsim::Mode::Form301;
                                o.chunkSize = 7;
                                o.emptyParts = 2;
                            }),
                            "TREND=301"},
                    SimCase{"SinglePictureOf1", with([](auto &o) {
                                o.mode = camsim::Mode::SinglePicture;
                                o.chunkSize = 1;
                            }),
                            "TREND=201"},
                    SimCase{"SinglePictureOf4096", with([](auto &o) {
                                o.mode = camsim::Mode::SinglePicture;
                                o.chunkSize = 4096;
                            }),
                            "TREND=201"},
                    SimCase{"SinglePictureRandom", with([](auto &o) { o.mode = camsim::Mode::SinglePicture; }),
                            "TREND=201"}),
    [](const testing::TestParamInfo<SimCase> &info) { return std::string(info.param.name); });

TEST_F(ChunkedDriver, SimulatorsBadChunkSizeEndsTheStream)
{
    camsim::CamSim sim(with([](auto &o) {
        o.chunkSize = 100;
        o.fault = camsim::Fault::BadChunkSize;
        o.faultAfter = 2;
    }));
    ASSERT_EQ(sim.start(), 0u);
    Camera cam(cameraItems(std::to_string(sim.port())));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u);
    EXPECT_EQ(cam.getFrame().result, 0u) << cam.message();
    EXPECT_EQ(cam.getFrame().result, 0u) << cam.message();
    EXPECT_EQ(cam.getFrame().result, 88u) << cam.message();
    // the host restarts the camera: a fresh stream starts over
    ASSERT_EQ(cam.startup(), 0u);
    EXPECT_EQ(cam.getFrame().result, 0u) << cam.message();
}

// ---- one picture, one time-out -----------------------------------------------------------------

struct TrickleCase {
    const char *name;
    bool contentLength;
    bool chunked;
};
void PrintTo(const TrickleCase &c, std::ostream *out)
{
    *out << c.name;
}

class Trickle : public DriverFolder, public testing::WithParamInterface<TrickleCase> {};

TEST_P(Trickle, PictureNotCompleteWithinTheTimeOutEnds1101)
{
    // Every receive brings something, but the picture takes five times the time-out.
    const TrickleCase &c = GetParam();
    camsim::Options o = simOptions();
    o.width = 640;
    o.height = 480;
    o.quality = 90;
    o.chunked = c.chunked;
    o.chunkSize = 300;
    o.contentLength = c.contentLength;
    o.trickleBytes = 100;
    o.trickleMs = 10;
    camsim::CamSim sim(o);
    ASSERT_EQ(sim.start(), 0u);
    Camera cam(cameraItems(std::to_string(sim.port()), {{"Special", "MAXTOGET=1"}}));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u) << cam.message();
    const auto start = Clock::now();
    const Frame f = cam.getFrame();
    const long long spent = msSince(start);
    EXPECT_EQ(f.result, 1101u) << f.payload.size();
    EXPECT_LT(spent, 1500);
    EXPECT_GE(spent, 900);
}

INSTANTIATE_TEST_SUITE_P(Streams, Trickle,
                         testing::Values(TrickleCase{"WithoutLength", false, false},
                                         TrickleCase{"ChunkedWithLength", true, true},
                                         TrickleCase{"ChunkedWithoutLength", false, true}),
                         [](const testing::TestParamInfo<TrickleCase> &info) { return std::string(info.param.name); });

TEST_F(ChunkedDriver, NothingWithinTheTimeOutEnds10060)
{
    // The camera goes quiet after a picture: the line break that ended its part is nothing of
    // the next picture.
    LoopbackPeer peer(streamScript(streamHead(kMultipart) + part("--frame", kP1)));
    Camera cam(cameraItems(peer.portText(), {{"Special", "MAXTOGET=1"}}));
    ASSERT_EQ(cam.setup(), 0u);
    ASSERT_EQ(cam.startup(), 0u);
    EXPECT_TRUE(cam.getFrame().payload == kP1);
    const auto start = Clock::now();
    EXPECT_EQ(cam.getFrame().result, 10060u);
    EXPECT_LT(msSince(start), 1500);
}

} // namespace
