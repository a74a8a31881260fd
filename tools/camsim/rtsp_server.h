// The simulator's RTSP mode: a real RTSP camera on loopback that streams H.264 or H.265.
//
//   camsim::RtspOptions options;
//   options.subStream = true;
//   camsim::RtspSim cam(options);
//   if (cam.start() != 0) ...;            // 127.0.0.1, port 0: the system chooses
//   ... rtsp://127.0.0.1:<cam.port()>/main (and /sub) ...
//   cam.stop();                           // ends every session and joins every thread
//
// What it serves (RFC 2326): OPTIONS, DESCRIBE (a session description with one video stream,
// its parameter sets in "sprop-" attributes), SETUP over RTP/AVP/TCP (interleaved in the RTSP
// connection) or RTP/AVP over UDP to the client's ports, PLAY, TEARDOWN, and GET_PARAMETER /
// SET_PARAMETER as keep-alives. RTP packets carry the access units as RFC 6184 (H.264: single
// NAL units and FU-A fragments) or RFC 7798 (H.265: single units and FU fragments), at most
// maxPayload bytes each, the marker bit on the last packet of a picture, a 90 kHz clock. The
// main stream is at mainPath, the optional sub-stream (a second, smaller picture of the same
// scene) at subPath; every other path is 404. A session starts at a key unit.
//
// Authorization: none, Basic, or Digest (MD5, with or without qop="auth"), asked for by 401 on
// every request that carries no or wrong credentials.
//
// Broken-camera behaviours (fault): see RtspFault. Pictures come from VideoSource
// (rtsp_source.h): encoded once per picture whatever the number of sessions and simulators.
//
// Threads: one accepts, one serves each connection. start(), stop() and the destructor are for
// the owner's thread; counters() and requestLog() may be read from any thread.
#pragma once

#include "tools/camsim/camera_template.h"
#include "tools/camsim/rtsp_source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace camsim {

enum class RtspAuth : uint8_t { None, Basic, Digest };

enum class RtspFault : uint8_t {
    None,
    Garbage,            // every request is answered with bytes that are no RTSP answer, then the end
    SilentDescribe,     // DESCRIBE is never answered; the connection stays open
    AudioOnly,          // the session description offers an audio stream and no video
    ResolutionChange,   // after faultAfter units the stream goes on at half the size, from a key unit
    CorruptUnits,       // after faultAfter units every other unit has bytes flipped inside its slices
    DropPackets,        // UDP: every dropEvery-th RTP packet is left out
    CloseAfterFirstKey, // the connection closes right after the first key unit
    Unauthorized,       // every request is answered 401, whatever it carries
};

struct RtspOptions {
    std::string address = "127.0.0.1";
    uint16_t port = 0; // 0: the system chooses

    RtspCodec codec = RtspCodec::H264;
    uint32_t width = 640; // main stream, even
    uint32_t height = 360;
    double fps = 15;
    uint32_t gop = 15;    // pictures from one key unit to the next
    uint32_t quality = 0; // constant-quality factor 1..51, 0: the encoder's default
    uint32_t noise = 0;   // sensor noise, +- levels of brightness per pixel (VideoSourceOptions)

    bool subStream = false;
    uint32_t subWidth = 320;
    uint32_t subHeight = 180;

    std::string mainPath = "/main";
    std::string subPath = "/sub";

    RtspAuth auth = RtspAuth::None;
    std::string user = "admin";
    std::string password = "secret";
    std::string realm = "wh2camsim";
    bool qopAuth = false; // Digest: qop="auth" (cameras mostly leave it out)

    // The parameter sets travel only in the session description, never in front of key units
    // (some cameras do this; the client must put them back).
    bool parameterSetsInDescriptionOnly = false;

    uint32_t maxPayload = 1400; // bytes of RTP payload per packet

    // The session time-out the Session header announces (";timeout=N"). With
    // enforceSessionTimeout the camera ends a playing session that has sent no request for that
    // long, as real cameras do: a client must keep it alive (GET_PARAMETER or OPTIONS).
    uint32_t sessionTimeoutSeconds = 60;
    bool enforceSessionTimeout = false;

    RtspFault fault = RtspFault::None;
    uint32_t faultAfter = 0;
    uint32_t dropEvery = 7;
};

struct RtspCounters {
    uint64_t connections = 0;  // accepted
    uint64_t requests = 0;     // requests read
    uint64_t plays = 0;        // sessions that began to stream
    uint64_t units = 0;        // access units sent
    uint64_t keyUnits = 0;     // of which key units
    uint64_t packets = 0;      // RTP packets sent
    uint64_t unauthorized = 0; // 401 answers
    uint64_t faults = 0;       // fault behaviours started
    uint64_t active = 0;       // connections open now
    uint64_t udpSessions = 0;  // sessions set up over UDP
    uint64_t keepAlives = 0;   // GET_PARAMETER, SET_PARAMETER and OPTIONS while playing
    uint64_t timedOut = 0;     // sessions ended for want of a keep-alive
};

class RtspSim {
public:
    explicit RtspSim(RtspOptions options = {});
    ~RtspSim(); // stop()
    RtspSim(const RtspSim &) = delete;
    RtspSim &operator=(const RtspSim &) = delete;

    // Listens and starts serving. 0; 87 for unusable options; 1 when already running; the
    // system error (errno) when the socket cannot be made; 50 when an encoder cannot be set up.
    uint32_t start();
    void stop();
    bool running() const;

    uint16_t port() const { return m_port; }
    const RtspOptions &options() const { return m_options; }
    // "rtsp://address:port/path" of the main stream or the sub-stream.
    std::string url(bool subStream = false) const;

    RtspCounters counters() const;
    // The heads of the newest requests (up to 64), oldest first, exactly as received.
    std::vector<std::string> requestLog() const;

    struct Shared;

private:
    RtspOptions m_options;
    uint16_t m_port = 0;
    std::shared_ptr<Shared> m_shared;
};

// The template of a camera that reads a simulator through the rtspfeed driver: its address,
// port, credentials, the main stream's path as "startup command", the sub-stream's as
// "Sub-stream command" when there is one, and "Special" with the codec (VIDEO=H265 for H.265)
// and, for UDP, TRANSPORT=UDP. settings.authentication is not used (the driver answers the
// camera's own challenge).
TemplateItems rtspfeedTemplate(const RtspSim &sim, const TemplateSettings &settings, bool udp = false);

} // namespace camsim
