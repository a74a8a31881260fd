// rtspfeed: the RTSP camera driver for H.264 and H.265 cameras. The exports, the operation
// table, the guards every operation applies, and the operations; the RTSP work itself is in
// session.cpp, the template in template.cpp.
//
// Template items: "Camera IP addr" (needed), "Port" (554 when empty or missing), "User name"
// and "Password" (the camera's credentials; libavformat answers Basic and Digest challenges),
// "startup command" (the main stream's path, needed), "Sub-stream command" (the sub-stream's
// path; empty or missing: none), "Special" ("VIDEO=H265", "TRANSPORT=UDP", "MAXTOGET=n").
//
// Stream kind 5 with the picture format "H264" or "H265" (VIDEO=H265); the driver paces itself
// (the camera sends at its own rate): each GetFrame hands over the next access unit as it came,
// in Annex-B form, parameter sets in front of every key unit, waiting for it when none is in.
// Tell code 1 answers at once (pending while a stream is open); Tell code 2 tells the driver
// which stream the CamWin wants (see docs/driver_contract.md).
#include "rtspfeed.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#define RTSPFEED_EXPORT extern "C" __attribute__((visibility("default")))

namespace rtspfeed {

namespace {

CamdrvHostServices g_services; // published slot by slot; read with CAMDRV_SLOT

constexpr uint32_t kStopMask = CAMDRV_STATUS_CLOSING | CAMDRV_STATUS_EXITING | CAMDRV_STATUS_STOP;

CameraState *stateOf(CamdrvDriverContext *context)
{
    if (!context || !context->privateArea || context->privateSize < sizeof(CameraState))
        return nullptr;
    return reinterpret_cast<CameraState *>(context->privateArea);
}

void reportMessage(CamdrvDriverContext *context, const CameraState *state)
{
    if (!context)
        return;
    if (state && state->messageMarker == CAMDRV_MESSAGE_MARKER) {
        context->messageMarker = state->messageMarker;
        context->messageLength = state->messageLength;
    } else {
        context->messageMarker = 0;
        context->messageLength = 0;
    }
    context->messageOffset = static_cast<uint32_t>(offsetof(CameraState, messageText));
}

void clearMessage(CameraState *state)
{
    if (!state)
        return;
    state->messageMarker = 0;
    state->messageLength = 0;
    state->messageText[0] = '\0';
}

void releaseRun(CameraState &state)
{
    closeSession(state.session);
    state.session = nullptr;
}

uint32_t readCamera(CameraState &state, uint32_t itemCount, const CamdrvTemplateItem *items)
{
    std::memset(&state.values, 0, sizeof state.values);
    const char *failedKey = "";
    const uint32_t rc = readTemplate(items, itemCount, state.values, &failedKey);
    if (rc != kOk) {
        setMessage(state, "Camera template parse failed on %s, rc= %u (0x%X)", failedKey, rc, rc);
        return rc;
    }
    if (state.values.address[0] == '\0') {
        setMessage(state, "Camera template IP addr or port is not set, rc= %u (0x%X)", kNoAddress, kNoAddress);
        return kNoAddress;
    }
    readOptions(state.values.special, state.options);
    state.parsed = 1;
    return kOk;
}

// The common frame of Setup, Startup and GetFrame: message reset, flag and stop checks, the body.
template <class Body>
uint32_t runOperation(uint32_t flag, CamdrvDriverContext *context, Body body)
{
    CameraState *state = stateOf(context);
    clearMessage(state);
    if (!state || flag != 0) {
        reportMessage(context, state);
        return kBadArgument;
    }
    const Services services = loadServices();
    if (isStopping(services)) {
        reportMessage(context, state);
        return kOk;
    }
    const uint32_t result = body(*state, services);
    // The host calls no Shutdown after 401: nothing of the run may stay open.
    if (result == kUnauthorized)
        releaseRun(*state);
    reportMessage(context, state);
    return result;
}

// ---- the operation table ---------------------------------------------------------------------

uint32_t QueryFormat(uint32_t flag, uint32_t *value, CamdrvFormatDesc *desc)
{
    if (flag != 0 || !value || !desc)
        return kBadArgument;
    *value = 0;
    char special[255];
    readItem(desc->items, desc->itemCount, "Special", special, sizeof special);
    for (char *c = special; *c; ++c)
        if (*c >= 'a' && *c <= 'z')
            *c = static_cast<char>(*c - 'a' + 'A');
    Options options{};
    readOptions(special, options);
    desc->streamKind = CAMDRV_KIND_H264;
    desc->pictureFormat = options.pictureFormat;
    desc->pacing = CAMDRV_PACING_BY_DRIVER;
    desc->largestFrame = kLargestFrame;
    desc->privateSize = 0; // the default 64 KB holds the state
    return kOk;
}

uint32_t Setup(uint32_t flag, uint32_t itemCount, const CamdrvTemplateItem *items, uint32_t *value, uint32_t reserved,
               CamdrvDriverContext *context)
{
    (void)value;
    (void)reserved;
    return runOperation(flag, context, [&](CameraState &state, const Services &services) {
        // A second Setup in one run starts over.
        releaseRun(state);
        state.currentScheme = state.lowestScheme = 255;
        state.neededSize = state.tooLargeCode = 0;
        state.window = context->window;
        if (const uint32_t rc = readCamera(state, itemCount, items); rc != kOk)
            return rc;
        if (services.postToWindow)
            services.postToWindow(state.window, kSetupNotice, 1, 0);
        return kOk;
    });
}

uint32_t Startup(uint32_t flag, uint32_t itemCount, const CamdrvTemplateItem *items, uint32_t *value, uint32_t reserved,
                 CamdrvDriverContext *context)
{
    (void)reserved;
    return runOperation(flag, context, [&](CameraState &state, const Services &services) -> uint32_t {
        if (!state.parsed)
            if (const uint32_t rc = readCamera(state, itemCount, items); rc != kOk)
                return rc;
        if (value)
            *value = 10; // retry delay, seconds
        releaseRun(state);
        static std::once_flag network;
        std::call_once(network, [] { avformat_network_init(); });

        SessionConfig config{};
        if (!buildUrl(state.values, state.values.mainPath, config.mainUrl, sizeof config.mainUrl) ||
            (state.values.subPath[0] != '\0' &&
             !buildUrl(state.values, state.values.subPath, config.subUrl, sizeof config.subUrl))) {
            setMessage(state, "Camera template: the RTSP address does not fit, rc= %u (0x%X)", kBadArgument,
                       kBadArgument);
            return kBadArgument;
        }
        config.timeoutSeconds = state.options.timeoutSeconds;
        config.pictureFormat = state.options.pictureFormat;
        config.udp = state.options.udp != 0;
        state.sequence = 0;
        state.previousCapture = 0;
        const uint32_t rc = openSession(config, services, state, &state.session);
        // The RTSP client answers a challenge by itself and does not say with which scheme, so
        // the authorization kinds stay unknown (255) for a camera with credentials; one without
        // any that streams used none.
        if (rc == kOk && state.values.user[0] == '\0')
            state.currentScheme = state.lowestScheme = 0;
        return rc;
    });
}

uint32_t GetFrame(uint32_t flag, uint8_t *frame, uint32_t *capacity, uint32_t itemCount,
                  const CamdrvTemplateItem *items, uint32_t *pauseMs, uint32_t reserved, CamdrvDriverContext *context)
{
    (void)reserved;
    (void)itemCount;
    (void)items;
    if (!frame || !capacity || !pauseMs || *capacity < CAMDRV_FRAME_HEADER_SIZE) {
        CameraState *state = stateOf(context);
        clearMessage(state);
        reportMessage(context, state);
        return kBadArgument;
    }
    return runOperation(flag, context, [&](CameraState &state, const Services &services) -> uint32_t {
        if (!state.session) {
            setMessage(state, "RTSP stream is not open (GetFrame before Startup), rc= %u (0x%X)", kBadArgument,
                       kBadArgument);
            return kBadArgument;
        }
        if (context->statsReset) {
            context->statsReset = 0;
            state.previousCapture = 0;
        }
        *pauseMs = 0;
        FrameInfo info{};
        uint32_t needed = 0;
        const uint32_t result = takeFrame(state.session, services, state.wantedStream, frame + CAMDRV_FRAME_HEADER_SIZE,
                                          *capacity - CAMDRV_FRAME_HEADER_SIZE, &info, &needed, state);
        if (result == kTooLarge) {
            state.neededSize = needed;
            state.tooLargeCode = kTooLarge;
        }
        if (result != kOk)
            return result;

        CamdrvFrameHeader header{};
        header.payloadLength = info.length;
        header.sequence = ++state.sequence;
        header.sequenceCopy = header.sequence;
        header.notDecodeStart = info.key ? 0 : 1;
        header.predicted = info.key ? 0 : 1;
        header.moreWaiting = info.moreWaiting;
        header.kind = CAMDRV_KIND_H264;
        header.captureTime = info.captureTime;
        if (state.previousCapture != 0 && info.captureTime > state.previousCapture)
            header.intervalMs = static_cast<uint32_t>((info.captureTime - state.previousCapture) / 10000);
        state.previousCapture = info.captureTime;
        header.utcOffsetMinutes = utcOffsetMinutes();
        std::memcpy(frame, &header, sizeof header);
        frame[kFrameStreamByte] = info.stream;
        *capacity = info.length;
        return kOk;
    });
}

uint32_t Shutdown(uint32_t exiting, uint32_t itemCount, const CamdrvTemplateItem *items, uint32_t reserved,
                  CamdrvDriverContext *context)
{
    (void)itemCount;
    (void)items;
    (void)reserved;
    CameraState *state = stateOf(context);
    clearMessage(state);
    if (!state || exiting > 1) {
        reportMessage(context, state);
        return kBadArgument;
    }
    releaseRun(*state);
    reportMessage(context, state);
    return kOk;
}

uint32_t Tell(uint32_t flag, uint32_t *pending, uint32_t *value, uint32_t *waitMs, uint32_t reserved1,
              uint32_t reserved2, CamdrvDriverContext *context)
{
    (void)reserved1;
    (void)reserved2;
    CameraState *state = stateOf(context);
    clearMessage(state);
    if (!state || !pending || !value || !waitMs || (flag != CAMDRV_TELL_PENDING && flag != CAMDRV_TELL_WANTED_STREAM)) {
        reportMessage(context, state);
        return kBadArgument;
    }
    if (flag == CAMDRV_TELL_WANTED_STREAM) {
        // *value: the stream the CamWin wants. *pending: 1 when this camera has that stream.
        if (*value != kMainStream && *value != kSubStream) {
            reportMessage(context, state);
            return kBadArgument;
        }
        const bool have = *value == kMainStream || state->values.subPath[0] != '\0';
        if (have)
            state->wantedStream = *value;
        *pending = have ? 1 : 0;
        reportMessage(context, state);
        return kOk;
    }
    // The camera pushes its stream: while one is open, the next unit is as good as pending, and
    // GetFrame waits for it itself (bounded by the receive time-out, leaving within 100 ms of a
    // stop). Tell so returns at once, and the camera thread wakes once a picture instead of
    // polling an empty stream.
    *pending = state->session ? 1 : 0;
    *value = 0;
    const uint32_t seconds = state->options.timeoutSeconds ? state->options.timeoutSeconds : kDefaultTimeoutSeconds;
    *waitMs = seconds * 1000;
    reportMessage(context, state);
    return kOk;
}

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

Services loadServices()
{
    CamdrvHostServices *t = &g_services;
    const uint32_t size = __atomic_load_n(&t->size, __ATOMIC_ACQUIRE);
    Services s{};
    s.statusFlags = CAMDRV_SLOT(t, StatusFlags);
    s.frameTime = CAMDRV_SLOT(t, FrameTime);
    if (size >= CAMDRV_SLOT_OFF(24))
        s.postToWindow = CAMDRV_SLOT(t, PostToWindow);
    return s;
}

bool isStopping(const Services &services)
{
    if (!services.statusFlags)
        return false;
    uint32_t flags = 0;
    if (services.statusFlags(0, &flags) != kOk)
        return false;
    return (flags & kStopMask) != 0;
}

void setMessage(CameraState &state, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(state.messageText, sizeof state.messageText, format, args);
    va_end(args);
    if (n < 0) {
        state.messageText[0] = '\0';
        return;
    }
    const size_t length = std::strlen(state.messageText);
    state.messageMarker = CAMDRV_MESSAGE_MARKER;
    state.messageLength = static_cast<uint16_t>(length < CAMDRV_MESSAGE_MAX ? length : CAMDRV_MESSAGE_MAX);
}

void sleepMs(uint32_t ms)
{
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0) {}
}

int16_t utcOffsetMinutes()
{
    const time_t now = time(nullptr);
    tm local;
    if (!localtime_r(&now, &local))
        return 0;
    const long minutes = local.tm_gmtoff / 60;
    return (minutes < -780 || minutes > 780) ? 0 : static_cast<int16_t>(minutes);
}

} // namespace rtspfeed

RTSPFEED_EXPORT uint32_t camdrv_GetVectors(CamdrvDriverOps *ops)
{
    if (!ops)
        return rtspfeed::kBadArgument;
    if (ops->size < CAMDRV_DRIVER_OPS_MIN_SIZE)
        return rtspfeed::kOk;
    camdrv_CopySlots(ops, ops->size, &rtspfeed::kOperations, sizeof rtspfeed::kOperations);
    return rtspfeed::kOk;
}

RTSPFEED_EXPORT uint32_t camdrv_SetVectors(const CamdrvHostServices *services)
{
    if (!services)
        return rtspfeed::kBadArgument;
    CamdrvHostServices fresh;
    std::memset(&fresh, 0, sizeof fresh);
    const uint32_t bytes = camdrv_CopySlots(&fresh, sizeof fresh, services, services->size);
    fresh.size = bytes ? CAMDRV_FIRST_SLOT_OFFSET + bytes : 0;

    uint32_t result = rtspfeed::kBadArgument;
    if (fresh.HostQuery) {
        uint32_t version = 0;
        result = fresh.HostQuery(0, &version, nullptr, 0);
        if (result == rtspfeed::kOk && version < 2)
            result = rtspfeed::kBadArgument;
    }
    if (result != rtspfeed::kOk)
        std::memset(&fresh, 0, sizeof fresh);
    camdrv_PublishServices(&rtspfeed::g_services, &fresh);
    return result;
}
