// rtspfeed internals: the per-camera state in the host's private area, the RTSP session the
// driver keeps for a camera (libavformat's RTSP client, one reading thread per stream), and the
// functions the operation files share.
//
// Nothing here is seen by the host except what camdrv.h fixes: the needed-size report at
// private-area offsets 8 and 12, the two authorization bytes at 16 and 17 (255: libavformat
// does not say which scheme it answered with), and the message text whose offset every
// operation hands back in the driver context.
//
// Threads: one camera's operations run on that camera's thread only. Each open stream has a
// reading thread of its own, made by the driver, which reads access units into a short queue;
// the camera thread takes them in GetFrame, waiting there for the next one. The reading threads are
// stopped and joined before Shutdown (or the failed operation that ends a run without one)
// returns, so none outlives the camera's run or the library. The only process-wide state is
// the copy of the host service table and libavformat's network set-up.
#pragma once

#include "camera/camdrv.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace rtspfeed {

// ---- result codes ---------------------------------------------------------------------------
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kStopped = 1; // the camera is being stopped
inline constexpr uint32_t kKeyMissing = 2;
inline constexpr uint32_t kNoMemory = 8;
inline constexpr uint32_t kNoAddress = 53;
inline constexpr uint32_t kBadArgument = 87;
inline constexpr uint32_t kTooLarge = 111;
inline constexpr uint32_t kNotSupported = 120;            // no H.264 / H.265 video, or not the codec the template names
inline constexpr uint32_t kUnauthorized = 401;            // the camera refused the credentials
inline constexpr uint32_t kPeerClosed = 1100;             // the camera ended the stream
inline constexpr uint32_t kTimedOut = 10060;              // no answer, or no picture, within the receive time-out
inline constexpr uint32_t kRefused = 10061;               // nothing listens at the address and port
inline constexpr uint32_t kUnreachable = 10065;           // no route to the camera
inline constexpr uint32_t kReset = 10054;                 // the connection broke
inline constexpr uint32_t kNotRtsp = CAMDRV_BOGUS_STREAM; // an answer that is no RTSP, or a stream that is no video

// Our extensions of the contract (docs/driver_contract.md), as camdrv.h names them.
inline constexpr uint32_t kFormatH264 = CAMDRV_FORMAT_H264;
inline constexpr uint32_t kFormatH265 = CAMDRV_FORMAT_H265;
inline constexpr size_t kFrameStreamByte = offsetof(CamdrvFrameHeader, stream);
inline constexpr uint32_t kMainStream = CAMDRV_STREAM_MAIN;
inline constexpr uint32_t kSubStream = CAMDRV_STREAM_SUB;

// Operation codes, as the authorization message names the caller.
inline constexpr uint32_t kOpSetup = 0;
inline constexpr uint32_t kOpStartup = 1;
inline constexpr uint32_t kOpGetFrame = 2;
inline constexpr uint32_t kOpShutdown = 3;

inline constexpr uint32_t kMessageCapacity = 1024;
inline constexpr uint32_t kDefaultTimeoutSeconds = 10;
inline constexpr uint32_t kDefaultPort = 554;
inline constexpr uint32_t kLargestFrame = 512 * 1024; // what QueryFormat asks the buffers to hold
inline constexpr uint32_t kSetupNotice = 0x91F8;

// ---- template values (capacities in bytes, terminating zero included) ------------------------
struct TemplateValues {
    char address[100];   // "Camera IP addr"
    char port[16];       // "Port"; empty: 554
    char cameraName[64]; // "Camera name"
    char user[100];      // "User name" (the host hands it over in plain text)
    char password[100];  // "Password"
    char mainPath[1024]; // "startup command": the main stream's path, e.g. /Streaming/Channels/101
    char subPath[1024];  // "Sub-stream command": the sub-stream's path; empty: none
    char special[255];   // "Special", upper-cased
};

struct Options {
    uint32_t timeoutSeconds; // "MAXTOGET=", 1..60, else 10
    uint32_t pictureFormat;  // kFormatH264, or kFormatH265 with "VIDEO=H265"
    uint8_t udp;             // "TRANSPORT=UDP"
    uint8_t reserved[3];
};

class Session;

// ---- the private area ----------------------------------------------------------------------------
struct CameraState {
    uint32_t reserved0;
    uint32_t reserved4;
    uint32_t neededSize;   //  8: the frame size a too-large access unit needs
    uint32_t tooLargeCode; // 12: 111 next to it
    uint8_t currentScheme; // 16: 255, not known
    uint8_t lowestScheme;  // 17: 255
    uint8_t parsed;        // the template has been read in this run
    uint8_t reserved19;

    uint16_t messageMarker; // CAMDRV_MESSAGE_MARKER when a text is held
    uint16_t messageLength;
    char messageText[kMessageCapacity];

    TemplateValues values;
    Options options;

    Session *session;         // the camera's RTSP session, made by Startup; null when none
    uint32_t wantedStream;    // kMainStream or kSubStream (Tell code 2)
    uint32_t sequence;        // frame sequence counter
    uint64_t previousCapture; // capture time of the previous frame, 0 before the first
    CamdrvWindow window;
};

static_assert(std::is_trivially_copyable_v<CameraState> && std::is_standard_layout_v<CameraState>,
              "the state lives in zero-filled host memory");
static_assert(offsetof(CameraState, neededSize) == CAMDRV_PRIVATE_NEEDED_SIZE, "needed size");
static_assert(offsetof(CameraState, tooLargeCode) == CAMDRV_PRIVATE_TOO_LARGE, "111 report");
static_assert(offsetof(CameraState, currentScheme) == CAMDRV_PRIVATE_AUTH_KINDS, "status byte 16");
static_assert(sizeof(CameraState) < 65536, "fits the host's default private area");

// ---- host services -----------------------------------------------------------------------------
struct Services {
    decltype(CamdrvHostServices::StatusFlags) statusFlags;
    decltype(CamdrvHostServices::FrameTime) frameTime;
    decltype(CamdrvHostServices::PostToWindow) postToWindow;
};
Services loadServices();
// True when the host asks the calling camera to stop (flag bits 0 to 2).
bool isStopping(const Services &services);

// Stores a message for the host's log (marker 0xE55E), cut to 1023 bytes.
void setMessage(CameraState &state, const char *format, ...) __attribute__((format(printf, 2, 3)));

void sleepMs(uint32_t ms);
// Minutes east of UTC as the system has it now; 0 outside -780..780.
int16_t utcOffsetMinutes();

// ---- template (template.cpp) ---------------------------------------------------------------------
// The value of one key (first item of that name and its continuation lines), narrowed to UTF-8
// into out of capacity bytes. 0, 2 when the key is missing, 87 when the value does not fit.
uint32_t readItem(const CamdrvTemplateItem *items, uint32_t count, const char *key, char *out, size_t capacity);
// Reads the template keys into values; 0, or the code with *failedKey naming the key.
uint32_t readTemplate(const CamdrvTemplateItem *items, uint32_t count, TemplateValues &values, const char **failedKey);
void readOptions(const char *special, Options &options);
// The stream's URL with the credentials percent-encoded into it; false when it does not fit.
bool buildUrl(const TemplateValues &values, const char *path, char *out, size_t capacity);

// ---- the RTSP session (session.cpp) -----------------------------------------------------------
struct SessionConfig {
    char mainUrl[2048];
    char subUrl[2048]; // empty: no sub-stream
    uint32_t timeoutSeconds;
    uint32_t pictureFormat;
    bool udp;
};

// A unit taken off a stream, copied into the host's frame buffer by Session::take.
struct FrameInfo {
    uint32_t length;
    uint64_t captureTime;
    uint8_t key;
    uint8_t stream;
    uint8_t moreWaiting;
};

// Makes a session and opens its main stream, waiting up to the receive time-out (and leaving
// early when the host stops the camera: kStopped). 0 with *session, or the result with a
// message in state.
uint32_t openSession(const SessionConfig &config, const Services &services, CameraState &state, Session **session);
// Stops every reading thread and frees the session (null is fine).
void closeSession(Session *session);
// Takes the next access unit (parameter sets put in front of a key unit that lacks them) into
// payload (capacity bytes), switching streams when `wanted` differs and the other stream has
// reached a key unit. Waits up to the receive time-out. 0 with *info; kTooLarge with
// *needed; kStopped; or the stream's result with a message in state.
uint32_t takeFrame(Session *session, const Services &services, uint32_t wanted, uint8_t *payload, uint32_t capacity,
                   FrameInfo *info, uint32_t *needed, CameraState &state);

} // namespace rtspfeed
