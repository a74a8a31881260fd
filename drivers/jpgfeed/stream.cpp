// The picture stream: the Startup answer (content type, boundary, the bytes carried over) and
// GetFrame, which assembles each picture in place in the host's frame buffer. Only bytes read
// past a picture's end are copied, into the camera's 1536-byte carry-over.
//
// Web servers send a body of unknown length in the chunked transfer coding (RFC 9112 7.1):
// when the answer's head says so, each run of bytes received is stripped of its chunk framing
// in place, where it landed, before anything else looks at it; the decoder's state between
// two receives is in CameraState::chunk. Everything past that sees the stream as it was meant.
//
// One GetFrame spends at most the receive time-out ("MAXTOGET=") on its picture, however
// slowly the bytes come: a picture not complete by then ends with 1101, or 10060 when nothing
// came at all.
#include "jpgfeed.h"

#include "platform/ascii.h"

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

// Chunked transfer coding.
constexpr uint32_t kChunkSizeMax = 0x7FFFFFFF; // sizes up to 2^31 - 1
constexpr uint16_t kChunkLineMax = 4096;       // a size line with its extensions
constexpr uint16_t kChunkTrailerMax = 8192;    // the trailer section
// After a chunk of at least this size the next read goes just past the framing, so that the
// following chunk's bytes land where they belong instead of being moved down over it.
constexpr uint32_t kLargeChunk = 1024;
constexpr uint32_t kFramingRead = 32;

uint32_t tooLarge(CameraState &s, uint64_t needed)
{
    s.neededSize = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
    s.tooLargeCode = kTooLarge;
    return kTooLarge;
}

bool isHex(char c)
{
    return platform::asciiHexValue(c) >= 0;
}

// The value of a character isHex accepted.
uint8_t hexValue(char c)
{
    return static_cast<uint8_t>(platform::asciiHexValue(c));
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(const char *text, size_t length, const char *lowerWord)
{
    const size_t n = std::strlen(lowerWord);
    if (length != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (lowerAscii(text[i]) != lowerWord[i])
            return false;
    }
    return true;
}

// The header search ends at a zero byte, so a zero in a header value would hide the lines
// after it. Heads are text: a zero there is taken as a blank. Only head bytes are passed here.
void blankZeros(char *head, size_t length)
{
    for (char *at = static_cast<char *>(std::memchr(head, '\0', length)); at;
         at = static_cast<char *>(std::memchr(at, '\0', length - static_cast<size_t>(at - head))))
        *at = ' ';
}

// A length value: digits with optional blanks around them, up to the line's end. Values too
// large for anything saturate (they are then too large for the frame buffer). False for
// anything else ("-1", "12abc", "", "0x10"): such a length is no length.
bool readLength(const char *text, const char *end, uint64_t *value)
{
    while (text < end && isBlank(*text))
        ++text;
    uint64_t n = 0;
    size_t digits = 0;
    for (; text < end && *text >= '0' && *text <= '9'; ++text, ++digits) {
        if (n < UINT64_MAX / 20)
            n = n * 10 + static_cast<uint64_t>(*text - '0');
    }
    while (text < end && isBlank(*text))
        ++text;
    *value = n;
    return digits > 0 && (text == end || *text == '\r' || *text == '\n');
}

// Whether a response head names "chunked" as the last of its transfer codings (the last
// "Transfer-Encoding:" line counts; name and value in any case).
bool isChunkedHead(const char *head, size_t length)
{
    static constexpr char kName[] = "transfer-encoding:";
    constexpr size_t kNameLength = sizeof kName - 1;
    bool chunked = false;
    for (size_t line = 0; line < length;) {
        const char *eol = static_cast<const char *>(std::memchr(head + line, '\n', length - line));
        const size_t lineEnd = eol ? static_cast<size_t>(eol - head) : length;
        if (lineEnd - line > kNameLength && equalsNoCase(head + line, kNameLength, kName)) {
            size_t from = line + kNameLength;
            size_t to = lineEnd;
            for (size_t i = from; i < to; ++i) {
                if (head[i] == ',')
                    from = i + 1;
            }
            while (from < to && isBlank(head[from]))
                ++from;
            while (to > from && (isBlank(head[to - 1]) || head[to - 1] == '\r'))
                --to;
            chunked = equalsNoCase(head + from, to - from, "chunked");
        }
        line = lineEnd + 1;
    }
    return chunked;
}

// ---- the chunked transfer coding ----------------------------------------------------------

void endSizeLine(ChunkDecoder &d)
{
    if (d.size == 0) {
        d.state = kChunkTrailerLine; // the last chunk: its trailer section follows
        d.lineBytes = 0;
    } else {
        d.left = d.size;
        d.state = kChunkData;
    }
}

} // namespace

bool unchunk(ChunkDecoder &d, char *data, size_t n, size_t *payload, size_t *used)
{
    size_t out = 0;
    size_t i = 0;
    while (i < n && d.state != kChunkDone) {
        if (d.state == kChunkData) {
            const size_t take = d.left < n - i ? d.left : n - i;
            if (out != i)
                std::memmove(data + out, data + i, take);
            out += take;
            i += take;
            d.left -= static_cast<uint32_t>(take);
            if (d.left == 0)
                d.state = kChunkDataEnd;
            continue;
        }
        const char c = data[i++];
        switch (d.state) {
        case kChunkSizeFirst:
            if (!isHex(c))
                return false;
            d.size = hexValue(c);
            d.lineBytes = 1;
            d.state = kChunkSizeDigits;
            break;
        case kChunkSizeDigits:
        case kChunkSizeBlanks:
        case kChunkExtension:
            if (++d.lineBytes > kChunkLineMax)
                return false;
            if (c == '\n') {
                endSizeLine(d);
            } else if (d.state == kChunkExtension) {
                // skipped, quoted strings and all
            } else if (c == '\r') {
                d.state = kChunkSizeLf;
            } else if (c == ';') {
                d.state = kChunkExtension;
            } else if (isBlank(c)) {
                d.state = kChunkSizeBlanks;
            } else if (d.state == kChunkSizeDigits && isHex(c)) {
                if (d.size > kChunkSizeMax >> 4)
                    return false;
                d.size = d.size << 4 | hexValue(c);
            } else {
                return false;
            }
            break;
        case kChunkSizeLf:
            if (c != '\n')
                return false;
            endSizeLine(d);
            break;
        case kChunkDataEnd:
            if (c == '\r')
                d.state = kChunkDataLf;
            else if (c == '\n')
                d.state = kChunkSizeFirst;
            else
                return false;
            break;
        case kChunkDataLf:
            if (c != '\n')
                return false;
            d.state = kChunkSizeFirst;
            break;
        case kChunkTrailerLine:
        case kChunkTrailerText:
            if (++d.lineBytes > kChunkTrailerMax)
                return false;
            if (c == '\n')
                d.state = d.state == kChunkTrailerLine ? kChunkDone : kChunkTrailerLine;
            else if (c == '\r' && d.state == kChunkTrailerLine)
                d.state = kChunkTrailerLf;
            else
                d.state = kChunkTrailerText;
            break;
        case kChunkTrailerLf:
            if (c != '\n')
                return false;
            d.state = kChunkDone;
            break;
        default:
            return false;
        }
    }
    *payload = out;
    *used = i;
    return true;
}

namespace {

// The fewest bytes a chunked body still holds from a state between chunks (bare LF counted).
uint32_t framingLeast(const ChunkDecoder &d)
{
    switch (d.state) {
    case kChunkSizeFirst:
        return 3; // "0\n\n"
    case kChunkDataEnd:
    case kChunkDataLf:
        return 4; // "\n0\n\n"
    case kChunkTrailerLine:
    case kChunkTrailerLf:
        return 1;
    default:
        return 2;
    }
}

// Raw bytes to ask for when ask more bytes of a chunked body are wanted. Inside a chunk, no
// more than it holds: they arrive where they belong. Where a body ends in silence (a single
// picture's answer, the trailer section) no further than the framing surely goes, so no read
// waits for bytes that never come.
uint32_t rawAsk(const CameraState &s, uint32_t ask)
{
    const ChunkDecoder &d = s.chunk;
    uint32_t most = ask;
    if (d.state == kChunkData)
        most = d.left;
    else if (s.options.streamForm == kFormSinglePicture || d.state >= kChunkTrailerLine)
        most = framingLeast(d);
    else if (d.size >= kLargeChunk)
        most = kFramingRead;
    return ask < most ? ask : most;
}

// The picture area of one GetFrame: data[0, size) received so far within room bytes, one
// byte of which the socket layer's terminating zero always needs; and the picture's time.
struct Area {
    char *data;
    size_t room;
    size_t size;
    uint32_t startMs; // when GetFrame began on the picture
    uint32_t limitMs; // the receive time-out: all the picture may take
    bool sawBytes;    // something of the picture has come (or was carried over)
};

// Whether data[0, n) holds anything but line breaks: those left between two parts are
// nothing of the next picture yet.
bool holdsPictureBytes(const char *data, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        if (data[i] != '\r' && data[i] != '\n')
            return true;
    }
    return false;
}

// What is left of the picture's time; false when it is used up.
bool timeLeft(const Area &area, uint32_t *ms)
{
    const uint32_t spent = tickMs() - area.startMs;
    if (spent >= area.limitMs)
        return false;
    *ms = area.limitMs - spent;
    return true;
}

// Keeps data[from, size) for the next GetFrame.
uint32_t carryOver(CameraState &s, const char *from, size_t count)
{
    if (count > kCarryCapacity)
        return kNoPartHeadEnd; // framing this broken cannot be followed
    std::memcpy(s.carry, from, count);
    s.carry[count] = '\0';
    s.carryCount = static_cast<uint32_t>(count);
    return kOk;
}

// Takes the n bytes just received at the area's end: as they are, or without their chunk
// framing (*payload: what remains). Bytes after the end of a single picture's chunked answer
// belong to the next answer and wait in the carry-over.
uint32_t takeReceived(CameraState &s, Area &area, size_t n, size_t *payload)
{
    if (!s.chunk.active) {
        area.size += n;
        *payload = n;
        return kOk;
    }
    char *at = area.data + area.size;
    size_t used = 0;
    if (!unchunk(s.chunk, at, n, payload, &used))
        return kBadFraming;
    if (used < n && s.options.streamForm == kFormSinglePicture) {
        const uint32_t result = carryOver(s, at + used, n - used);
        if (result != kOk)
            return result;
    }
    area.size += *payload;
    area.data[area.size] = '\0';
    return kOk;
}

// Receives up to want more bytes at the end of the area. For heads (body false) a closed or
// timed-out connection still counts when it brought bytes; for bodies it is the result.
// A chunked stream is read until want bytes of its contents are in, or until it pauses with
// some of them in: as a stream without chunks would be read. After its last chunk a stream
// has ended (1100); a single picture's answer has its picture.
uint32_t receiveMore(Operation &op, Area &area, uint32_t want, bool body)
{
    CameraState &s = *op.state;
    const ChunkDecoder &d = s.chunk;
    if (d.active && d.state == kChunkDone)
        return kPeerClosed;
    uint32_t got = 0;
    for (;;) {
        uint32_t timeoutMs = 0;
        if (!timeLeft(area, &timeoutMs))
            return got > 0 ? kOk : area.sawBytes ? kTimedOutWithData : kTimedOut;
        const uint32_t ask = d.active ? rawAsk(s, want - got) : want - got;
        uint32_t length = ask;
        uint32_t status = 200;
        uint32_t result =
            op.services.netReceive(s.stream, area.data + area.size, &length, kReceiveFlags, &status, timeoutMs);
        if (length > ask)
            length = ask;
        const size_t before = area.size;
        size_t payload = 0;
        const uint32_t taken = takeReceived(s, area, length, &payload);
        if (taken != kOk)
            return taken;
        area.sawBytes = area.sawBytes || holdsPictureBytes(area.data + before, payload);
        // The receive had what was left of the picture's time: the picture timed out, with
        // whatever of it came before.
        if (result == kTimedOut && area.sawBytes)
            result = kTimedOutWithData;
        got += static_cast<uint32_t>(payload);
        const bool ended = d.active && d.state == kChunkDone;
        const bool ok =
            result == kOk || ended || (!body && got > 0 && (result == kPeerClosed || result == kTimedOutWithData));
        if (!ok)
            return result;
        if (status != 200)
            return status;
        if (!d.active)
            return kOk;
        if (ended)
            return got == 0 && s.options.streamForm != kFormSinglePicture ? kPeerClosed : kOk;
        if (result != kOk || got >= want || (length < ask && got > 0))
            return kOk;
    }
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

// Whether the "Content-Length:" field at `first` of a head is the only length it gives: every
// later one must say the same. Two different lengths leave the part's end unknown (RFC 9110
// 8.6): the stream cannot be followed by either of them.
bool soleLength(const char *head, size_t length, size_t first, uint64_t value)
{
    for (size_t from = first + 1; from < length;) {
        const size_t at = findField(net::kHeaderLineStart, "Content-Length:", head + from, length - from);
        if (at == net::kHeaderNotFound)
            return true;
        uint64_t other = 0;
        if (!readLength(head + from + at + 15, head + length, &other) || other != value)
            return false;
        from += at + 1;
    }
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
        blankZeros(area.data, part.length);
        if (s.options.streamForm == kFormSinglePicture && isChunkedHead(area.data, part.length)) {
            // The answer comes in chunks: its last chunk ends the picture, whatever length the
            // head names. What came after the head is stripped of its framing now.
            s.chunk = ChunkDecoder{};
            s.chunk.active = 1;
            const size_t received = area.size - part.length;
            area.size = part.length;
            size_t payload = 0;
            const uint32_t result = takeReceived(s, area, received, &payload);
            if (result != kOk)
                return result;
            part.lengthKnown = false;
            part.partLength = 0;
            s.configCount = 0;
            s.userDataLength = 0;
            return kOk;
        }
        const size_t at = findField(net::kHeaderLineStart, "Content-Length:", area.data, part.length);
        part.lengthKnown = at != net::kHeaderNotFound;
        part.partLength = 0;
        if (part.lengthKnown && !readLength(area.data + at + 15, area.data + part.length, &part.partLength))
            return kBadFraming;
        if (part.lengthKnown && !soleLength(area.data, part.length, at, part.partLength))
            return kBadFraming;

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
        if (s.chunk.active && s.chunk.state == kChunkDone && s.options.streamForm == kFormSinglePicture) {
            // A single picture's chunked answer ends with its last chunk.
            if (area.size == config)
                return kEmptyPicture;
            *pictureLength = area.size;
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
    s.chunk = ChunkDecoder{};

    char *r = s.response;
    size_t head = 0;
    size_t lastBreak = 0;
    const bool haveHead = findHeadEnd(r, received, &head, &lastBreak);
    const size_t headLength = haveHead ? head : received;
    blankZeros(r, headLength);
    if (haveHead && s.options.streamForm != kFormSinglePicture && isChunkedHead(r, head)) {
        // The stream comes in chunks: from here on only their contents count. (A single-picture
        // answer is taken as it came: the first GetFrame reads it like every later answer.)
        s.chunk.active = 1;
        size_t payload = 0;
        size_t used = 0;
        if (!unchunk(s.chunk, r + head, received - head, &payload, &used)) {
            closeSocket(op.services, sock);
            return kBadFraming;
        }
        received = static_cast<uint32_t>(head + payload);
        r[received] = '\0';
    }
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
            uint64_t first = 0;
            const bool lengthRead = length == net::kHeaderNotFound || readLength(r + length + 15, r + head, &first);
            const bool firstInHead = s.options.streamForm == kFormUserData && keptLength >= 3 && kept[2] != '-';
            if (firstInHead && !lengthRead) {
                // The first picture's length is no number: it cannot be told from what follows.
                closeSocket(op.services, sock);
                return kBadFraming;
            }
            if (firstInHead && first > 0) {
                // The first picture follows the head without a boundary line: give it a part
                // head of its own so that it reads like every later part.
                const int n =
                    std::snprintf(s.carry, sizeof s.carry, "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %u\r\n",
                                  s.boundary, first > UINT32_MAX ? UINT32_MAX : static_cast<unsigned>(first));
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
    } else if (haveHead && s.options.streamForm != kFormSinglePicture) {
        // No stream description; what came behind the head still belongs to the stream,
        // whether it came in the same read as the head or in later ones.
        carryOver(s, r + lastBreak, received - lastBreak);
    }
    s.stream = sock;
    s.sequence = 0;
    if (s.options.streamForm == kFormUserData)
        s.startupPending = 1;
    return kOk;
}

bool streamReadableNow(const Operation &op)
{
    const CameraState &s = *op.state;
    if (isNoSocket(s.stream) || !op.services.netWaitReadable)
        return false;
    const CamdrvSocket sockets[1] = {s.stream};
    uint32_t count = 1;
    uint32_t mask = 0;
    return op.services.netWaitReadable(sockets, &count, &mask, 0) == kOk && count > 0;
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

// A single-picture camera ends its connection after this answer: its head says
// "Connection: close", or it is an HTTP/1.0 answer that does not say "keep-alive" (stock web
// servers end a kept-alive connection after so many requests or so many seconds).
bool answerEndsConnection(const char *head, size_t length)
{
    const size_t at = findField(net::kHeaderLineStart, "Connection:", head, length);
    if (at != net::kHeaderNotFound) {
        size_t end = at + 11;
        while (end < length && head[end] != '\r' && head[end] != '\n')
            ++end;
        const std::string_view value(head + at + 11, end - at - 11);
        for (size_t i = 0; i + 5 <= value.size(); ++i)
            if (platform::startsWithIgnoringAsciiCase(value.substr(i), "close"))
                return true;
        for (size_t i = 0; i + 10 <= value.size(); ++i)
            if (platform::startsWithIgnoringAsciiCase(value.substr(i), "keep-alive"))
                return false;
    }
    return platform::startsWithIgnoringAsciiCase(std::string_view(head, length), "HTTP/1.0");
}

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
    frame[offsetof(CamdrvFrameHeader, kind)] = static_cast<uint8_t>(s.options.frameKind);
    *pauseMs = 30;
    s.neededSize = 0;
    s.tooLargeCode = 0;

    if (s.options.keepAlive &&
        (!s.haveKeepAlive || tickMs() - s.lastKeepAliveTick > s.options.keepAlivePeriodSeconds * 1000 / 2)) {
        const uint32_t result = keepAlive(op);
        if (result != kOk)
            return result;
    }

    const uint32_t seconds = s.options.timeoutSeconds ? s.options.timeoutSeconds : kDefaultTimeoutSeconds;
    Area area{reinterpret_cast<char *>(frame + CAMDRV_FRAME_HEADER_SIZE),
              *capacity - CAMDRV_FRAME_HEADER_SIZE,
              0,
              tickMs(),
              seconds * 1000,
              false};
    if (s.carryCount > 0) {
        if (s.carryCount + 1 > area.room)
            return tooLarge(s, s.carryCount + kHeadTopUp + 1);
        std::memcpy(area.data, s.carry, s.carryCount);
        area.size = s.carryCount;
        area.sawBytes = holdsPictureBytes(area.data, area.size);
        s.carryCount = 0;
    }
    if (s.options.streamForm == kFormSinglePicture) {
        // Each answer starts with its own head, which says how its body comes.
        s.chunk = ChunkDecoder{};
        // One request per picture on the kept-alive connection. The request for this picture
        // went out at the end of the previous GetFrame, so that Tell sees its answer coming;
        // its answer is read here from its first byte, and a 401 or 503 belongs to it. The
        // Startup picture is already here and needs no request.
        if (area.size == 0) {
            if (roomLeft(area, kHeadReadSingle) < kHeadReadSingle)
                return tooLarge(s, kHeadReadSingle + 1);
            const RequestTarget target{s.values.getframeCommand,
                                       true,
                                       true,
                                       &s.stream,
                                       area.data,
                                       kHeadReadSingle,
                                       s.requestOutstanding ? Exchange::AnswerPending : Exchange::SendAndReceive};
            s.requestOutstanding = 0;
            uint32_t received = 0;
            const uint32_t result = sendRequest(op, target, &received);
            if (result != kOk)
                return result;
            area.size = received;
            area.sawBytes = received > 0;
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
    if (s.options.streamForm == kFormSinglePicture)
        s.answerEndsConnection = answerEndsConnection(area.data, part.length) ? 1 : 0;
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

    // The sequence advances once here, when the picture is stamped, and once more below when
    // GetFrame succeeds: consecutive pictures carry numbers that differ by 2, as receivers of
    // this driver's frames have always seen them.
    ++s.sequence;
    CamdrvFrameHeader header;
    std::memset(&header, 0, sizeof header);
    header.payloadLength = static_cast<uint32_t>(pictureLength);
    header.sequence = s.sequence;
    header.notDecodeStart = 0;
    header.predicted = 0;
    header.kind = static_cast<uint8_t>(s.options.frameKind);
    header.sequenceCopy = s.sequence;
    header.captureTime = captureTime;
    header.intervalMs = interval;
    header.viewWidth = s.options.viewWidth;
    header.viewHeight = s.options.viewHeight;
    header.utcOffsetMinutes = utcOffsetMinutes();
    std::memcpy(frame, &header, sizeof header);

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
    // A camera that ends the connection after an answer gets the next request on a new one.
    if (s.options.streamForm == kFormSinglePicture && !s.requestOutstanding && !isNoSocket(s.stream) &&
        result != kUnauthorized && result != kStopped) {
        // Something to read although the answer was read whole: the camera closed the
        // connection (or sent bytes no request asked for).
        const bool reconnect = s.answerEndsConnection || streamReadableNow(op);
        s.answerEndsConnection = 0;
        if (reconnect)
            closeSocket(op.services, s.stream); // the request below connects anew
        const RequestTarget target{s.values.getframeCommand, true, true, &s.stream, s.response, 0, Exchange::SendOnly};
        uint32_t received = 0;
        if (sendRequest(op, target, &received) == kOk)
            s.requestOutstanding = 1;
    }
    return result;
}

} // namespace jpgfeed
