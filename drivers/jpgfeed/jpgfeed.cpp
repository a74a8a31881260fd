// jpgfeed: the exports, the operation table, the guards every operation applies and the
// operations that need no stream parsing (QueryFormat, Setup, Shutdown, Tell).
#include "jpgfeed.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

// Gives the entry points C linkage and default visibility, so the host finds camdrv_GetVectors,
// camdrv_SetVectors and jpgfeed_SetTickSource by their plain names.
#define JPGFEED_EXPORT extern "C" __attribute__((visibility("default")))

namespace jpgfeed {

namespace {

// Written only through camdrv_PublishServices in camdrv_SetVectors and read only by loadServices,
// so each operation works from one snapshot of the table taken at its start.
CamdrvHostServices g_services; // published slot by slot; read with CAMDRV_SLOT

constexpr uint32_t kQueryFormatValue = 1708768;
// The private area QueryFormat asks for when the template has a "Record parameters" item;
// otherwise the host's size stays as it was.
constexpr uint32_t kRecordPrivateSize = 65536;
// The buffer is one byte larger for the terminator, so a longer "Special" is cut to its first 63
// characters.
constexpr size_t kQuerySpecialChars = 63;
// Any one of these status bits counts as a stop request: the stream operations then return 0
// without touching the network.
constexpr uint32_t kStopMask = CAMDRV_STATUS_CLOSING | CAMDRV_STATUS_EXITING | CAMDRV_STATUS_STOP;

// A null context, a missing area or an area smaller than CameraState gives null, and every
// operation answers 87 for it.
CameraState *stateOf(CamdrvDriverContext *context)
{
    if (!context || !context->privateArea || context->privateSize < sizeof(CameraState))
        return nullptr;
    return reinterpret_cast<CameraState *>(context->privateArea);
}

// Every operation hands its message (or none) back through the context.
void reportMessage(CamdrvDriverContext *context, const CameraState *state)
{
    if (!context)
        return;
    // A text is handed back only when setMessage put the marker there; otherwise marker and length
    // go out as 0, so the host sees no message.
    if (state && state->messageMarker == CAMDRV_MESSAGE_MARKER) {
        context->messageMarker = state->messageMarker;
        context->messageLength = state->messageLength;
    } else {
        context->messageMarker = 0;
        context->messageLength = 0;
    }
    // The text's offset is reported even when no message is held.
    context->messageOffset = static_cast<uint32_t>(offsetof(CameraState, messageText));
}

// Called at the start of every operation, so a message from an earlier call is never reported
// again.
void clearMessage(CameraState *state)
{
    if (!state)
        return;
    state->messageMarker = 0;
    state->messageLength = 0;
    state->messageText[0] = '\0';
}

// The host does not call Shutdown after a failed Setup or after 401: what the run opened is
// closed here so that neither a socket nor the motion-detect library outlives the area.
void releaseRun(Operation &op)
{
    // closeSocket leaves stream as CAMDRV_NO_SOCKET, and a zero carryCount drops any buffered part
    // bytes, so a new run cannot pick up the old stream.
    closeSocket(op.services, op.state->stream);
    op.state->carryCount = 0;
    op.state->requestOutstanding = 0;
    closeMotionDetect(op);
}

bool commandEmpty(const char *command)
{
    // Counts a command as empty when its first byte is below '!': an empty string, or one starting
    // with a space or a control character (" x" is empty). command must not be null.
    return static_cast<unsigned char>(command[0]) < '!';
}

uint32_t setupBody(Operation &op)
{
    CameraState &s = *op.state;
    // A camera area is fresh for every run; a second Setup in one run starts over.
    releaseRun(op);
    uint32_t result = parseCamera(op);
    if (result != kOk)
        return result;

    // Motion detection is opened only when the template names a motion-detect driver.
    if (s.values.mdDriver[0] != '\0') {
        result = openMotionDetect(op);
        if (result != kOk)
            return result;
    }
    // postToWindow is null when the host's table does not reach slot 24 (see loadServices).
    if (op.services.postToWindow)
        op.services.postToWindow(s.window, kSetupNotice, 1, 0);

    // Without a setup command, Setup succeeds without any network traffic.
    if (commandEmpty(s.values.setupCommand))
        return kOk;
    uint32_t received = 0;
    result = sendOnce(op, s.values.setupCommand, &received);
    if (result != kOk)
        return result;
    // Only in keep-alive mode is the setup answer searched for "UID="; when none is found, the
    // startup and shutdown commands keep their text.
    if (s.options.keepAlive) {
        uint32_t identifier = 0;
        if (findIdentifier(s.response, received, &identifier)) {
            s.options.identifier = identifier;
            s.options.haveIdentifier = 1;
            putIdentifier(s.values.startupCommand, sizeof s.values.startupCommand, identifier);
            putIdentifier(s.values.shutdownCommand, sizeof s.values.shutdownCommand, identifier);
        }
    }
    return kOk;
}

uint32_t startupBody(Operation &op, uint32_t *value)
{
    CameraState &s = *op.state;
    // An empty address means this area has not been parsed yet in this run, so the template is
    // read first.
    if (s.values.address[0] == '\0') {
        const uint32_t result = parseCamera(op);
        if (result != kOk)
            return result;
    }
    // Startup cannot open a stream without a command: 87.
    if (commandEmpty(s.values.startupCommand))
        return kBadArgument;
    if (value)
        *value = 10; // retry delay, seconds
    // Any earlier stream and its carry-over are dropped before startupStream opens a new one.
    closeSocket(op.services, s.stream);
    s.carryCount = 0;
    return startupStream(op);
}

uint32_t shutdownBody(Operation &op)
{
    CameraState &s = *op.state;
    // The stream is closed before the shutdown command, which goes out on a connection of its own
    // through sendOnce.
    closeSocket(op.services, s.stream);
    s.carryCount = 0;
    s.requestOutstanding = 0;
    uint32_t result = kOk;
    if (s.values.address[0] != '\0' && !commandEmpty(s.values.shutdownCommand)) {
        uint32_t received = 0;
        // The result of the shutdown request becomes Shutdown's result, while motion detection is
        // closed whatever it was.
        result = sendOnce(op, s.values.shutdownCommand, &received);
    }
    s.stream = CAMDRV_NO_SOCKET;
    closeMotionDetect(op);
    return result;
}

// The common frame of Setup, Startup and GetFrame: message reset, flag, stop request and
// service checks, then the body, then the state a failure leaves.
template <class Body>
uint32_t runStreamOperation(uint32_t code, uint32_t flag, uint32_t itemCount, const CamdrvTemplateItem *items,
                            CamdrvDriverContext *context, Body body)
{
    CameraState *state = stateOf(context);
    clearMessage(state);
    // A nonzero flag or an unusable area answers 87 before any service is read.
    if (!state || flag != 0) {
        reportMessage(context, state);
        return kBadArgument;
    }
    Operation op{context, state, loadServices(), code, itemCount, items};
    // A stop request is not a failure: 0, and nothing else is done.
    if (isStopping(op.services)) {
        reportMessage(context, state);
        return kOk;
    }
    // Without the seven network services every stream operation answers 120 (kNotSupported).
    if (!op.services.networkComplete()) {
        reportMessage(context, state);
        return kNotSupported;
    }
    const uint32_t result = body(op);
    if (result != kOk) {
        // A failure in form 301 means the next picture must again bring the configuration bytes.
        if (state->options.streamForm == kFormUserData)
            state->startupPending = 1;
        // The host does not call Shutdown after a failed Setup or a 401, so the run is released
        // here.
        if (code == kOpSetup || result == kUnauthorized)
            releaseRun(op);
    }
    reportMessage(context, state);
    return result;
}

// ---- the operation table -------------------------------------------------------------------

uint32_t QueryFormat(uint32_t flag, uint32_t *value, CamdrvFormatDesc *desc)
{
    // QueryFormat has no driver context and works on desc alone.
    if (flag != 0 || !value || !desc)
        return kBadArgument;
    *value = kQueryFormatValue;
    // JPEG with YUY2 pictures unless "Special" selects MPEG-4 below.
    desc->streamKind = CAMDRV_KIND_JPEG;
    desc->pictureFormat = CAMDRV_FORMAT_YUY2;
    desc->driverMark = 1;
    desc->pacing = 0;

    // Only the first 63 characters of "Special" count here.
    char special[kQuerySpecialChars + 1];
    readItemPrefix(desc->items, desc->itemCount, "Special", special, sizeof special);
    const size_t length = std::strlen(special);
    const size_t trend = findField(net::kHeaderField, "TREND=", special, length);
    // The 6 skips "TREND=". Both conditions are needed: "TREND=301 VIDEO=MPEG4" gives MPEG-4 with
    // YV12, while "VIDEO=MPEG4" alone keeps JPEG.
    const bool form301 = trend != net::kHeaderNotFound && readDecimal(special + trend + 6, special + length) == 301;
    const bool mpeg4 = findField(net::kHeaderField, "VIDEO=MPEG4", special, length) != net::kHeaderNotFound;
    if (form301 && mpeg4) {
        desc->streamKind = CAMDRV_KIND_MPEG4;
        desc->pictureFormat = CAMDRV_FORMAT_YV12;
    }
    char recordParameters[259];
    // readItem answers 87 for a value over 258 characters, so only a present value that fits
    // raises the private size.
    if (readItem(desc->items, desc->itemCount, "Record parameters", recordParameters, sizeof recordParameters) == kOk)
        desc->privateSize = kRecordPrivateSize;
    return kOk;
}

uint32_t Setup(uint32_t flag, uint32_t itemCount, const CamdrvTemplateItem *items, uint32_t *value, uint32_t reserved,
               CamdrvDriverContext *context)
{
    (void)value;
    (void)reserved;
    return runStreamOperation(kOpSetup, flag, itemCount, items, context, [](Operation &op) { return setupBody(op); });
}

uint32_t Startup(uint32_t flag, uint32_t itemCount, const CamdrvTemplateItem *items, uint32_t *value, uint32_t reserved,
                 CamdrvDriverContext *context)
{
    (void)reserved;
    // Only Startup passes value on, for the retry delay startupBody reports.
    return runStreamOperation(kOpStartup, flag, itemCount, items, context,
                              [value](Operation &op) { return startupBody(op, value); });
}

// A stream camera that sends faster than the template's frame rate: the next part is
// already in the carry-over or on the connection, so the host should fetch it without its
// pause. Single-picture cameras send only what they are asked for and are never drained.
bool nextPictureWaiting(const Operation &op)
{
    const CameraState &s = *op.state;
    // Single-picture cameras and a missing connection never report a waiting picture.
    if (s.options.streamForm == kFormSinglePicture || isNoSocket(s.stream))
        return false;
    size_t headLength = 0;
    size_t lastBreak = 0;
    // A whole part head already in the carry-over means the next part has arrived, without asking
    // the connection.
    if (s.carryCount > 0 && findHeadEnd(s.carry, s.carryCount, &headLength, &lastBreak))
        return true;
    return streamReadableNow(op);
}

uint32_t GetFrame(uint32_t flag, uint8_t *frame, uint32_t *capacity, uint32_t itemCount,
                  const CamdrvTemplateItem *items, uint32_t *pauseMs, uint32_t reserved, CamdrvDriverContext *context)
{
    (void)reserved;
    // The frame must hold at least its header; these checks run before the common frame, so the
    // message is cleared and reported here too.
    if (!frame || !capacity || !pauseMs || *capacity < CAMDRV_FRAME_HEADER_SIZE) {
        CameraState *state = stateOf(context);
        clearMessage(state);
        reportMessage(context, state);
        return kBadArgument;
    }
    return runStreamOperation(kOpGetFrame, flag, itemCount, items, context, [&](Operation &op) -> uint32_t {
        if (op.state->values.address[0] == '\0') {
            const uint32_t result = parseCamera(op);
            if (result != kOk)
                return result;
        }
        const uint32_t result = getFrame(op, frame, capacity, pauseMs);
        // The moreWaiting byte of the frame header is set only after a successful picture.
        if (result == kOk && nextPictureWaiting(op))
            frame[offsetof(CamdrvFrameHeader, moreWaiting)] = 1;
        return result;
    });
}

uint32_t Shutdown(uint32_t exiting, uint32_t itemCount, const CamdrvTemplateItem *items, uint32_t reserved,
                  CamdrvDriverContext *context)
{
    (void)reserved;
    CameraState *state = stateOf(context);
    clearMessage(state);
    // exiting may only be 0 or 1.
    if (!state || exiting > 1) {
        reportMessage(context, state);
        return kBadArgument;
    }
    Operation op{context, state, loadServices(), kOpShutdown, itemCount, items};
    uint32_t result;
    // Without the network services no shutdown command is sent, but the motion-detect library is
    // still closed: 120.
    if (!op.services.networkComplete()) {
        closeMotionDetect(op);
        result = kNotSupported;
    } else {
        result = shutdownBody(op);
    }
    // Same rule as runStreamOperation: a failed shutdown in form 301 leaves the configuration
    // bytes owed.
    if (result != kOk && state->options.streamForm == kFormUserData)
        state->startupPending = 1;
    reportMessage(context, state);
    return result;
}

uint32_t Tell(uint32_t flag, uint32_t *pending, uint32_t *value, uint32_t *waitMs, uint32_t reserved1,
              uint32_t reserved2, CamdrvDriverContext *context)
{
    (void)reserved1;
    (void)reserved2;
    CameraState *state = stateOf(context);
    clearMessage(state);
    // Only the "pending" question is answered; any other flag or a missing output is 87.
    if (!state || flag != CAMDRV_TELL_PENDING || !pending || !value || !waitMs) {
        reportMessage(context, state);
        return kBadArgument;
    }
    *pending = 0;
    *value = 0;
    // The wait for the connection is at most 2000 ms, whatever the host asked.
    const uint32_t wait = *waitMs < 2000 ? *waitMs : 2000;
    // *waitMs goes back as the picture timeout: "MAXTOGET=30" gives 30000, no value gives 10000.
    const uint32_t seconds = state->options.timeoutSeconds ? state->options.timeoutSeconds : kDefaultTimeoutSeconds;
    *waitMs = seconds * 1000;

    uint32_t result = kOk;
    size_t headLength = 0;
    size_t lastBreak = 0;
    // The carry-over is checked first, so no service is needed when a part is already held.
    if (state->carryCount > 0 && findHeadEnd(state->carry, state->carryCount, &headLength, &lastBreak)) {
        // A part already taken from the connection waits for GetFrame: its picture may be
        // whole while the camera says nothing more.
        *pending = 1;
    } else if (!isNoSocket(state->stream)) {
        const Services services = loadServices();
        // With a stream but no wait service the answer is 120 and *pending stays 0.
        if (!services.netWaitReadable) {
            result = kNotSupported;
        } else {
            const CamdrvSocket sockets[1] = {state->stream};
            uint32_t count = 1;
            uint32_t mask = 0;
            result = services.netWaitReadable(sockets, &count, &mask, wait);
            // A count above zero after the wait means the stream connection has bytes or its end
            // to read.
            if (result == kOk && count > 0)
                *pending = 1;
        }
    }
    reportMessage(context, state);
    return result;
}

// camdrv_GetVectors copies this table into the host's, as far as the host's size allows.
const CamdrvDriverOps kOperations = {
    .size = sizeof(CamdrvDriverOps),
    .reserved0 = nullptr,
    .QueryFormat = QueryFormat,
    .Setup = Setup,
    .Startup = Startup,
    .GetFrame = GetFrame,
    .Shutdown = Shutdown,
    .Tell = Tell,
};

} // namespace

CamdrvHostServices &sharedServices()
{
    return g_services;
}

bool Services::networkComplete() const
{
    // frameTime, mdProcess, postToWindow and showMessage are optional and not checked here.
    return netConnect && netClose && netSend && netReceive && netWaitReadable && basicCredentials && digestResponse;
}

Services loadServices()
{
    CamdrvHostServices *t = &g_services;
    // The acquire load pairs with the publishing of the table, so slots read after it are at least
    // as new as its size.
    const uint32_t size = __atomic_load_n(&t->size, __ATOMIC_ACQUIRE);
    Services s{};
    s.statusFlags = CAMDRV_SLOT(t, StatusFlags);
    s.netConnect = CAMDRV_SLOT(t, NetConnect);
    s.netClose = CAMDRV_SLOT(t, NetClose);
    s.netSend = CAMDRV_SLOT(t, NetSend);
    s.netReceive = CAMDRV_SLOT(t, NetReceiveResponse);
    s.netWaitReadable = CAMDRV_SLOT(t, NetWaitReadable);
    s.basicCredentials = CAMDRV_SLOT(t, BasicCredentials);
    s.digestResponse = CAMDRV_SLOT(t, DigestResponse);
    s.frameTime = CAMDRV_SLOT(t, FrameTime);
    s.mdProcess = CAMDRV_SLOT(t, MdProcess);
    // The platform slots exist only when the host's table reached them.
    if (size >= CAMDRV_SLOT_OFF(24))
        s.postToWindow = CAMDRV_SLOT(t, PostToWindow);
    if (size >= CAMDRV_SLOT_OFF(25))
        s.showMessage = CAMDRV_SLOT(t, ShowMessage);
    return s;
}

void setMessage(CameraState &state, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf cuts the text to the buffer and returns the uncut length, so the length is taken
    // from strlen below.
    const int n = std::vsnprintf(state.messageText, sizeof state.messageText, format, args);
    va_end(args);
    // On a formatting error the text is emptied and marker and length are left as they were.
    if (n < 0) {
        state.messageText[0] = '\0';
        return;
    }
    const size_t length = std::strlen(state.messageText);
    state.messageMarker = CAMDRV_MESSAGE_MARKER;
    state.messageLength = static_cast<uint16_t>(length < CAMDRV_MESSAGE_MAX ? length : CAMDRV_MESSAGE_MAX);
}

namespace {
// A clock a test may put in place of the system's (jpgfeed_SetTickSource).
std::atomic<uint32_t (*)()> g_tickSource{nullptr};
} // namespace

// A test's source wins; otherwise monotonic milliseconds cut to 32 bits, so the value wraps after
// about 49.7 days and intervals must be taken by unsigned subtraction.
uint32_t tickMs()
{
    if (uint32_t(*source)() = g_tickSource.load(std::memory_order_acquire))
        return source();
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

void sleepMs(uint32_t ms)
{
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep writes the time still left into ts when interrupted, so the loop sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0) {}
}

int16_t utcOffsetMinutes()
{
    const time_t now = time(nullptr);
    tm local;
    if (!localtime_r(&now, &local))
        return 0;
    // tm_gmtoff is in seconds east of UTC: 3600 gives 60. A failed localtime_r or an offset beyond
    // 13 hours gives 0.
    const long minutes = local.tm_gmtoff / 60;
    return (minutes < -780 || minutes > 780) ? 0 : static_cast<int16_t>(minutes);
}

bool isStopping(const Services &services)
{
    // A missing status service or a failed query counts as no stop request.
    if (!services.statusFlags)
        return false;
    uint32_t flags = 0;
    if (services.statusFlags(0, &flags) != kOk)
        return false;
    return (flags & kStopMask) != 0;
}

bool isNoSocket(CamdrvSocket s)
{
    // Three values count as no connection: CAMDRV_NO_SOCKET, the 0 of a fresh zero-filled area,
    // and 0xCCCCCCCC.
    return s == CAMDRV_NO_SOCKET || s == 0 || s == static_cast<CamdrvSocket>(0xCCCCCCCCu);
}

void closeSocket(const Services &services, CamdrvSocket &sock)
{
    // sock is reset even when netClose is missing, so a later close is not attempted again.
    if (!isNoSocket(sock) && services.netClose)
        services.netClose(&sock, 0);
    sock = CAMDRV_NO_SOCKET;
}

} // namespace jpgfeed

// For tests: the driver's millisecond clock (the Digest cnonce, picture intervals, the
// keep-alive period) comes from source instead of the system; null gives it back. Lets a wire
// test pin the exact Authorization line a camera receives.
JPGFEED_EXPORT void jpgfeed_SetTickSource(uint32_t (*source)(void))
{
    // The release store pairs with the acquire load in tickMs.
    jpgfeed::g_tickSource.store(source, std::memory_order_release);
}

JPGFEED_EXPORT uint32_t camdrv_GetVectors(CamdrvDriverOps *ops)
{
    if (!ops)
        return jpgfeed::kBadArgument;
    // A host table smaller than the minimum gets 0 and nothing is copied into it.
    if (ops->size < CAMDRV_DRIVER_OPS_MIN_SIZE)
        return jpgfeed::kOk;
    camdrv_CopySlots(ops, ops->size, &jpgfeed::kOperations, sizeof jpgfeed::kOperations);
    return jpgfeed::kOk;
}

JPGFEED_EXPORT uint32_t camdrv_SetVectors(const CamdrvHostServices *services)
{
    if (!services)
        return jpgfeed::kBadArgument;
    CamdrvHostServices fresh;
    std::memset(&fresh, 0, sizeof fresh);
    // The host's slots are copied into a zeroed local table, and its size is recomputed from what
    // was copied: 0 when nothing was.
    const uint32_t bytes = camdrv_CopySlots(&fresh, sizeof fresh, services, services->size);
    fresh.size = bytes ? CAMDRV_FIRST_SLOT_OFFSET + bytes : 0;

    uint32_t result = jpgfeed::kBadArgument;
    // A host without HostQuery, with a failing query or with a version below 2 is refused with 87.
    if (fresh.HostQuery) {
        uint32_t version = 0;
        result = fresh.HostQuery(0, &version, nullptr, 0);
        if (result == jpgfeed::kOk && version < 2)
            result = jpgfeed::kBadArgument;
    }
    if (result != jpgfeed::kOk) {
        // On refusal an all-zero table is published, so every later operation finds no network
        // services and answers 120.
        std::memset(&fresh, 0, sizeof fresh);
        camdrv_PublishServices(&jpgfeed::sharedServices(), &fresh);
        return result;
    }
    camdrv_PublishServices(&jpgfeed::sharedServices(), &fresh);
    return jpgfeed::kOk;
}
