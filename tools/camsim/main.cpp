// wh2-camsim: the camera simulator as a program. Serves until SIGINT or SIGTERM.
#include "tools/camsim/camsim.h"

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

constexpr const char *kHelp = R"(Usage: wh2-camsim [options]
A simulated HTTP camera on loopback. Prints "listening <address>:<port>" for each camera and
serves until SIGINT or SIGTERM.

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
  --help                  this text
)";

bool parseUnsigned(const char *text, uint32_t &out)
{
    char *end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v > 0xFFFFFFFFul)
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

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

// Fills options from argv; false with a message on stderr for anything it cannot use.
bool parseArguments(int argc, char **argv, camsim::Options &o, uint32_t &cameras, bool &help)
{
    using namespace camsim;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "wh2-camsim: %s: unknown option, or its value is missing (see --help)\n",
                             arg.c_str());
                return nullptr;
            }
            return argv[++i];
        };
        bool ok = true;
        uint32_t n = 0;
        const char *v = nullptr;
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
        } else if (!(v = value())) {
            return false;
        } else if (arg == "--address") {
            o.address = v;
        } else if (arg == "--port") {
            ok = parseUnsigned(v, n) && n <= 65535;
            o.port = static_cast<uint16_t>(n);
        } else if (arg == "--cameras") {
            ok = parseUnsigned(v, cameras) && cameras >= 1 && cameras <= 256;
        } else if (arg == "--mode") {
            ok = parseChoice<Mode>(
                v, {{"multipart", Mode::Multipart}, {"single", Mode::SinglePicture}, {"301", Mode::Form301}}, o.mode);
        } else if (arg == "--video") {
            ok = parseChoice<Video>(v, {{"jpeg", Video::Jpeg}, {"mpeg4", Video::Mpeg4}}, o.video);
        } else if (arg == "--size") {
            unsigned w = 0, h = 0;
            char tail = 0;
            ok = std::sscanf(v, "%ux%u%c", &w, &h, &tail) == 2;
            o.width = w;
            o.height = h;
        } else if (arg == "--quality") {
            ok = parseUnsigned(v, o.quality);
        } else if (arg == "--fps") {
            char *end = nullptr;
            o.fps = std::strtod(v, &end);
            ok = *v && !*end;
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
            ok = parseChoice<Auth>(v,
                                   {{"none", Auth::None},
                                    {"basic", Auth::Basic},
                                    {"digest", Auth::Digest},
                                    {"both", Auth::BasicAndDigest}},
                                   o.auth);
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
            ok = parseChoice<Fault>(v,
                                    {{"none", Fault::None},
                                     {"drop", Fault::DropMidPart},
                                     {"stall", Fault::Stall},
                                     {"garbage", Fault::Garbage},
                                     {"oversized", Fault::OversizedPart},
                                     {"endless-head", Fault::EndlessHead},
                                     {"unauthorized", Fault::Unauthorized},
                                     {"bad-chunk", Fault::BadChunkSize}},
                                    o.fault);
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
    return true;
}

} // namespace

// Exit status of a command line that cannot be followed.
constexpr int kUsageError = 2;

int main(int argc, char **argv)
{
    camsim::Options options;
    uint32_t cameras = 1;
    bool help = false;
    if (!parseArguments(argc, argv, options, cameras, help))
        return kUsageError;
    if (help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (const std::string problem = camsim::validate(options); !problem.empty()) {
        std::fprintf(stderr, "wh2-camsim: %s\n", problem.c_str());
        return kUsageError;
    }
    if (options.port != 0 && options.port + cameras - 1 > 65535) {
        std::fprintf(stderr, "wh2-camsim: the ports run past 65535\n");
        return kUsageError;
    }

    platform::blockTerminationSignals();
    std::mutex mutex;
    std::condition_variable signalled;
    int signalNumber = 0;
    platform::SignalWatcher watcher([&](int sig) {
        std::lock_guard lock(mutex);
        signalNumber = sig;
        signalled.notify_all();
    });

    std::vector<std::unique_ptr<camsim::CamSim>> sims;
    for (uint32_t i = 0; i < cameras; ++i) {
        camsim::Options o = options;
        if (o.port != 0)
            o.port = static_cast<uint16_t>(o.port + i);
        auto sim = std::make_unique<camsim::CamSim>(o);
        if (const uint32_t rc = sim->start(); rc != 0) {
            const char *why = rc == 87   ? "unusable options"
                              : rc == 50 ? "no picture encoder"
                                         : std::strerror(static_cast<int>(rc));
            std::fprintf(stderr, "wh2-camsim: cannot start camera %u on %s:%u (%u: %s)\n", i + 1, o.address.c_str(),
                         o.port, rc, why);
            return 1;
        }
        std::printf("listening %s:%u\n", o.address.c_str(), sim->port());
        sims.push_back(std::move(sim));
    }
    std::fflush(stdout);

    {
        std::unique_lock lock(mutex);
        signalled.wait(lock, [&] { return signalNumber != 0; });
    }
    uint64_t frames = 0, requests = 0;
    for (auto &sim : sims) {
        sim->stop();
        frames += sim->counters().frames;
        requests += sim->counters().requests;
    }
    std::fprintf(stderr, "wh2-camsim: signal %d, stopped after %llu requests and %llu pictures\n", signalNumber,
                 static_cast<unsigned long long>(requests), static_cast<unsigned long long>(frames));
    return 0;
}
