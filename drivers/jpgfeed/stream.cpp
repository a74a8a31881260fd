// The picture stream: the Startup answer (content type, boundary, the bytes carried over) and
// GetFrame, which assembles each picture in place in the host's frame buffer. Only bytes read
// past a picture's end are copied, into the camera's 1536-byte carry-over.
#include "jpgfeed.h"

#include <cstdio>
#include <cstring>

namespace jpgfeed {

namespace {

constexpr uint32_t kHeadRead = 256;
constexpr uint32_t kHeadReadSingle = 512;
constexpr uint32_t kHeadReadForm301 = 768;
constexpr uint32_t kHeadTopUp = 128;
constexpr uint32_t kEmptyPartRefill = 384;
constexpr uint32_t kMaxEmptyParts = 17;
constexpr uint32_t kBoundaryStep = 1408;
constexpr uint32_t kNoBoundaryLimit = 655360;
constexpr uint32_t kGuessMargin = 16384;
constexpr size_t kNotFound = static_cast<size_t>(-1);

uint32_t tooLarge(CameraState &s, uint64_t needed)
{
    s.neededSize = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
    s.tooLargeCode = kTooLarge;
    return kTooLarge;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

uint8_t hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<uint8_t>(c - 'a' + 10);
    return static_cast<uint8_t>(c - 'A' + 10);
}

void putU32(uint8_t *at, uint32_t v)
{
    std::memcpy(at, &v, sizeof v);
}

// The picture area of one GetFrame: data[0, size) received so far within room bytes, one
// byte of which the socket layer's terminating zero always needs.
struct Area {
    char *data;
    size_t room;
    size_t size;
};

// Receives up to want more bytes at the end of the area. For heads (body false) a closed or
// timed-out connection still counts when it brought bytes; for bodies it is the result.
uint32_t receiveMore(Operation &op, Area &area, uint32_t want, bool body)
{
    CameraState &s = *op.state;
    uint32_t length = want;
    uint32_t status = 200;
    const uint32_t result = op.services.netReceive(s.stream, area.data + area.size, &length, kReceiveFlags, &status,
                                                   s.options.timeoutSeconds * 1000);
    if (length > want)
        length = want;
    area.size += length;
    const bool ok = result == kOk || (!body && length > 0 && (result == kPeerClosed || result == kTimedOutWithData));
    if (!ok)
        return result == kOk ? kNoPartHeadEnd : result;
    if (status != 200)
        return status;
    return kOk;
}

// Bytes that fit a receive at the end of the area (its terminating zero kept in).
uint32_t roomLeft(const Area &area, uint32_t want)
{
    const size_t left = area.room > area.size + 1 ? area.room - area.size - 1 : 0;
    return left < want ? static_cast<uint32_t>(left) : want;
}

// The first position in data[from, size) where the boundary text starts.
size_t findBoundary(const char *data, size_t from, size_t size, const char *boundary, size_t length)
{
    if (length == 0 || size < length)
        return kNotFound;
    for (size_t i = from; i + length <= size; ++i) {
        if (data[i] == boundary[0] && std::memcmp(data + i, boundary, length) == 0)
            return i;
    }
    return kNotFound;
}

// "Userdata1:" up to "Userdata3:" (or the head's last line) as the part's user data.
void takeUserData(CameraState &s, const char *head, size_t headLength, size_t lastBreak)
{
    s.userDataLength = 0;
    s.userData[0] = '\0';
    const size_t at = findField(net::kHeaderLineStart, "Userdata1:", head, headLength);
    if (at == net::kHeaderNotFound)
        return;
    size_t end = lastBreak > at ? lastBreak : headLength;
    const size_t third = findField(net::kHeaderAnywhere, "Userdata3:", head + at + 1, end - at - 1);
    if (third != net::kHeaderNotFound)
        end = at + 1 + third;
    size_t length = end - at;
    if (length > kUserDataMax)
        length = kUserDataMax;
    std::memcpy(s.userData, head + at, length);
    s.userData[length] = '\0';
    s.userDataLength = static_cast<uint32_t>(length);
    s.userDataSeen = 1;
}

// "Userdata0:" hexadecimal pairs as the configuration bytes an MPEG-4 picture needs in front.
void takeConfiguration(CameraState &s, const char *head, size_t headLength)
{
    s.configCount = 0;
    const size_t at = findField(net::kHeaderLineStart, "Userdata0:", head, headLength);
    if (at == net::kHeaderNotFound)
        return;
    size_t i = at + 10;
    while (i < headLength && (head[i] == ' ' || head[i] == '\t'))
        ++i;
    while (s.configCount < kConfigMax && i + 1 < headLength && isHex(head[i]) && isHex(head[i + 1])) {
        s.config[s.configCount++] = static_cast<uint8_t>(hexValue(head[i]) << 4 | hexValue(head[i + 1]));
        i += 2;
    }
}

// The boundary value after name=: quoted (a space belongs to it, a control character ends
// it) or plain (ends at a blank, a control character or a double quote); at most 69 bytes.
bool takeBoundary(CameraState &s, const char *value, const char *end)
{
    size_t length = 0;
    if (value < end && *value == '"') {
        ++value;
        while (value + length < end && length < kBoundaryMax && value[length] != '"' &&
               static_cast<unsigned char>(value[length]) >= 0x20)
            ++length;
    } else {
        while (value + length < end && length < kBoundaryMax && static_cast<unsigned char>(value[length]) >= '!' &&
               value[length] != '"')
            ++length;
    }
    if (length == 0)
        return false;
    std::memcpy(s.boundary, value, length);
    s.boundary[length] = '\0';
    s.boundaryLength = static_cast<uint32_t>(length);
    return true;
}

// Part head and options of the part at the front of the area; 0 with headLength, the
// part length and whether it was given.
struct PartHead {
    size_t length;
    size_t lastBreak;
    bool lengthKnown;
    uint64_t partLength;
};

uint32_t readPartHead(Operation &op, Area &area, PartHead &part)
{
    CameraState &s = *op.state;
    const bool form301 = s.options.streamForm == kFormUserData;
    uint32_t emptyParts = 0;
    for (;;) {
        if (!findHeadEnd(area.data, area.size, &part.length, &part.lastBreak)) {
            const uint32_t want = roomLeft(area, kHeadTopUp);
            if (want == 0)
                return tooLarge(s, area.size + kHeadTopUp + 1);
            const uint32_t result = receiveMore(op, area, want, false);
            if (result != kOk)
                return result;
            if (!findHeadEnd(area.data, area.size, &part.length, &part.lastBreak))
                return kNoPartHeadEnd;
        }
        const size_t at = findField(net::kHeaderLineStart, "Content-Length:", area.data, part.length);
        part.lengthKnown = at != net::kHeaderNotFound;
        part.partLength = part.lengthKnown ? readDecimal(area.data + at + 15, area.data + part.length) : 0;

        s.configCount = 0;
        if (!form301) {
            s.userDataLength = 0;
            return kOk;
        }
        if (part.lengthKnown && part.partLength == 0) {
            // Form 301 sends empty parts between pictures: skip them, within reason.
            if (++emptyParts > kMaxEmptyParts)
                return kTooManyEmptyParts;
            std::memmove(area.data, area.data + part.length, area.size - part.length);
            area.size -= part.length;
            if (area.size < kEmptyPartRefill) {
                if (area.room < kEmptyPartRefill + 1)
                    return tooLarge(s, kEmptyPartRefill + 1);
                const uint32_t result =
                    receiveMore(op, area, static_cast<uint32_t>(kEmptyPartRefill - area.size), false);
                if (result != kOk)
                    return result;
            }
            continue;
        }
        takeUserData(s, area.data, part.length, part.lastBreak);
        if (s.options.frameKind == CAMDRV_KIND_MPEG4) {
            takeConfiguration(s, area.data, part.length);
            if (s.startupPending) {
                if (s.configCount == 0)
                    return kNoConfiguration;
                s.startupPending = 0;
            }
        }
        return kOk;
    }
}

// Keeps data[from, size) for the next GetFrame.
uint32_t carryOver(CameraState &s, const char *from, size_t count)
{
    if (count > kCarryCapacity)
        return kNoPartHeadEnd;   // framing this broken cannot be followed
    std::memcpy(s.carry, from, count);
    s.carry[count] = '\0';
    s.carryCount = static_cast<uint32_t>(count);
    return kOk;
}

// A part of known length: configuration bytes, then the body, read to its end.
uint32_t knownLengthPicture(Operation &op, Area &area, const PartHead &part, size_t *pictureLength)
{
    CameraState &s = *op.state;
    const size_t config = s.configCount;
    const size_t bodyHave = area.size - part.length;
    uint64_t n = part.partLength;
    if (n == 0) {
        // A part that says 0 is what came with its head.
        n = bodyHave;
        if (n == 0)
            return kEmptyPicture;
    }
    // The last body byte needs the socket layer's terminating zero behind it.
    if (n + config >= area.room)
        return tooLarge(s, n + config);
    const size_t take = bodyHave < n ? bodyHave : static_cast<size_t>(n);
    uint32_t result = carryOver(s, area.data + part.length + take, bodyHave - take);
    if (result != kOk)
        return result;
    std::memmove(area.data + config, area.data + part.length, take);
    std::memcpy(area.data, s.config, config);
    area.size = config + take;
    while (area.size < config + n) {
        const size_t before = area.size;
        result = receiveMore(op, area, static_cast<uint32_t>(config + n - area.size), true);
        if (result != kOk)
            return result;
        if (area.size == before)
            return kTimedOutWithData;
    }
    *pictureLength = config + n;
    return kOk;
}

// A part without length: the picture runs to the next boundary text.
uint32_t boundedPicture(Operation &op, Area &area, const PartHead &part, size_t *pictureLength)
{
    CameraState &s = *op.state;
    const size_t config = s.configCount;
    const size_t bodyHave = area.size - part.length;
    const size_t limit = area.room / 10 * 9 + area.room % 10 * 9 / 10;
    const size_t boundaryLength = s.boundaryLength;
    std::memmove(area.data + config, area.data + part.length, bodyHave);
    std::memcpy(area.data, s.config, config);
    area.size = config + bodyHave;

    size_t from = config;
    for (;;) {
        const size_t at = findBoundary(area.data, from, area.size, s.boundary, boundaryLength);
        if (at != kNotFound) {
            size_t end = at;
            if (end > config && area.data[end - 1] == '\n')
                --end;
            if (end > config && area.data[end - 1] == '\r')
                --end;
            const uint32_t result = carryOver(s, area.data + end, area.size - end);
            if (result != kOk)
                return result;
            if (end == config)
                return kEmptyPicture;
            *pictureLength = end;
            return kOk;
        }
        const size_t scanned = area.size - config;
        if (scanned >= limit) {
            if (scanned >= kNoBoundaryLimit)
                return kNoBoundary;
            return tooLarge(s, scanned + kGuessMargin);
        }
        const uint32_t want = roomLeft(area, kBoundaryStep);
        if (want == 0)
            return tooLarge(s, scanned + kGuessMargin);
        // A boundary split between two reads is found from a little before the new bytes.
        from = area.size > config + boundaryLength + 2 ? area.size - (boundaryLength + 2) : config;
        const size_t before = area.size;
        const uint32_t result = receiveMore(op, area, want, true);
        if (result != kOk)
            return result;
        if (area.size == before)
            return kTimedOutWithData;
    }
}

} // namespace

uint32_t startupStream(Operation &op)
{
    CameraState &s = *op.state;
    CamdrvSocket sock = CAMDRV_NO_SOCKET;
    const RequestTarget target{s.values.startupCommand, true, false, &sock, s.response, kResponseCapacity};
    uint32_t received = 0;
    s.requestOutstanding = 0;
    uint32_t result = sendRequest(op, target, &received);
    if (result != kOk) {
        closeSocket(op.services, sock);
        return result;
    }
    s.carryCount = 0;
    s.boundaryLength = 0;
    s.boundary[0] = '\0';

    const char *r = s.response;
    size_t head = 0;
    size_t lastBreak = 0;
    const bool haveHead = findHeadEnd(r, received, &head, &lastBreak);
    const size_t headLength = haveHead ? head : received;
    const size_t type = findField(net::kHeaderLineStart, "Content-Type:", r, headLength);
    if (type != net::kHeaderNotFound) {
        if (s.options.streamForm == kFormSinglePicture) {
            // The answer is the first picture: the first GetFrame delivers it.
            carryOver(s, r, received);
        } else {
            static const char *const kNames[] = {"boundary=", "boundry=", "boundary ="};
            bool found = false;
            for (const char *name : kNames) {
                const size_t at = findField(net::kHeaderInsideLine, name, r + type, headLength - type);
                if (at != net::kHeaderNotFound) {
                    found = takeBoundary(s, r + type + at + std::strlen(name), r + headLength);
                    break;
                }
            }
            if (!found || !haveHead) {
                closeSocket(op.services, sock);
                return kBadArgument;
            }
            // From the head's last line break on, so the first part head starts a line.
            const char *kept = r + lastBreak;
            const size_t keptLength = received - lastBreak;
            const size_t length = findField(net::kHeaderLineStart, "Content-Length:", r, head);
            const uint64_t first = length != net::kHeaderNotFound ? readDecimal(r + length + 15, r + head) : 0;
            if (s.options.streamForm == kFormUserData && keptLength >= 3 && kept[2] != '-' && first > 0) {
                // The first picture follows the head without a boundary line: give it a part
                // head of its own so that it reads like every later part.
                const int n = std::snprintf(s.carry, sizeof s.carry,
                                            "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %u\r\n", s.boundary,
                                            first > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(first));
                if (n < 0 || static_cast<size_t>(n) + keptLength > kCarryCapacity) {
                    closeSocket(op.services, sock);
                    return kBadArgument;
                }
                std::memcpy(s.carry + n, kept, keptLength);
                s.carryCount = static_cast<uint32_t>(n + keptLength);
                s.carry[s.carryCount] = '\0';
            } else {
                carryOver(s, kept, keptLength);
            }
        }
    }
    s.stream = sock;
    s.sequence = 0;
    if (s.options.streamForm == kFormUserData)
        s.startupPending = 1;
    return kOk;
}

uint32_t keepAlive(Operation &op)
{
    CameraState &s = *op.state;
    s.lastKeepAliveTick = tickMs();
    s.haveKeepAlive = 1;
    char path[96];
    std::snprintf(path, sizeof path, "/cgi-bin/keep_alive?mode=jpeg&protocol=http&UID=%u", s.options.identifier);
    Operation keep = op;
    keep.code = kOpKeepAlive;
    uint32_t received = 0;
    return sendOnce(keep, path, &received);
}

namespace {

uint32_t getFramePicture(Operation &op, uint8_t *frame, uint32_t *capacity, uint32_t *pauseMs)
{
    CameraState &s = *op.state;
    CamdrvDriverContext *context = op.context;
    if (context->statsReset) {
        context->statsReset = 0;
        s.haveFirstPicture = 0;
        s.havePreviousPicture = 0;
    }
    std::memset(frame, 0, CAMDRV_FRAME_HEADER_SIZE);
    frame[11] = static_cast<uint8_t>(s.options.frameKind);
    *pauseMs = 30;
    s.neededSize = 0;
    s.tooLargeCode = 0;

    if (s.options.keepAlive &&
        (!s.haveKeepAlive || tickMs() - s.lastKeepAliveTick > s.options.keepAlivePeriodSeconds * 1000 / 2)) {
        const uint32_t result = keepAlive(op);
        if (result != kOk)
            return result;
    }

    Area area{reinterpret_cast<char *>(frame + CAMDRV_FRAME_HEADER_SIZE), *capacity - CAMDRV_FRAME_HEADER_SIZE, 0};
    if (s.carryCount > 0) {
        if (s.carryCount + 1 > area.room)
            return tooLarge(s, s.carryCount + kHeadTopUp + 1);
        std::memcpy(area.data, s.carry, s.carryCount);
        area.size = s.carryCount;
        s.carryCount = 0;
    }
    if (s.options.streamForm == kFormSinglePicture) {
        // One request per picture on the kept-alive connection. The request for this picture
        // went out at the end of the previous GetFrame, so that Tell sees its answer coming;
        // its answer is read here from its first byte, and a 401 or 503 belongs to it. The
        // Startup picture is already here and needs no request.
        if (area.size == 0) {
            if (roomLeft(area, kHeadReadSingle) < kHeadReadSingle)
                return tooLarge(s, kHeadReadSingle + 1);
            const RequestTarget target{s.values.getframeCommand, true, true, &s.stream, area.data, kHeadReadSingle,
                                       s.requestOutstanding ? Exchange::AnswerPending : Exchange::SendAndReceive};
            s.requestOutstanding = 0;
            uint32_t received = 0;
            const uint32_t result = sendRequest(op, target, &received);
            if (result != kOk)
                return result;
            area.size = received;
        }
    } else {
        // Read the next bytes, or top up a carry-over that holds no complete part head.
        size_t headLength = 0;
        size_t lastBreak = 0;
        const uint32_t want = s.options.streamForm == kFormUserData ? kHeadReadForm301 : kHeadRead;
        if (area.size < want && !findHeadEnd(area.data, area.size, &headLength, &lastBreak)) {
            if (roomLeft(area, want) < want - area.size)
                return tooLarge(s, want + 1);
            const uint32_t result = receiveMore(op, area, static_cast<uint32_t>(want - area.size), false);
            if (result != kOk)
                return result;
        }
    }

    PartHead part{};
    uint32_t result = readPartHead(op, area, part);
    if (result != kOk)
        return result;
    uint64_t captureTime = 0;
    if (op.services.frameTime)
        op.services.frameTime(&captureTime);
    const uint32_t nowMs = tickMs();

    size_t pictureLength = 0;
    result = part.lengthKnown ? knownLengthPicture(op, area, part, &pictureLength)
                              : boundedPicture(op, area, part, &pictureLength);
    if (result != kOk)
        return result;

    uint32_t interval = 0;
    if (s.havePreviousPicture) {
        const int32_t delta = static_cast<int32_t>(nowMs - s.previousPictureMs);
        interval = static_cast<uint32_t>(delta < 0 ? -static_cast<int64_t>(delta) : delta);
    }
    s.previousPictureMs = nowMs;
    s.havePreviousPicture = 1;
    if (!s.haveFirstPicture) {
        s.firstPictureMs = nowMs;
        s.haveFirstPicture = 1;
    }

    ++s.sequence;
    putU32(frame + 0, static_cast<uint32_t>(pictureLength));
    putU32(frame + 4, s.sequence);
    frame[8] = 0;
    frame[9] = 0;
    frame[11] = static_cast<uint8_t>(s.options.frameKind);
    putU32(frame + 12, s.sequence);
    std::memcpy(frame + 16, &captureTime, sizeof captureTime);
    putU32(frame + 24, interval);
    std::memcpy(frame + 70, &s.options.viewWidth, sizeof s.options.viewWidth);
    std::memcpy(frame + 72, &s.options.viewHeight, sizeof s.options.viewHeight);
    const int16_t offset = utcOffsetMinutes();
    std::memcpy(frame + 116, &offset, sizeof offset);

    pictureToMotionDetect(op, frame);

    *pauseMs = frameIntervalMs(s.values.fps);
    *capacity = static_cast<uint32_t>(pictureLength);
    ++s.sequence;
    return kOk;
}

} // namespace

uint32_t getFrame(Operation &op, uint8_t *frame, uint32_t *capacity, uint32_t *pauseMs)
{
    CameraState &s = *op.state;
    const uint32_t result = getFramePicture(op, frame, capacity, pauseMs);
    // Single-picture mode: ask for the next picture now. Also after a failure, so that the
    // host's Tell sees an answer coming and calls again; not when the camera refused us or
    // is being stopped.
    if (s.options.streamForm == kFormSinglePicture && !s.requestOutstanding && !isNoSocket(s.stream) &&
        result != kUnauthorized && result != kStopped) {
        const RequestTarget target{s.values.getframeCommand, true, true, &s.stream, s.response, 0,
                                   Exchange::SendOnly};
        uint32_t received = 0;
        if (sendRequest(op, target, &received) == kOk)
            s.requestOutstanding = 1;
    }
    return result;
}

} // namespace jpgfeed
