// Hostile cameras: one table row per way a camera (or whatever answers at its address) can
// misbehave, each run through the whole camera runtime (the real driver loader and jpgfeed,
// a camera thread, the display pool) against a scripted loopback peer or the simulator's fault
// modes, with a healthy simulated camera streaming beside it the whole time.
//
// Each row states what the program must do: deliver pictures, or end the run with its
// documented result and log line. Every row also holds the program to a bound: the row ends
// within its time, the process's memory stays within kMemoryBound of where it was, no fault
// reaches the fault guard, and the healthy camera keeps up with its simulator at its frame rate.
//
// The boundary split at every offset (and across the carry-over's edge) is a test of its own
// at the end: it drives the driver directly, reading by reading, with pictures sized from the
// driver's read pattern.
#include "camera/camera_control.h"
#include "camera/camera_thread.h"
#include "camera/display_pool.h"
#include "camera/frame_handler.h"
#include "camera/host_services.h"
#include "config/credentials.h"
#include "config/groups.h"
#include "config/templates.h"
#include "media/video_sink.h"
#include "platform/process_state.h"
#include "tests/drivers/jpgfeed_harness.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/scripted_prompt.h"
#include "tests/support/temp_dir.h"
#include "tools/camsim/camera_template.h"
#include "tools/camsim/camsim.h"
#include "tools/camsim/encode.h"
#include "tools/camsim/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using camera::CameraControl;
using std::chrono::milliseconds;
using testing_support::LoopbackPeer;
using testing_support::PeerScript;

constexpr uint32_t kHostile = 1; // CamWin of the hostile camera
constexpr uint32_t kHealthy = 2; // CamWin of the healthy one
constexpr double kHealthyFps = 10;
// Growth of the resident memory a row may cause: four frame buffers of the largest size a
// camera may ask for (4 MB each) and the peer's own scripted bytes, with room to spare.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kMemoryBound = 192 << 20; // freed memory waits in the sanitizer's quarantine, shadow grows
#else
constexpr int64_t kMemoryBound = 64 << 20;
#endif

int64_t residentBytes()
{
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<int64_t>(sysconf(_SC_PAGESIZE));
}

// ---- pictures and streams -----------------------------------------------------------------------

// A real JPEG picture (the display side decodes it) of the simulator's test pattern.
const std::string &smallJpeg()
{
    static const std::string picture = [] {
        constexpr uint32_t w = 48, h = 32;
        std::vector<uint8_t> rgb(w * h * 3);
        camsim::renderPicture(rgb.data(), w, h, 7, "12:00:00.000");
        camsim::JpegEncoder encoder;
        std::vector<uint8_t> out;
        if (!encoder.encode(rgb.data(), w, h, 40, out))
            return std::string();
        return std::string(out.begin(), out.end());
    }();
    return picture;
}

// The small picture grown to exactly `size` bytes (at least its own size + 4) with comment
// segments after its start marker, so it still decodes.
std::string jpegOfSize(size_t size)
{
    const std::string &base = smallJpeg();
    std::string out = base.substr(0, 2);
    size_t pad = size - base.size();
    while (pad > 0) {
        size_t segment = std::min<size_t>(pad, 65535 + 2);
        if (pad - segment > 0 && pad - segment < 4)
            segment -= 4; // never leave less than a segment's own 4 bytes
        out += "\xFF\xFE";
        out += static_cast<char>((segment - 2) >> 8);
        out += static_cast<char>((segment - 2) & 0xFF);
        out.append(segment - 4, '.');
        pad -= segment;
    }
    return out + base.substr(2);
}

std::string multipartHead(const std::string &boundary, const std::string &extra = "")
{
    return "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + boundary + "\r\n" + extra + "\r\n";
}

// One part: the boundary line, a head (with its length unless told otherwise) and the body.
std::string streamPart(const std::string &body, const std::string &boundaryLine = "--frame", bool length = true,
                       const std::string &extra = "")
{
    std::string text = boundaryLine + "\r\nContent-Type: image/jpeg\r\n" + extra;
    if (length)
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body + "\r\n";
}

std::string parts(size_t count, const std::string &boundaryLine = "--frame", bool length = true)
{
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += streamPart(smallJpeg(), boundaryLine, length);
    return text;
}

// A stream connection: the request is read, then `answer` goes out (and the connection stays
// open while the camera reads, up to the peer's step time-out).
PeerScript answering(const std::string &answer, uint32_t holdMs = 0)
{
    PeerScript script;
    script.receiveUntil("\r\n\r\n").send(answer);
    if (holdMs)
        script.pause(holdMs);
    return script;
}

// A 401 with the given WWW-Authenticate lines and a small text body.
std::string challenge(const std::string &lines)
{
    return "HTTP/1.1 401 Unauthorized\r\n" + lines + "Content-Type: text/plain\r\nContent-Length: 18\r\n\r\n" +
           "401 Unauthorized\r\n";
}

std::string digestLine(const std::string &params)
{
    return "WWW-Authenticate: Digest realm=\"hostile\", " + params + "\r\n";
}

// ---- the rows ----------------------------------------------------------------------------------------

// The hostile camera of a row: a scripted peer (scripts, one per connection) or a simulator.
struct Hostile {
    std::vector<PeerScript> scripts;
    std::optional<camsim::Options> sim;
    std::string authentication;
    std::string special = "MAXTOGET=2";
    std::string fps = "10";
    std::string autoRestart = "no";
};

// What a row saw.
struct RowRun {
    std::vector<std::string> log;      // every error-log line of the run
    uint64_t pictures = 0;             // pictures the hostile camera delivered
    std::vector<std::string> requests; // what the peer (or the simulator) received, per connection
};

struct HostileCase {
    const char *name;
    const char *why;
    Hostile (*make)();
    uint64_t pictures;   // the row passes once this many pictures came; 0: the run must fail
    const char *logPart; // a failing row: the line that tells what happened
    int boundSeconds;
    void (*check)(const RowRun &) = nullptr;
    uint32_t seenResult = 0; // a result the run must have had on the way (0: none asked for)
};

std::ostream &operator<<(std::ostream &out, const HostileCase &c)
{
    return out << c.name;
}

Hostile peer(std::vector<PeerScript> scripts)
{
    Hostile h;
    h.scripts = std::move(scripts);
    return h;
}

Hostile simulator(camsim::Options options)
{
    options.width = 160;
    options.height = 120;
    options.quality = 50;
    Hostile h;
    h.sim = std::move(options);
    return h;
}

// Requests of a run that carried Basic credentials.
size_t basicRequests(const RowRun &run)
{
    return std::count_if(run.requests.begin(), run.requests.end(),
                         [](const std::string &r) { return r.find("\r\nAuthorization: Basic ") != std::string::npos; });
}

void digestNeverBasic(const RowRun &run)
{
    EXPECT_EQ(basicRequests(run), 0u);
    ASSERT_GE(run.requests.size(), 2u);
    EXPECT_NE(run.requests[1].find("\r\nAuthorization: Digest username=\"admin\", realm=\"hostile\""),
              std::string::npos)
        << run.requests[1];
}

void threeRequests(const RowRun &run)
{
    EXPECT_EQ(run.requests.size(), 3u);
    EXPECT_EQ(basicRequests(run), 0u);
}

void oneRequest(const RowRun &run)
{
    EXPECT_EQ(run.requests.size(), 1u) << testing::PrintToString(run.requests);
}

const std::string kBoundary = "frame";

const HostileCase kCases[] = {
    // ---- response and part heads ----
    {"HeadLine8KiB", "a head line longer than the 1024 bytes read for the answer's head: no end of head",
     [] { return peer({answering(multipartHead(kBoundary, "Set-Cookie: " + std::string(8192, 'c') + "\r\n"))}); }, 0,
     "Startup call failed (rc= 87 ", 10},
    {"HeadLine64KiB", "the long line comes first: no stream description, and the rest is no part head",
     [] {
         return peer({answering("HTTP/1.1 200 OK\r\nX-Pad: " + std::string(65536, 'p') +
                                "\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n" + parts(5))});
     },
     0, "Exceeded max. consecutive invalid frame errors (rc= 88 ", 15},
    {"HeadLine1MiB", "a part head line of 1 MiB after two good pictures",
     [] {
         return peer({answering(multipartHead(kBoundary) + parts(2) + "--frame\r\nX-Pad: " + std::string(1 << 20, 'p') +
                                "\r\n\r\n" + smallJpeg())});
     },
     0, "Exceeded max. consecutive invalid frame errors (rc= 88 ", 15},
    {"TenThousandHeadLines", "10,000 header lines in the answer's head",
     [] {
         std::string lines;
         for (int i = 0; i < 10000; ++i)
             lines += "X-Line-" + std::to_string(i) + ": value\r\n";
         return peer({answering(multipartHead(kBoundary, lines) + parts(5))});
     },
     0, "Startup call failed (rc= 87 ", 10},
    {"EndlessAnswerHead", "the simulator's answer head never ends",
     [] {
         camsim::Options o;
         o.fault = camsim::Fault::EndlessHead;
         o.faultAfter = 0;
         return simulator(o);
     },
     0, "Startup call failed (rc= 87 ", 10},
    {"EndlessPartHead", "after three pictures a part head never ends",
     [] {
         camsim::Options o;
         o.fault = camsim::Fault::EndlessHead;
         o.faultAfter = 3;
         return simulator(o);
     },
     0, "Exceeded max. consecutive invalid frame errors (rc= 88 ", 15},
    {"NulBytesInHeads", "zero bytes inside the answer head and the part heads are taken as blanks",
     [] {
         std::string stream = multipartHead(kBoundary, std::string("Server: cam\0era\r\n", 17));
         for (int i = 0; i < 30; ++i)
             stream += streamPart(smallJpeg(), "--frame", true, std::string("X-Note: a\0b\r\n", 13));
         return peer({answering(stream, 3000)});
     },
     5, nullptr, 10},
    // ---- lengths ----
    {"ContentLengthMinusOne", "a part length that is no number fails that picture (88); the stream goes on",
     [] {
         return peer({answering(multipartHead(kBoundary) + parts(2) + "--frame\r\nContent-Length: -1\r\n\r\n" +
                                    smallJpeg() + "\r\n" + parts(20),
                                3000)});
     },
     5, nullptr, 10, nullptr, 88},
    {"ContentLength2Pow32Plus5", "a part length past 32 bits is too large for any frame buffer",
     [] {
         return peer({answering(
             multipartHead(kBoundary) + "--frame\r\nContent-Length: 4294967301\r\n\r\n" + smallJpeg(), 3000)});
     },
     0, "is too small - restart will use frame buffer size= 4096 KB (rc= 111 ", 10},
    {"TwoDifferentContentLengths", "two lengths for one part leave its end unknown: that picture fails (88)",
     [] {
         return peer({answering(multipartHead(kBoundary) + parts(2) +
                                    "--frame\r\nContent-Length: " + std::to_string(smallJpeg().size()) +
                                    "\r\nContent-Length: 7\r\n\r\n" + smallJpeg() + "\r\n" + parts(20),
                                3000)});
     },
     5, nullptr, 10, nullptr, 88},
    {"HundredMegabytePart", "a part that announces 100 MB: refused before its body is read",
     [] {
         return peer({answering(multipartHead(kBoundary) + "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                std::to_string(100u << 20) + "\r\n\r\n" + std::string(1 << 20, '\xA5'))});
     },
     0, "is too small - restart will use frame buffer size= 4096 KB (rc= 111 ", 10},
    // ---- boundaries ----
    {"Boundary70", "a 70-character boundary is kept to its first 69, which still find the parts",
     [] {
         const std::string b(70, 'b');
         return peer({answering(multipartHead(b) + parts(30, "--" + b, false), 3000)});
     },
     5, nullptr, 10},
    {"Boundary200", "a 200-character boundary, parts without lengths",
     [] {
         const std::string b(200, 'B');
         return peer({answering(multipartHead(b) + parts(30, "--" + b, false), 3000)});
     },
     5, nullptr, 10},
    {"Boundary64KiB", "a boundary of 64 KiB: the answer's head does not end within what is read",
     [] {
         const std::string b(65536, 'x');
         return peer({answering(multipartHead(b) + parts(3, "--" + b, false))});
     },
     0, "Startup call failed (rc= 87 ", 10},
    {"NoLeadingBoundary", "the first part starts without its boundary line",
     [] {
         return peer({answering(multipartHead(kBoundary) + "Content-Type: image/jpeg\r\nContent-Length: " +
                                    std::to_string(smallJpeg().size()) + "\r\n\r\n" + smallJpeg() + "\r\n" + parts(30),
                                3000)});
     },
     5, nullptr, 10},
    // ---- pace ----
    {"OneBytePerRead", "every byte of the stream comes on its own",
     [] {
         camsim::Options o;
         o.trickleBytes = 1;
         o.trickleMs = 1;
         o.fps = 2;
         Hostile h = simulator(o);
         h.special = "MAXTOGET=5";
         return h;
     },
     2, nullptr, 20},
    {"FloodOfTinyParts", "parts of a few hundred bytes as fast as the connection takes them",
     [] {
         std::string stream = multipartHead(kBoundary);
         const std::string part = streamPart(smallJpeg());
         while (stream.size() < (8u << 20))
             stream += part;
         return peer({answering(stream, 6000)});
     },
     30, nullptr, 15},
    // ---- pictures that are not ----
    {"JpegWithoutEndMarker", "pictures cut before their end marker: the decoder's errors restart the camera",
     [] {
         const std::string cut = smallJpeg().substr(0, smallJpeg().size() - 2);
         std::string stream = multipartHead(kBoundary);
         for (int i = 0; i < 60; ++i)
             stream += streamPart(cut);
         Hostile h = peer({answering(stream, 5000)});
         h.autoRestart = "yes";
         return h;
     },
     0, "<Hostile><Hostile>: video decoder had 13 consecutive errors: cw#= 1 closing/restarting", 15},
    {"LoginPageAnswer", "a login page (HTML) answers the stream request",
     [] {
         const std::string page = "<html><body><form>Password: <input type=password></form></body></html>";
         return peer({answering("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(page.size()) + "\r\n\r\n" + page)});
     },
     0, "Startup call failed (rc= 87 ", 10},
    {"LoginPageAsPart", "parts that hold a login page instead of a picture",
     [] {
         const std::string page = "<html><body><form>Password: <input type=password></form></body></html>";
         std::string stream = multipartHead(kBoundary);
         for (int i = 0; i < 30; ++i)
             stream += streamPart(page);
         return peer({answering(stream, 3000)});
     },
     0, "Exceeded max. consecutive invalid frame errors (rc= 16003 ", 10},
    // ---- authorization ----
    {"Unauthorized401WithoutChallenge", "a 401 that offers no scheme is an ordinary answer: no stream in it",
     [] { return peer({answering(challenge(""))}); }, 0, "Startup call failed (rc= 87 ", 10, oneRequest},
    {"BasicThenDigestOffered", "Digest is taken although Basic is offered first",
     [] {
         return peer({answering(challenge("WWW-Authenticate: Basic realm=\"hostile\"\r\n" +
                                          digestLine("nonce=\"n1\", qop=\"auth\""))),
                      answering(multipartHead(kBoundary) + parts(20), 3000)});
     },
     3, nullptr, 10, digestNeverBasic},
    {"DigestThenBasicOffered", "Digest is taken when offered first, and Basic never",
     [] {
         return peer(
             {answering(challenge(digestLine("nonce=\"n1\"") + "WWW-Authenticate: Basic realm=\"hostile\"\r\n")),
              answering(multipartHead(kBoundary) + parts(20), 3000)});
     },
     3, nullptr, 10, digestNeverBasic},
    {"DigestRefusedWithBasicOffered", "refused Digest credentials never fall back to Basic",
     [] {
         const std::string both =
             challenge(digestLine("nonce=\"n1\"") + "WWW-Authenticate: Basic realm=\"hostile\"\r\n");
         return peer({answering(both), answering(both), answering(both)});
     },
     0, "Camera driver authentication failed (resp = 401), callerID= 1 (rc= 401 ", 15,
     [](const RowRun &run) {
         EXPECT_EQ(basicRequests(run), 0u);
         EXPECT_EQ(run.requests.size(), 2u);
     }},
    {"StaleOnce", "a stale nonce on the first Digest answer is answered again with the new nonce",
     [] {
         return peer({answering(challenge(digestLine("nonce=\"n1\", qop=\"auth\""))),
                      answering(challenge(digestLine("nonce=\"n2\", qop=\"auth\", stale=true"))),
                      answering(multipartHead(kBoundary) + parts(20), 3000)});
     },
     3, nullptr, 10,
     [](const RowRun &run) {
         ASSERT_EQ(run.requests.size(), 3u);
         EXPECT_NE(run.requests[2].find("nonce=\"n2\""), std::string::npos) << run.requests[2];
     }},
    {"StaleTwiceInARow", "stale=true twice in a row: three requests, then the 401 line",
     [] {
         return peer({answering(challenge(digestLine("nonce=\"n1\", qop=\"auth\""))),
                      answering(challenge(digestLine("nonce=\"n2\", qop=\"auth\", stale=true"))),
                      answering(challenge(digestLine("nonce=\"n3\", qop=\"auth\", stale=true"))),
                      answering(challenge(digestLine("nonce=\"n4\", qop=\"auth\", stale=true")))});
     },
     0, "Camera driver authentication failed (resp = 401), callerID= 1 (rc= 401 ", 15, threeRequests},
    {"QopAuthAndAuthInt", "qop \"auth, auth-int\": the simulator checks the answer made with auth",
     [] {
         camsim::Options o;
         o.auth = camsim::Auth::Digest;
         o.qopOptions = "auth, auth-int";
         Hostile h = simulator(o);
         h.authentication = "digest";
         return h;
     },
     3, nullptr, 10},
    {"QopCrazyThenAuth", "qop \"crazy, auth\": auth is in the list, so it is answered",
     [] {
         camsim::Options o;
         o.auth = camsim::Auth::Digest;
         o.qopOptions = "crazy, auth";
         Hostile h = simulator(o);
         h.authentication = "digest";
         return h;
     },
     3, nullptr, 10},
    {"Sha256OnlyDigest", "a Digest challenge this program cannot answer (SHA-256) is refused at once",
     [] {
         return peer({answering(challenge(digestLine("nonce=\"n1\", algorithm=SHA-256, qop=\"auth\""))),
                      answering(challenge(digestLine("nonce=\"n1\", algorithm=SHA-256, qop=\"auth\"")))});
     },
     0, "Camera driver authentication failed (resp = 401), callerID= 1 (rc= 401 ", 15, oneRequest},
    // ---- connections ----
    {"AcceptsAndNeverAnswers", "the peer takes the request and never answers: the receive time-out ends it",
     [] {
         PeerScript script;
         script.receiveUntil("\r\n\r\n").pause(8000);
         return peer({script});
     },
     0, "Startup call failed (rc= 10060 ", 10},
    {"ClosesAfterEachPicture", "the stream ends after every picture: each run shows one and the camera restarts",
     [] {
         std::vector<PeerScript> scripts;
         for (int i = 0; i < 8; ++i)
             scripts.push_back(answering(multipartHead(kBoundary) + parts(1)));
         Hostile h = peer(std::move(scripts));
         h.autoRestart = "yes";
         return h;
     },
     3, nullptr, 20},
    {"SinglePictureCameraClosesAfterEach", "a single-picture camera that ends the connection after each answer",
     [] {
         camsim::Options o;
         o.mode = camsim::Mode::SinglePicture;
         o.keepAliveRequests = 1;
         return simulator(o);
     },
     10, nullptr, 10},
};

class HostileCamera : public testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override
    {
        camera::setCameraRegistry(&camera::cameraRecords());
        ASSERT_EQ(m_pool.start(2), 0u);
        m_pool.install();
    }

    void TearDown() override
    {
        if (m_control) {
            m_control->settings().askTerminate = false;
            m_control->closeAll();
            m_control.reset();
        }
        for (uint32_t w = 1; w <= camera::kCameraCount; ++w) {
            camera::frameHandler().attachSink(w, nullptr);
            camera::frameHandler().releaseCamera(w);
        }
        m_pool.uninstall();
        m_pool.stop();
        EXPECT_EQ(m_pool.waitStopped(10000), 0u);
        m_peer.reset();
        for (auto &sim : m_sims)
            sim->stop();
        config::GroupSlots::instance().releaseAll();
        config::TemplateSlots::instance().releaseAll();
        platform::clearExitingForTests();
        camera::setCameraRegistry(nullptr);
    }

    std::string writeTemplate(const std::string &name, const camsim::TemplateItems &items)
    {
        // Credentials are stored scrambled, as the program writes them.
        camsim::TemplateItems stored = items;
        for (auto &[item, value] : stored) {
            if (config::isCredentialItem(item) && !value.empty()) {
                std::string scrambled;
                EXPECT_EQ(config::scrambleCredential(value, &scrambled), 0u);
                value = scrambled;
            }
        }
        const std::string path = m_tmp.file(name + ".txt");
        testing_support::writeFileOrDie(path, camsim::templateText(stored));
        return path;
    }

    // The group: the hostile camera first, the healthy one second.
    uint32_t installGroup(const Hostile &hostile)
    {
        camsim::Options healthy;
        healthy.width = 160;
        healthy.height = 120;
        healthy.quality = 50;
        healthy.fps = kHealthyFps;
        m_sims.push_back(std::make_unique<camsim::CamSim>(healthy));
        EXPECT_EQ(m_sims.back()->start(), 0u);
        m_healthy = m_sims.back().get();
        camsim::TemplateSettings settings;
        settings.name = "Healthy";
        settings.driver = WH2_JPGFEED_PATH;
        settings.fps = "10";
        const std::string healthyPath = writeTemplate("Healthy", camsim::jpgfeedTemplate(*m_healthy, settings));

        settings.name = "Hostile";
        settings.authentication = hostile.authentication;
        settings.fps = hostile.fps;
        settings.extraSpecial = hostile.special;
        settings.autoRestart = hostile.autoRestart;
        camsim::TemplateItems items;
        if (hostile.sim) {
            m_sims.push_back(std::make_unique<camsim::CamSim>(*hostile.sim));
            EXPECT_EQ(m_sims.back()->start(), 0u);
            m_hostileSim = m_sims.back().get();
            items = camsim::jpgfeedTemplate(*m_hostileSim, settings);
        } else {
            LoopbackPeer::Options options;
            options.stepTimeoutMs = 8000;
            m_peer = std::make_unique<LoopbackPeer>(hostile.scripts, options);
            EXPECT_TRUE(m_peer->listening());
            items = {
                {"Camera name", "Hostile"},
                {"Camera driver", WH2_JPGFEED_PATH},
                {"Camera IP addr", "127.0.0.1"},
                {"Port", m_peer->portText()},
                {"Authentication", hostile.authentication},
                {"User name", "admin"},
                {"Password", "secret"},
                {"setup command", ""},
                {"startup command", "/video.cgi"},
                {"getframe command", "/image.jpg"},
                {"shutdown command", ""},
                {"FPS", hostile.fps},
                {"Record folder", ""},
                {"Record parameters", ""},
                {"Special", hostile.special},
                {"Auto-restart camera", hostile.autoRestart},
            };
        }
        const std::string hostilePath = writeTemplate("Hostile", items);

        auto group = std::make_unique<config::GroupRecord>();
        group->name = "Hostile";
        for (const std::string &path : {hostilePath, healthyPath}) {
            config::GroupCamera camera;
            camera.templateFile = path;
            EXPECT_EQ(config::TemplateSlots::instance().load(path, 0, false, &camera.templateSlot), 0u);
            group->cameras.push_back(camera);
        }
        const auto slot = config::GroupSlots::instance().claim();
        EXPECT_TRUE(slot.has_value());
        EXPECT_EQ(config::GroupSlots::instance().install(*slot, std::move(group)), 0u);
        return *slot;
    }

    CameraControl &control()
    {
        CameraControl::Settings settings;
        settings.camWinCount = 2;
        settings.askStopClose = false;
        m_control = std::make_unique<CameraControl>(camera::cameraRecords(), m_prompt, settings,
                                                    config::GroupSlots::instance());
        m_control->hooks().releaseDisplay = [](uint32_t w) { camera::frameHandler().releaseCamera(w); };
        return *m_control;
    }

    // The main thread's part: log lines kept, end-of-run notices to the controller.
    void dispatchNotices()
    {
        for (const platform::Message &m : m_queue.take()) {
            if (m.id == platform::msg::kErrorLog && m.block)
                m_log.emplace_back(m.block.get());
            const std::optional<camera::WindowPost> post = camera::windowPostOf(m);
            if (post && post->message == platform::msg::kNotice && m_control)
                m_control->handleNotice(static_cast<uint32_t>(post->window), post->wParam);
        }
    }

    bool logged(const char *part) const
    {
        return std::any_of(m_log.begin(), m_log.end(),
                           [&](const std::string &line) { return line.find(part) != std::string::npos; });
    }

    uint64_t received(uint32_t camWin) const
    {
        return camera::cameraRecords().record(camWin)->stats.framesReceived.load();
    }

    camera_test::RecordingQueue m_queue;
    testing_support::TempDir m_tmp;
    testing_support::ScriptedPrompt m_prompt;
    camera::DisplayPool m_pool{camera::cameraRecords(), camera::frameHandler()};
    std::unique_ptr<CameraControl> m_control;
    std::vector<std::unique_ptr<camsim::CamSim>> m_sims;
    std::unique_ptr<LoopbackPeer> m_peer;
    camsim::CamSim *m_healthy = nullptr;
    camsim::CamSim *m_hostileSim = nullptr;
    std::vector<std::string> m_log;
};

TEST_P(HostileCamera, EndsAsDocumentedWithinItsBoundsAndSparesTheOtherCamera)
{
    const HostileCase &row = GetParam();
    SCOPED_TRACE(row.why);
    ASSERT_FALSE(smallJpeg().empty());
    const Hostile hostile = row.make();
    const uint32_t group = installGroup(hostile);
    CameraControl &c = control();
    media::OffscreenSink hostileSink(80, 60), healthySink(80, 60);
    camera::frameHandler().attachSink(kHostile, &hostileSink);
    camera::frameHandler().attachSink(kHealthy, &healthySink);

    // The healthy camera streams first.
    ASSERT_EQ(c.CC_StartCamera(kHealthy, group, 1, false), 0u);
    ASSERT_TRUE(healthySink.waitForCount(3, milliseconds(20000)));
    const int64_t memoryBefore = residentBytes();
    int64_t memoryPeak = memoryBefore;
    const uint64_t healthySentBefore = m_healthy->counters().frames;
    const uint64_t healthyReceivedBefore = received(kHealthy);
    const uint64_t hostileBefore = received(kHostile);
    const auto started = std::chrono::steady_clock::now();

    ASSERT_EQ(c.CC_StartCamera(kHostile, group, 0, false), 0u);
    const auto bound = started + std::chrono::seconds(row.boundSeconds);
    // The healthy camera is watched for a few seconds at least, however soon the row is done.
    const auto watchedUntil = started + std::chrono::seconds(3);
    bool done = false;
    bool seen = row.seenResult == 0;
    while ((!done || std::chrono::steady_clock::now() < watchedUntil) && std::chrono::steady_clock::now() < bound) {
        std::this_thread::sleep_for(milliseconds(20));
        dispatchNotices();
        memoryPeak = std::max(memoryPeak, residentBytes());
        seen = seen || camera::cameraRecords().record(kHostile)->lastResult.load() == row.seenResult;
        done = done || (row.pictures ? received(kHostile) - hostileBefore >= row.pictures : logged(row.logPart));
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const uint64_t healthySent = m_healthy->counters().frames - healthySentBefore;
    const uint64_t healthyReceived = received(kHealthy) - healthyReceivedBefore;

    RowRun run;
    run.log = m_log;
    run.pictures = received(kHostile) - hostileBefore;
    if (m_peer) {
        for (size_t i = 0; i < m_peer->connections(); ++i)
            run.requests.push_back(m_peer->received(i));
    } else if (m_hostileSim) {
        run.requests = m_hostileSim->requestLog();
    }
    EXPECT_TRUE(done) << (row.pictures ? "pictures: " + std::to_string(run.pictures)
                                       : std::string("no line with \"") + row.logPart + "\"")
                      << " within " << row.boundSeconds << " s; log: " << testing::PrintToString(m_log)
                      << "; requests: " << testing::PrintToString(run.requests);
    EXPECT_TRUE(seen) << "the run never ended a picture with " << row.seenResult;
    // A camera that delivers (and is not restarted on purpose) logs nothing, and what it
    // delivers is pictures: nothing mis-framed reached the decoder.
    if (row.pictures) {
        EXPECT_EQ(camera::frameHandler().state(kHostile).decoderErrors, 0u);
    }
    if (row.pictures && hostile.autoRestart != "yes") {
        for (const std::string &line : m_log)
            EXPECT_EQ(line.find("<Hostile><Hostile>"), std::string::npos) << line;
    }
    for (const std::string &line : m_log)
        EXPECT_EQ(line.find("EXCEPTION"), std::string::npos) << line;
    EXPECT_EQ(camera::frameHandler().state(kHostile).faultReports, 0u);
    EXPECT_LT(memoryPeak - memoryBefore, kMemoryBound) << "resident memory grew by " << (memoryPeak - memoryBefore);

    // The healthy camera kept up with its simulator, at its frame rate.
    const double seconds = std::chrono::duration<double>(elapsed).count();
    EXPECT_GE(static_cast<double>(healthyReceived), 0.4 * kHealthyFps * seconds)
        << healthyReceived << " pictures in " << seconds << " s";
    EXPECT_GE(healthyReceived + 3, healthySent) << "the healthy camera fell behind its simulator";
    for (const std::string &line : m_log)
        EXPECT_EQ(line.find("<Hostile><Healthy>"), std::string::npos) << line;
    if (row.check)
        row.check(run);

    c.StopCamera(false, kHostile);
    c.StopCamera(false, kHealthy);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileCamera, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase> &i) { return std::string(i.param.name); });

// ---- the boundary split at every offset -------------------------------------------------------------

// Where a stream's bytes reach the driver: Startup reads the first 1024; each GetFrame starts
// with the bytes carried over from the one before, tops a part head up to 256 bytes, and reads
// the rest of a picture without a length in steps of 1408 until the boundary text is in. The
// pictures of a plan are sized from that pattern so that each one's boundary line (its CRLF,
// the "--" and the boundary) starts `split` bytes before an edge: the end of the carry-over
// (the bytes a GetFrame starts with) or the end of one of its own reads.
struct SplitPlan {
    std::string stream;
    std::vector<std::string> pictures; // as delivered
    std::vector<std::string> cases;    // what each picture tests, for messages
};

SplitPlan planSplits(const std::string &declared, bool declaredLine)
{
    constexpr size_t kStartupRead = 1024, kHeadRead = 256, kStep = 1408, kCarry = 1536;
    const std::string line = declaredLine ? declared : "--" + declared;
    const std::string partHead = line + "\r\nContent-Type: image/jpeg\r\n\r\n";
    // From the start of the CRLF before the boundary line to the boundary text searched.
    const size_t toText = 2 + line.size() - declared.size();
    const size_t lineBytes = 2 + line.size();
    const size_t smallest = smallJpeg().size() + 4;

    SplitPlan plan;
    plan.stream = multipartHead(declared) + partHead;
    size_t readEnd = kStartupRead;
    size_t carryStart = plan.stream.size() - partHead.size() - 2; // from the head's last line break
    for (size_t split = 0; split <= lineBytes; ++split) {
        for (const bool carryEdge : {true, false}) {
            const size_t bodyStart = plan.stream.size();
            // A part head not yet in is topped up to 256 bytes.
            if (bodyStart > readEnd) {
                if (readEnd - carryStart >= kHeadRead)
                    return {}; // a plan this code does not make
                readEnd = carryStart + kHeadRead;
            }
            size_t edge = carryEdge ? readEnd : readEnd + kStep;
            while (edge < bodyStart + smallest + split)
                edge += kStep;
            const size_t lineStart = edge - split;
            const std::string picture = jpegOfSize(lineStart - bodyStart);
            const size_t text = lineStart + toText;
            while (text + declared.size() > readEnd)
                readEnd += kStep;
            // The picture ends at the boundary text, or before its line break when the declared
            // boundary is the whole line.
            const size_t end = declaredLine ? lineStart : text;
            if (readEnd - end > kCarry)
                return {};
            carryStart = end;
            plan.stream += picture + "\r\n" + partHead;
            plan.pictures.push_back(declaredLine ? picture : picture + "\r\n--");
            plan.cases.push_back((carryEdge ? "carry-over edge, " : "read edge, ") + std::to_string(split) +
                                 " bytes of the boundary line before it");
        }
    }
    // Something for the last boundary to be found in, and a tail.
    plan.stream += smallJpeg() + "\r\n" + partHead + std::string(8192, 'z');
    return plan;
}

class BoundarySplit : public jpgfeed_test::DriverFolder, public testing::WithParamInterface<std::string> {};

TEST_P(BoundarySplit, AtEveryOffsetOfTheLineOnBothKindsOfEdge)
{
    ASSERT_FALSE(smallJpeg().empty());
    for (const bool declaredLine : {false, true}) {
        const std::string declared = declaredLine ? "--" + GetParam() : GetParam();
        SCOPED_TRACE("declared boundary: " + declared);
        const SplitPlan plan = planSplits(declared, declaredLine);
        ASSERT_FALSE(plan.pictures.empty());
        LoopbackPeer peer(PeerScript().receiveUntil("\r\n\r\n").send(plan.stream).pause(20000));
        jpgfeed_test::Camera cam(
            jpgfeed_test::cameraItems(peer.portText(), {{"startup command", "/video.cgi"}, {"Special", "MAXTOGET=5"}}));
        ASSERT_EQ(cam.setup(), 0u);
        ASSERT_EQ(cam.startup(), 0u) << cam.message();
        for (size_t i = 0; i < plan.pictures.size(); ++i) {
            const jpgfeed_test::Frame f = cam.getFrame();
            ASSERT_EQ(f.result, 0u) << plan.cases[i] << ": " << cam.message();
            EXPECT_TRUE(f.payload == plan.pictures[i])
                << plan.cases[i] << ": " << f.payload.size() << " bytes, wanted " << plan.pictures[i].size();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Boundaries, BoundarySplit, testing::Values(std::string("frame"), std::string(67, 'b')),
                         [](const testing::TestParamInfo<std::string> &i) {
                             return i.param.size() < 10 ? std::string("Short") : std::string("Longest");
                         });

} // namespace
