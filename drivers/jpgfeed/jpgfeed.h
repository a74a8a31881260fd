// jpgfeed internals: the per-camera state the driver keeps in the host's private area, the
// host services it uses, and the functions the operation files share.
//
// Nothing here is seen by the host except what camdrv.h fixes: the needed-size report at
// private-area offsets 8 and 12, the two authorization kinds at 16 and 17, and the message
// text whose offset every operation hands back in the driver context.
//
// Threads: one camera's operations run on that camera's thread only; several cameras run the
// library at once, so all per-camera state lives in CameraState. The only process-wide state
// is the copy of the host service table (written by camdrv_SetVectors) and the call counter of
// the "getstream.cgi?" number.
#pragma once

#include "camera/camdrv.h"
#include "net/auth/auth_loop.h"

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace jpgfeed {

// ---- result codes -----------------------------------------------------------------------
inline constexpr uint32_t kOk = 0;
inline constexpr uint32_t kStopped = 1;
inline constexpr uint32_t kKeyMissing = 2;
inline constexpr uint32_t kNoAddress = 53;
inline constexpr uint32_t kBadArgument = 87;
inline constexpr uint32_t kNoPartHeadEnd = 88;
inline constexpr uint32_t kEmptyPicture = 90;
inline constexpr uint32_t kNoBoundary = 91;
inline constexpr uint32_t kTooManyEmptyParts = 94;
inline constexpr uint32_t kTooLarge = 111;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kModuleNotFound = 126;
inline constexpr uint32_t kBadFormat = 193;
inline constexpr uint32_t kNotSupported = 120;
inline constexpr uint32_t kUnauthorized = 401;
inline constexpr uint32_t kNoConfiguration = 16002;
inline constexpr uint32_t kCamera503 = 16503;
inline constexpr uint32_t kPeerClosed = 1100;
inline constexpr uint32_t kTimedOutWithData = 1101;
inline constexpr uint32_t kTimedOut = 10060;
// A stream whose framing cannot be followed (a chunk-size line that is no size, a part length
// that is no number) ends like a part head without its end: 88, and the camera restarts.
inline constexpr uint32_t kBadFraming = kNoPartHeadEnd;

// Operation codes, as the authorization message names the caller.
inline constexpr uint32_t kOpSetup = 0;
inline constexpr uint32_t kOpStartup = 1;
inline constexpr uint32_t kOpGetFrame = 2;
inline constexpr uint32_t kOpShutdown = 3;
inline constexpr uint32_t kOpKeepAlive = 99;

// Stream forms ("TREND=").
inline constexpr uint32_t kFormPlain = 0;
inline constexpr uint32_t kFormSinglePicture = 201;
inline constexpr uint32_t kFormUserData = 301;

inline constexpr uint32_t kCarryCapacity = 1536;
inline constexpr uint32_t kBoundaryMax = 69;
inline constexpr uint32_t kMessageCapacity = 1024;
inline constexpr uint32_t kUserDataMax = 127;
inline constexpr uint32_t kConfigMax = 32;
inline constexpr uint32_t kResponseCapacity = 1024; // Setup, Startup, Shutdown and keep-alive reads
inline constexpr uint32_t kDefaultTimeoutSeconds = 10;
inline constexpr uint32_t kConnectTimeoutMs = 10000;
inline constexpr uint32_t kSendTimeoutMs = 6000;
inline constexpr uint32_t kReceiveFlags = 0x21000; // wait first, end at a complete head (and body)
inline constexpr uint32_t kKeepAlivePeriodSeconds = 90;
inline constexpr uint32_t kSetupNotice = 0x91F8;
inline constexpr uint32_t kHostTextMax = 127;

// ---- template values (capacities in bytes, terminating zero included) --------------------
struct TemplateValues {
    char mdDriver[260];
    char ciDriver[260];
    char address[100];
    char port[16];
    char cameraName[64];
    char authentication[16];
    char user[100];
    char password[100];
    char setupCommand[1024];
    char startupCommand[1024];
    char getframeCommand[1024];
    char shutdownCommand[1024];
    char fps[16];
    char recordFolder[260];
    char recordParameters[260];
    char special[255];
};

// ---- options read from "Special" -----------------------------------------------------------
struct Options {
    uint32_t timeoutSeconds; // "MAXTOGET=", 1..60, else 10
    uint32_t streamForm;     // kFormPlain, kFormSinglePicture or kFormUserData
    uint32_t frameKind;      // CAMDRV_KIND_JPEG or CAMDRV_KIND_MPEG4
    uint8_t thresholds[16];  // "MDTH=", low 8 bits of each number
    uint16_t viewWidth;      // "VIEWSZ=", multiples of 8, or 0
    uint16_t viewHeight;
    uint8_t keepAlive;      // "PANA=WV_ANY"
    uint8_t haveIdentifier; // the setup response carried "UID="
    uint8_t audioOff;       // "AUDIO=OFF"
    uint8_t reserved;
    uint32_t keepAlivePeriodSeconds;
    uint32_t identifier; // the Panasonic identifier
};

// ---- the chunked transfer coding -----------------------------------------------------------
// Where the decoder of a chunked answer stands between two receives (see stream.cpp).
enum ChunkState : uint8_t {
    kChunkSizeFirst,  // a size line begins: its first hexadecimal digit
    kChunkSizeDigits, // more digits, or what ends them
    kChunkSizeBlanks, // blanks after the digits: more, a ";" or the line's end
    kChunkExtension,  // ";name=value" items, skipped to the line's end
    kChunkSizeLf,     // the LF of the size line's CRLF
    kChunkData,       // the chunk's bytes: `left` to go
    kChunkDataEnd,    // the CRLF (or bare LF) after them
    kChunkDataLf,
    kChunkTrailerLine, // after the last chunk: a trailer field line or the final CRLF
    kChunkTrailerText, // inside a trailer field line
    kChunkTrailerLf,   // the LF of the final CRLF
    kChunkDone,        // the body has ended
};

struct ChunkDecoder {
    uint8_t active;     // the answer is chunked: framing is removed as the bytes arrive
    uint8_t state;      // ChunkState
    uint16_t lineBytes; // bytes of the current size line, or of the trailer section, so far
    uint32_t size;      // the size of the current (or, between chunks, the last) chunk
    uint32_t left;      // bytes of the current chunk still to come
};

// Removes the chunk framing from data[0, n) in place, going on from where d stands: the
// chunks' bytes end up at data[0, *payload). *used is n, unless the body ended inside:
// data[*used, n), the bytes after it, are left untouched. False when the framing is broken: a
// size line without a hexadecimal digit, with other characters than blanks and extensions
// after its digits, a size above 2^31 - 1, a size line longer than 4096 bytes or a trailer
// section longer than 8192, or a chunk not followed by its line break. Bare LF is taken for
// CRLF. (stream.cpp)
bool unchunk(ChunkDecoder &d, char *data, size_t n, size_t *payload, size_t *used);

// ---- the private area ----------------------------------------------------------------------
struct CameraState {
    uint32_t reserved0;
    uint32_t reserved4;
    uint32_t neededSize;    //  8: the frame size a too-large picture needs
    uint32_t tooLargeCode;  // 12: 111 next to it
    uint8_t currentScheme;  // 16: authorization of the last request: 0 none, 1 Basic, 2 Digest
    uint8_t lowestScheme;   // 17: the lowest since Setup (255 after Setup)
    uint8_t startupPending; // form 301 with MPEG-4: the next picture must bring configuration bytes
    uint8_t userDataSeen;   // a part has carried "Userdata1:" since Setup
    int32_t mdSlot;         // the motion-detect library's slot

    uint16_t messageMarker; // CAMDRV_MESSAGE_MARKER when a text is held
    uint16_t messageLength;
    char messageText[kMessageCapacity];

    CamdrvSocket stream; // the stream connection; -1 (or 0 in a fresh area) when none
    uint32_t sequence;   // frame sequence counter
    uint32_t carryCount;
    char carry[kCarryCapacity + 1];
    char boundary[kBoundaryMax + 1];
    uint32_t boundaryLength;

    TemplateValues values;
    Options options;

    uint8_t haveFirstPicture;
    uint8_t havePreviousPicture;
    uint8_t haveKeepAlive;
    uint8_t requestOutstanding; // single-picture mode: the next picture's request is out
    uint32_t firstPictureMs;
    uint32_t previousPictureMs;
    uint32_t lastKeepAliveTick;

    uint32_t userDataLength;
    char userData[kUserDataMax + 1];
    uint32_t configCount;
    uint8_t config[kConfigMax];

    // copied from the driver context at Setup
    CamdrvWindow window;
    uint32_t camWin;
    uint16_t dayParts[4];

    // motion detection
    void *mdLibrary;         // loaded by the driver, or null
    CamdrvMdProcess mdEntry; // null: motion detection is off

    net::AuthState auth;
    char response[kResponseCapacity + 1]; // Setup, Startup, Shutdown and keep-alive answers

    // The stream's chunked transfer coding (reset by Startup); in single-picture mode, that of
    // the answer being read (reset by each answer's head).
    ChunkDecoder chunk;

    // Single-picture mode: the answer just read said the camera ends the connection after it
    // ("Connection: close", or HTTP/1.0 without keep-alive), so the next request goes out on a
    // new one.
    uint8_t answerEndsConnection;
};

static_assert(std::is_trivially_copyable_v<CameraState> && std::is_standard_layout_v<CameraState>,
              "the state lives in zero-filled host memory");
static_assert(offsetof(CameraState, neededSize) == CAMDRV_PRIVATE_NEEDED_SIZE, "needed size");
static_assert(offsetof(CameraState, tooLargeCode) == CAMDRV_PRIVATE_TOO_LARGE, "111 report");
static_assert(offsetof(CameraState, currentScheme) == CAMDRV_PRIVATE_AUTH_KINDS, "status byte 16");
static_assert(offsetof(CameraState, lowestScheme) == CAMDRV_PRIVATE_AUTH_KINDS + 1, "status byte 17");
static_assert(sizeof(CameraState) < 65536, "fits the host's default private area");

// ---- host services -------------------------------------------------------------------------
// The process-wide copy of the host's table (camdrv_SetVectors).
CamdrvHostServices &sharedServices();

// The slots an operation uses, read once at its start.
struct Services {
    decltype(CamdrvHostServices::StatusFlags) statusFlags;
    decltype(CamdrvHostServices::NetConnect) netConnect;
    decltype(CamdrvHostServices::NetClose) netClose;
    decltype(CamdrvHostServices::NetSend) netSend;
    decltype(CamdrvHostServices::NetReceiveResponse) netReceive;
    decltype(CamdrvHostServices::NetWaitReadable) netWaitReadable;
    decltype(CamdrvHostServices::BasicCredentials) basicCredentials;
    decltype(CamdrvHostServices::DigestResponse) digestResponse;
    decltype(CamdrvHostServices::FrameTime) frameTime;
    decltype(CamdrvHostServices::PostToWindow) postToWindow;
    decltype(CamdrvHostServices::ShowMessage) showMessage;
    CamdrvMdProcess mdProcess;

    // Connect, close, send, receive, wait, Basic and Digest: without any of them the stream
    // operations answer 120.
    bool networkComplete() const;
};
Services loadServices();

// ---- one operation in progress ---------------------------------------------------------------
struct Operation {
    CamdrvDriverContext *context;
    CameraState *state;
    Services services;
    uint32_t code; // kOpSetup ... kOpKeepAlive
    uint32_t itemCount;
    const CamdrvTemplateItem *items;
};

// Stores a message for the host's log (marker 0xE55E), cut to 1023 bytes.
void setMessage(CameraState &state, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---- clocks ----------------------------------------------------------------------------------
uint32_t tickMs(); // monotonic milliseconds, wrapping
void sleepMs(uint32_t ms);
// Minutes east of UTC as the system has it now; 0 outside -780..780.
int16_t utcOffsetMinutes();

// ---- text ------------------------------------------------------------------------------------
// The header search of the authorization library, driver rules.
size_t findField(uint32_t mode, const char *name, const char *text, size_t length);
// End of a head in data[0, size): the earliest blank line, "\n\n" or "\r\n\r\n". headLength
// receives the bytes up to and including the blank line and lastBreak where its second line
// break starts. False when neither is there.
bool findHeadEnd(const char *data, size_t size, size_t *headLength, size_t *lastBreak);
// Decimal digits after leading blanks, saturating at UINT64_MAX / 2; 0 without digits.
uint64_t readDecimal(const char *text, const char *end);
bool isStopping(const Services &services);
bool isNoSocket(CamdrvSocket s);
void closeSocket(const Services &services, CamdrvSocket &sock);

// ---- template and options (template.cpp) -----------------------------------------------------
// Reads the template keys into state.values; 0, or the code with *failedKey naming the key.
uint32_t readTemplate(const CamdrvTemplateItem *items, uint32_t count, TemplateValues &values, const char **failedKey);
// The value of one key (first item of that name and its continuation lines), narrowed into out
// of capacity bytes. 0, 2 when the key is missing, 87 when the value does not fit.
uint32_t readItem(const CamdrvTemplateItem *items, uint32_t count, const char *key, char *out, size_t capacity);
// As readItem, but a value that does not fit is cut (never inside a character); "" when the
// key is missing.
void readItemPrefix(const CamdrvTemplateItem *items, uint32_t count, const char *key, char *out, size_t capacity);
void readOptions(const char *special, Options &options);
// The frame interval for an "FPS" value, in whole milliseconds.
uint32_t frameIntervalMs(const char *fps);
// Writes the generated number over the characters after "getstream.cgi?1_".
void stampStreamNumber(char *command, uint32_t counter, uint32_t seed);
// "UID=" in a setup response: true and *identifier when present.
bool findIdentifier(const char *response, size_t length, uint32_t *identifier);
// Replaces "PANWV..." after "UID=" in command by the identifier.
void putIdentifier(char *command, size_t capacity, uint32_t identifier);
// The template reading steps every operation needs (Setup steps 1 to 5 and 8).
uint32_t parseCamera(Operation &op);

// ---- requests (requests.cpp) -------------------------------------------------------------------
enum class Exchange : uint8_t {
    SendAndReceive, // each attempt sends the request and reads its answer
    AnswerPending,  // the first attempt was sent earlier: only its answer is read
    SendOnly,       // the request goes out; its answer is read by a later call
};

struct RequestTarget {
    const char *path;   // the command: request path and Digest uri
    bool keepAlive;     // "Keep-Alive", else "close"
    bool reuse;         // send on *sock without reconnecting (single-picture mode), except
                        // after a 401 whose end cannot be told or that closes the connection
    CamdrvSocket *sock; // the connection (made when not reused)
    char *buffer;       // the answer: room for wanted + 1 bytes
    uint32_t wanted;
    Exchange exchange = Exchange::SendAndReceive;
};
// The authorized request loop for one request. 0 (the answer in buffer, *received bytes) or
// the result; 401 stores the message and waits as the host expects. With stream form 201 a
// 503 answer follows the busy-camera rule.
uint32_t sendRequest(Operation &op, const RequestTarget &target, uint32_t *received);
// A request on a connection of its own, answer read (up to 1024 bytes) and closed.
uint32_t sendOnce(Operation &op, const char *path, uint32_t *received);

// ---- stream (stream.cpp) -----------------------------------------------------------------------
uint32_t startupStream(Operation &op);
uint32_t getFrame(Operation &op, uint8_t *frame, uint32_t *capacity, uint32_t *pauseMs);
uint32_t keepAlive(Operation &op);
// The stream connection has bytes (or its end) to read right now; false without a stream.
bool streamReadableNow(const Operation &op);

// ---- motion detection (motion_detect.cpp) ------------------------------------------------------
uint32_t openMotionDetect(Operation &op);
void pictureToMotionDetect(Operation &op, uint8_t *frame);
void closeMotionDetect(Operation &op);

} // namespace jpgfeed
