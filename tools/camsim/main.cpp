// wh2-camsim: the camera simulator as a program. Serves until SIGINT or SIGTERM.
#include "tools/camsim/camsim.h"
#include "tools/camsim/rtsp_server.h"

#include "platform/signal_watch.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Printed to stdout for --help or -h, but only after every argument has parsed; a bad option
// elsewhere on the line still ends with the usage error and no help.
constexpr const char *kHelp = R"(Usage: wh2-camsim [options]
A simulated HTTP camera on loopback (with --rtsp an RTSP one). Prints "listening
<address>:<port>" for each camera (RTSP: and its stream addresses) and serves until SIGINT or
SIGTERM.

Connection
  --address A             listen address (dotted IPv4)            [127.0.0.1]
  --port N                port; 0 lets the system choose          [0]
  --cameras N             N cameras on consecutive ports from --port (or N chosen ports) [1]
Stream
  --mode M                multipart | single | 301                [multipart]
                            single: one JPEG per GET, connection kept alive
                            301: parts carry Userdata1 (and Userdata0 with MPEG-4)
  --video V               jpeg | mpeg4                            [jpeg]
  --size WxH              picture size                            [640x480]
  --quality Q             JPEG quality 1-100 (MPEG-4 quantiser)   [80]
  --fps F                 pictures a second, 0 = as fast as read  [10]
  --boundary TEXT         multipart boundary                      [wh2camsimframe]
  --boundary-style S      plain | quoted | misspelt ("boundry=")  [plain]
  --boundary-as-declared  write the boundary line as declared, without a "--" in front
  --no-content-length     parts without Content-Length
  --first-picture-in-head 301: the first picture follows the response head directly
  --empty-parts N         301: empty parts before each picture    [0]
Transfer and pacing
  --chunked               answers in chunks ("Transfer-Encoding: chunked"), as web servers send
                            a body of unknown length
  --chunk-size N          bytes per chunk; 0 = random sizes from 1 byte up, with extensions,
                            leading zeros and trailers now and then [0]
  --chunk-seed N          seed of the random chunk sizes; 0 = a fresh one per connection [0]
  --trickle N             send N bytes at a time, one piece per --trickle-ms [0 = at once]
  --trickle-ms N          interval between trickled pieces        [50]
Authorization
  --auth A                none | basic | digest | both            [none]
  --user U, --password P  credentials                             [admin, secret]
  --realm R               realm                                   [wh2camsim]
  --no-qop                Digest without qop (default qop="auth")
  --md5-sess              Digest algorithm MD5-sess (default MD5)
  --opaque TEXT           Digest opaque value
  --nonce-uses N          a nonce serves N requests, then is stale (0 = forever) [0]
  --nonce-seconds N       a nonce is good for N seconds, then is stale (0 = forever) [0]
  --challenge-body B      401 body: text | html | html-close (no length, then close) [text]
  --challenge-page-bytes N size of the html 401 page              [400]
Busy and broken cameras
  --busy-every N          every N-th request is answered 503      [0 = never]
  --busy-then-answer      the 503 head is followed by the ordinary answer
  --keep-alive-requests N requests answered on one connection; the last says
                          "Connection: close" and the connection ends  [0 = no limit]
  --fault F               none | drop | stall | garbage | oversized | endless-head | unauthorized
                            | bad-chunk (with --chunked: a chunk-size line that is no number)
  --fault-after N         pictures sent normally before the fault [0]
  --oversize-bytes N      size of the oversized picture           [1048576]
  --garbage-bytes N       garbage sent before closing             [1048576]
RTSP mode (H.264 or H.265 over RTP, TCP interleaved or UDP; streams at /main and /sub)
  --rtsp                  an RTSP camera; --address, --port, --cameras, --size [640x360],
                          --fps [15], --quality (1-51, 0: the encoder's) [0], --auth (none |
                          basic | digest), --user, --password, --realm and --fault-after apply
  --video V               h264 | h265                             [h264]
  --sub-stream WxH        a sub-stream of that size at /sub       [none]
  --gop N                 pictures from one key unit to the next  [15]
  --noise N               sensor noise, +- N levels per pixel     [0]
  --qop                   Digest with qop="auth" (cameras mostly leave it out)
  --sets-in-description-only  parameter sets only in the session description
  --fault F               none | garbage | silent-describe | audio-only | resolution-change
                            | corrupt | drop-packets (UDP) | close-after-key | unauthorized
  --drop-every N          drop-packets: every N-th RTP packet is left out [7]
  --session-timeout N     end a playing session after N s without a request (keep-alive), as
                            real cameras do; the Session header announces N [off: announces 60]
  --help                  this text
)";

// Decimal only: an empty text, anything left after the digits (such as "12x") and values above
// 0xFFFFFFFF are refused; callers add their own ranges.
bool parseUnsigned(const char *text, uint32_t &out)
{
    char *end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v > 0xFFFFFFFFul)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// "WxH".
bool parseSize(const char *text, uint32_t &width, uint32_t &height)
{
    unsigned w = 0, h = 0;
    char tail = 0;
    // The trailing %c catches anything after the height: "640x480" converts two fields and passes,
    // "640x480p" converts three and "640" one, and both fail.
    if (std::sscanf(text, "%ux%u%c", &w, &h, &tail) != 2)
        return false;
    width = w;
    height = h;
    return true;
}

// Exact, case-sensitive match against each name in turn; with no match `out` is left untouched and
// false lets the caller report the value.
template <typename E>
bool parseChoice(const char *text, std::initializer_list<std::pair<const char *, E>> choices, E &out)
{
    for (const auto &[name, value] : choices) {
        if (std::strcmp(text, name) == 0) {
            out = value;
            return true;
        }
    }
    return false;
}

// What the command line says beyond the HTTP camera's options: the RTSP mode's own, and the
// words whose meaning depends on the mode (read once the mode is known).
struct RtspArguments {
    // Set by --rtsp; decides after the loop which vocabulary the mode-dependent words are read in.
    bool on = false;
    camsim::RtspOptions options;
    // Set when the option appeared, so in RTSP mode only values actually given replace the RTSP
    // options' own size, rate and quality.
    bool sizeGiven = false;
    bool fpsGiven = false;
    bool qualityGiven = false;
    // Raw texts of --video, --auth and --fault, kept unparsed because their allowed words differ
    // between the modes and --rtsp may come later on the line.
    const char *video = nullptr;
    const char *fault = nullptr;
    const char *auth = nullptr;
};

// Fills options from argv; false with a message on stderr for anything it cannot use.
bool parseArguments(int argc, char **argv, camsim::Options &o, uint32_t &cameras, bool &help, RtspArguments &r)
{
    using namespace camsim;
    // Options without a value are matched first; every other word goes through value(), so an
    // unknown word takes the next argument as its value before it is refused at the end of the
    // chain, and an unknown word at the end of the line is reported as a missing value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances i past the value it returns, so the loop's ++i then moves to the next option.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "wh2-camsim: %s: unknown option, or its value is missing (see --help)\n",
                             arg.c_str());
                return nullptr;
            }
            return argv[++i];
        };
        // ok carries each value check to the shared message after the chain; v stays null for the
        // options that take no value, which always leave ok true.
        bool ok = true;
        uint32_t n = 0;
        const char *v = nullptr;
        // Only records the request; parsing goes on so that the rest of the line is still checked.
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--boundary-as-declared") {
            o.boundaryLineAsDeclared = true;
        } else if (arg == "--no-content-length") {
            o.contentLength = false;
        } else if (arg == "--first-picture-in-head") {
            o.firstPictureInHead = true;
        } else if (arg == "--no-qop") {
            o.qopAuth = false;
        } else if (arg == "--md5-sess") {
            o.md5Sess = true;
        } else if (arg == "--busy-then-answer") {
            o.busyThenAnswer = true;
        } else if (arg == "--chunked") {
            o.chunked = true;
        } else if (arg == "--rtsp") {
            r.on = true;
        } else if (arg == "--qop") {
            r.options.qopAuth = true;
        } else if (arg == "--sets-in-description-only") {
            r.options.parameterSetsInDescriptionOnly = true;
        } else if (!(v = value())) {
            return false;
        } else if (arg == "--address") {
            o.address = v;
        } else if (arg == "--port") {
            // Checked as 32 bits, then against 65535; the cast happens even on failure, but false
            // is returned before the port is used.
            ok = parseUnsigned(v, n) && n <= 65535;
            o.port = static_cast<uint16_t>(n);
        } else if (arg == "--cameras") {
            // Between 1 and 256 cameras; whether their consecutive ports fit is checked in main.
            ok = parseUnsigned(v, cameras) && cameras >= 1 && cameras <= 256;
        } else if (arg == "--mode") {
            ok = parseChoice<Mode>(
                v, {{"multipart", Mode::Multipart}, {"single", Mode::SinglePicture}, {"301", Mode::Form301}}, o.mode);
        } else if (arg == "--video") {
            r.video = v;
        } else if (arg == "--size") {
            // Fills the HTTP size; in RTSP mode it is copied to the RTSP options after the loop
            // because sizeGiven is set.
            ok = parseSize(v, o.width, o.height);
            r.sizeGiven = true;
        } else if (arg == "--sub-stream") {
            ok = parseSize(v, r.options.subWidth, r.options.subHeight);
            r.options.subStream = true;
        } else if (arg == "--quality") {
            ok = parseUnsigned(v, o.quality);
            r.qualityGiven = true;
        } else if (arg == "--gop") {
            // The GOP length, --drop-every and --session-timeout must be at least 1;
            // --session-timeout also turns enforcement on.
            ok = parseUnsigned(v, r.options.gop) && r.options.gop >= 1;
        } else if (arg == "--noise") {
            ok = parseUnsigned(v, r.options.noise);
        } else if (arg == "--session-timeout") {
            ok = parseUnsigned(v, r.options.sessionTimeoutSeconds) && r.options.sessionTimeoutSeconds >= 1;
            r.options.enforceSessionTimeout = true;
        } else if (arg == "--drop-every") {
            ok = parseUnsigned(v, r.options.dropEvery) && r.options.dropEvery >= 1;
        } else if (arg == "--fps") {
            // Accepted only when the text is non-empty and read to its end, so "10" and "7.5" pass
            // and "10fps" fails.
            char *end = nullptr;
            o.fps = std::strtod(v, &end);
            ok = *v && !*end;
            r.fpsGiven = true;
        } else if (arg == "--boundary") {
            o.boundary = v;
        } else if (arg == "--boundary-style") {
            ok = parseChoice<BoundaryStyle>(v,
                                            {{"plain", BoundaryStyle::Plain},
                                             {"quoted", BoundaryStyle::Quoted},
                                             {"misspelt", BoundaryStyle::Misspelt}},
                                            o.boundaryStyle);
        } else if (arg == "--empty-parts") {
            ok = parseUnsigned(v, o.emptyParts);
        } else if (arg == "--chunk-size") {
            ok = parseUnsigned(v, o.chunkSize);
        } else if (arg == "--chunk-seed") {
            ok = parseUnsigned(v, o.chunkSeed);
        } else if (arg == "--trickle") {
            ok = parseUnsigned(v, o.trickleBytes);
        } else if (arg == "--trickle-ms") {
            ok = parseUnsigned(v, o.trickleMs);
        } else if (arg == "--auth") {
            r.auth = v;
        } else if (arg == "--user") {
            o.user = v;
        } else if (arg == "--password") {
            o.password = v;
        } else if (arg == "--realm") {
            o.realm = v;
        } else if (arg == "--opaque") {
            o.opaque = v;
        } else if (arg == "--nonce-uses") {
            ok = parseUnsigned(v, o.nonceUses);
        } else if (arg == "--nonce-seconds") {
            ok = parseUnsigned(v, o.nonceSeconds);
        } else if (arg == "--challenge-body") {
            ok = parseChoice<ChallengeBody>(v,
                                            {{"text", ChallengeBody::Text},
                                             {"html", ChallengeBody::Html},
                                             {"html-close", ChallengeBody::HtmlToClose}},
                                            o.challengeBody);
        } else if (arg == "--challenge-page-bytes") {
            ok = parseUnsigned(v, o.challengePageBytes);
        } else if (arg == "--busy-every") {
            ok = parseUnsigned(v, o.busyEvery);
        } else if (arg == "--keep-alive-requests") {
            ok = parseUnsigned(v, o.keepAliveRequests);
        } else if (arg == "--fault") {
            r.fault = v;
        } else if (arg == "--fault-after") {
            ok = parseUnsigned(v, o.faultAfter);
        } else if (arg == "--oversize-bytes") {
            ok = parseUnsigned(v, o.oversizeBytes);
        } else if (arg == "--garbage-bytes") {
            ok = parseUnsigned(v, o.garbageBytes);
        } else {
            std::fprintf(stderr, "wh2-camsim: unknown option %s (see --help)\n", arg.c_str());
            return false;
        }
        if (!ok) {
            std::fprintf(stderr, "wh2-camsim: bad value for %s: %s\n", arg.c_str(), v);
            return false;
        }
    }
    // The words read by mode.
    auto refuse = [](const char *option, const char *v) {
        std::fprintf(stderr, "wh2-camsim: bad value for %s: %s\n", option, v);
        return false;
    };
    // HTTP mode: the RTSP-only flags and numbers stay in r and have no effect, except
    // --sub-stream, which is refused.
    if (!r.on) {
        if (r.video && !parseChoice<Video>(r.video, {{"jpeg", Video::Jpeg}, {"mpeg4", Video::Mpeg4}}, o.video))
            return refuse("--video", r.video);
        if (r.auth && !parseChoice<Auth>(r.auth,
                                         {{"none", Auth::None},
                                          {"basic", Auth::Basic},
                                          {"digest", Auth::Digest},
                                          {"both", Auth::BasicAndDigest}},
                                         o.auth))
            return refuse("--auth", r.auth);
        if (r.fault && !parseChoice<Fault>(r.fault,
                                           {{"none", Fault::None},
                                            {"drop", Fault::DropMidPart},
                                            {"stall", Fault::Stall},
                                            {"garbage", Fault::Garbage},
                                            {"oversized", Fault::OversizedPart},
                                            {"endless-head", Fault::EndlessHead},
                                            {"unauthorized", Fault::Unauthorized},
                                            {"bad-chunk", Fault::BadChunkSize}},
                                           o.fault))
            return refuse("--fault", r.fault);
        if (r.options.subStream)
            return refuse("--sub-stream", "RTSP only (--rtsp)");
        return true;
    }
    // RTSP mode: the words of the HTTP mode fail here, e.g. "--video jpeg" or "--auth both" is
    // refused.
    RtspOptions &ro = r.options;
    if (r.video && !parseChoice<RtspCodec>(r.video, {{"h264", RtspCodec::H264}, {"h265", RtspCodec::H265}}, ro.codec))
        return refuse("--video", r.video);
    if (r.auth &&
        !parseChoice<RtspAuth>(
            r.auth, {{"none", RtspAuth::None}, {"basic", RtspAuth::Basic}, {"digest", RtspAuth::Digest}}, ro.auth))
        return refuse("--auth", r.auth);
    if (r.fault && !parseChoice<RtspFault>(r.fault,
                                           {{"none", RtspFault::None},
                                            {"garbage", RtspFault::Garbage},
                                            {"silent-describe", RtspFault::SilentDescribe},
                                            {"audio-only", RtspFault::AudioOnly},
                                            {"resolution-change", RtspFault::ResolutionChange},
                                            {"corrupt", RtspFault::CorruptUnits},
                                            {"drop-packets", RtspFault::DropPackets},
                                            {"close-after-key", RtspFault::CloseAfterFirstKey},
                                            {"unauthorized", RtspFault::Unauthorized}},
                                           ro.fault))
        return refuse("--fault", r.fault);
    // Address, port, credentials, realm and --fault-after are always carried over, so their HTTP
    // defaults also apply in RTSP mode; size, rate and quality only when given.
    ro.address = o.address;
    ro.port = o.port;
    if (r.sizeGiven) {
        ro.width = o.width;
        ro.height = o.height;
    }
    if (r.fpsGiven)
        ro.fps = o.fps;
    // Above 51 is refused; 0 passes.
    if (r.qualityGiven) {
        if (o.quality > 51)
            return refuse("--quality", "1-51 in RTSP mode (0: the encoder's own)");
        ro.quality = o.quality;
    }
    ro.user = o.user;
    ro.password = o.password;
    ro.realm = o.realm;
    ro.faultAfter = o.faultAfter;
    return true;
}

// The simulators of either mode, behind one face for main().
struct Camera {
    // main sets exactly one of the two per camera; port() reads rtsp whenever http is null.
    std::unique_ptr<camsim::CamSim> http;
    std::unique_ptr<camsim::RtspSim> rtsp;
    uint16_t port() const { return http ? http->port() : rtsp->port(); }
};

} // namespace

// Exit status of a command line that cannot be followed.
constexpr int kUsageError = 2;

int main(int argc, char **argv)
{
    camsim::Options options;
    RtspArguments rtsp;
    uint32_t cameras = 1;
    bool help = false;
    // A parse failure has already printed its reason; only the exit status is left to give.
    if (!parseArguments(argc, argv, options, cameras, help, rtsp))
        return kUsageError;
    if (help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // HTTP options go through camsim::validate, whose non-empty answer is the message; the RTSP
    // options get no such check here.
    if (const std::string problem = rtsp.on ? std::string() : camsim::validate(options); !problem.empty()) {
        std::fprintf(stderr, "wh2-camsim: %s\n", problem.c_str());
        return kUsageError;
    }
    // With a fixed first port the cameras take consecutive ports, e.g. --port 65500 --cameras 40
    // would need up to 65539 and is refused; with port 0 each camera gets a port chosen by the
    // system, so nothing is checked.
    if (options.port != 0 && options.port + cameras - 1 > 65535) {
        std::fprintf(stderr, "wh2-camsim: the ports run past 65535\n");
        return kUsageError;
    }

    if (rtsp.on)
        camsim::quietEncoderLog();
    // Signals are blocked and the watcher is set up before any camera starts; the watcher's
    // callback only records the signal number under the mutex and wakes the wait below.
    platform::blockTerminationSignals();
    std::mutex mutex;
    std::condition_variable signalled;
    int signalNumber = 0;
    platform::SignalWatcher watcher([&](int sig) {
        std::lock_guard lock(mutex);
        signalNumber = sig;
        signalled.notify_all();
    });

    std::vector<Camera> sims;
    for (uint32_t i = 0; i < cameras; ++i) {
        Camera cam;
        // Port i past the first when a port was given, otherwise 0, which is why the listening
        // line asks cam.port() for the port actually used.
        const uint16_t port = options.port != 0 ? static_cast<uint16_t>(options.port + i) : 0;
        uint32_t rc = 0;
        if (rtsp.on) {
            camsim::RtspOptions o = rtsp.options;
            o.port = port;
            cam.rtsp = std::make_unique<camsim::RtspSim>(o);
            rc = cam.rtsp->start();
        } else {
            camsim::Options o = options;
            o.port = port;
            cam.http = std::make_unique<camsim::CamSim>(o);
            rc = cam.http->start();
        }
        if (rc != 0) {
            // A nonzero result from start is shown with its number: 87 and 50 get the fixed texts
            // here, and any other code is read as an errno value through strerror. The message
            // names the requested port, which is 0 for a system-chosen one.
            const char *why = rc == 87   ? "unusable options"
                              : rc == 50 ? "no picture encoder"
                                         : std::strerror(static_cast<int>(rc));
            std::fprintf(stderr, "wh2-camsim: cannot start camera %u on %s:%u (%u: %s)\n", i + 1,
                         options.address.c_str(), port, rc, why);
            return 1;
        }
        if (rtsp.on) {
            // One line per camera, in camera order; an RTSP camera adds its main stream address
            // and, with --sub-stream, the sub-stream address after a space.
            std::printf("listening %s:%u %s%s%s\n", options.address.c_str(), cam.port(), cam.rtsp->url(false).c_str(),
                        rtsp.options.subStream ? " " : "", rtsp.options.subStream ? cam.rtsp->url(true).c_str() : "");
        } else {
            std::printf("listening %s:%u\n", options.address.c_str(), cam.port());
        }
        sims.push_back(std::move(cam));
    }
    // stdout is fully buffered when it is a pipe or a file, so without the flush a reader waiting
    // for the listening lines would see nothing while the program waits for a signal.
    std::fflush(stdout);

    {
        std::unique_lock lock(mutex);
        // The predicate also covers a signal that arrived before the wait began, and any spurious
        // wakeup.
        signalled.wait(lock, [&] { return signalNumber != 0; });
    }
    uint64_t frames = 0, requests = 0;
    // Counters are read after stop returns; RTSP cameras count encoded units as pictures.
    for (Camera &sim : sims) {
        if (sim.http) {
            sim.http->stop();
            frames += sim.http->counters().frames;
            requests += sim.http->counters().requests;
        } else {
            sim.rtsp->stop();
            frames += sim.rtsp->counters().units;
            requests += sim.rtsp->counters().requests;
        }
    }
    // The summary goes to stderr, so stdout holds only the listening lines.
    std::fprintf(stderr, "wh2-camsim: signal %d, stopped after %llu requests and %llu pictures\n", signalNumber,
                 static_cast<unsigned long long>(requests), static_cast<unsigned long long>(frames));
    return 0;
}
