/*
 * Turns each camera's ready ring buffer into a shown picture. handleFrame takes the buffer's fill
 * lock and the camera's mutex, then rejects a buffer already shown by sequence. showBuffer reads
 * the frame header, makes sure a decoder exists for the stream kind, and decodes under the fault
 * guard into the sink's surface or the camera's own surface, cropping to a view rectangle when the
 * template asks for one. After decoding it hands off a pending snapshot, counts decoder errors,
 * asks for a camera restart on too many errors or a size change, and presents the picture. The
 * per-camera state lives in Camera, one per slot, and is reset whenever a new run is detected. The
 * time-text, strip and view-rectangle helpers are free functions that tests can reach.
 */
#include "camera/frame_handler.h"

#include "config/settings_file.h"
#include "config/templates.h"
#include "media/h264_decoder.h"
#include "media/jpeg_decoder.h"
#include "media/mpeg4_decoder.h"
#include "platform/error_log_post.h"
#include "platform/fault_guard.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <new>

namespace camera {

namespace {

using config::lowerCopy;
using config::templateValue;

constexpr uint64_t kFileTimeTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochInFileTimeSeconds = 11644473600LL;
// These are the smallest sizes a "VIEWSZ=" entry may set. Smaller ones leave the size the header
// suggested.
constexpr int kMinViewWidth = 160;
constexpr int kMinViewHeight = 120;

void skipSpaces(std::string_view text, size_t &pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t'))
        ++pos;
}

// A decimal number at pos (no sign); false when there is none or it is absurdly long.
bool readNumber(std::string_view text, size_t &pos, int &value)
{
    const size_t start = pos;
    long long v = 0;
    // At most 9 digits are read, so the value always fits an int. Example: "1234567890" yields
    // 123456789 and leaves pos on the final '0'.
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - start < 9) {
        v = v * 10 + (text[pos] - '0');
        ++pos;
    }
    if (pos == start)
        return false;
    value = static_cast<int>(v);
    return true;
}

// "KEY=a <sep> b" anywhere in special (key compared ignoring case); separators as given.
bool readPair(std::string_view special, std::string_view key, std::string_view separators, int &a, int &b)
{
    // The key is found in a lowercased copy, and its position is then used in the original text.
    // This relies on the copy keeping the same length.
    const std::string lower = lowerCopy(special);
    const size_t at = lower.find(lowerCopy(key));
    if (at == std::string::npos)
        return false;
    // Example: "VIEWSZ= 640 x 480" reads 640, takes the 'x' as the separator, and reads 480.
    // Blanks are allowed around each number.
    size_t pos = at + key.size();
    skipSpaces(special, pos);
    if (!readNumber(special, pos, a))
        return false;
    skipSpaces(special, pos);
    if (pos >= special.size() || separators.find(special[pos]) == std::string_view::npos)
        return false;
    ++pos;
    skipSpaces(special, pos);
    return readNumber(special, pos, b);
}

// Copies the view rectangle of a picture decoded at scaled size into target (resized to the
// scaled view). False when the target cannot take the size.
bool copyView(const media::Surface &source, int pictureWidth, int pictureHeight, const ViewRect &view,
              media::Surface &target)
{
    if (pictureWidth <= 0 || pictureHeight <= 0 || source.empty())
        return false;
    // Each view coordinate is scaled from picture size to decoded size in 64 bits. Example: a
    // 1280x720 picture decoded at 640x360, with a view at 320,180 of 640x360, copies 320x180
    // starting at 160,90.
    const int64_t sw = source.width(), sh = source.height();
    int x = static_cast<int>(view.x * sw / pictureWidth);
    int y = static_cast<int>(view.y * sh / pictureHeight);
    int w = std::max(1, static_cast<int>(view.width * sw / pictureWidth));
    int h = std::max(1, static_cast<int>(view.height * sh / pictureHeight));
    // Width and height are clamped to what is left of the source past x and y, so rounding can
    // never read past the decoded picture.
    w = std::min(w, source.width() - x);
    h = std::min(h, source.height() - y);
    if (w <= 0 || h <= 0 || !target.resize(w, h))
        return false;
    for (int row = 0; row < h; ++row)
        std::memcpy(target.row(row), source.row(y + row) + static_cast<size_t>(x) * media::kBytesPerPixel,
                    static_cast<size_t>(w) * media::kBytesPerPixel);
    return true;
}

} // namespace

// State for one camera slot, guarded by its mutex. The exceptions are configView and faultReports,
// which are atomics and can be written without taking the mutex.
struct FrameHandler::Camera {
    mutable std::mutex mutex;
    media::VideoSink *sink = nullptr;
    std::atomic<bool> configView{false};
    std::unique_ptr<media::JpegDecoder> jpeg;
    std::unique_ptr<media::Mpeg4Decoder> mpeg4;
    std::unique_ptr<media::H264Decoder> h264; // H.264 or H.265
    media::Surface ownSurface;                // pictures go here while no sink is attached
    media::Surface viewSource;                // the whole picture while a view rectangle is in use

    // Per run.
    uint32_t resetsSeen = 0;
    // Lets handleFrame tell a run it started, now set back to unknown, from a run that never got
    // past unknown.
    bool stateSet = false; // this run's display state was moved off 0 by us
    int firstWidth = 0, firstHeight = 0;
    int currentWidth = 0, currentHeight = 0;
    ViewRect view;
    uint32_t errors = 0;
    uint32_t lastShown = 0;
    std::string timeText;
    uint64_t decodedFrames = 0;
    bool waitingForStart = false;
    uint8_t stream = 0; // kind 5: the stream of the last frame

    std::atomic<uint32_t> faultReports{0};

    // Starts a new run. The counters are cleared, and the existing MPEG-4 and H.264 decoders are
    // reset rather than freed, so each new run reuses them.
    void newRun(uint32_t resets)
    {
        resetsSeen = resets;
        stateSet = false;
        firstWidth = firstHeight = currentWidth = currentHeight = 0;
        view = ViewRect{};
        errors = 0;
        lastShown = 0;
        waitingForStart = false;
        stream = 0;
        if (mpeg4)
            mpeg4->reset();
        if (h264)
            h264->reset();
    }
};

ViewRect viewRectFor(std::string_view special, int suggestedWidth, int suggestedHeight, int pictureWidth,
                     int pictureHeight)
{
    ViewRect v;
    v.width = suggestedWidth;
    v.height = suggestedHeight;
    int a = 0, b = 0;
    // VIEWSZ replaces the suggested size only when it is at least 160x120. VIEWAT moves the
    // origin, which otherwise stays at the rectangle's default.
    if (readPair(special, "VIEWSZ=", "xX", a, b) && a >= kMinViewWidth && b >= kMinViewHeight) {
        v.width = a;
        v.height = b;
    }
    if (readPair(special, "VIEWAT=", ",", a, b)) {
        v.x = a;
        v.y = b;
    }
    // A rectangle that does not fit the picture, checked in 64 bits so large values cannot
    // overflow, turns into the empty rectangle. Example: picture 640x480, size 320x240 at 400,300
    // gives 720 > 640, so there is no view.
    if (v.width < 1 || v.height < 1 || static_cast<int64_t>(v.x) + v.width > pictureWidth ||
        static_cast<int64_t>(v.y) + v.height > pictureHeight)
        return ViewRect{};
    return v;
}

std::string captureTimeText(uint64_t frameTime, int utcOffsetMinutes)
{
    char text[kTimeTextSize];
    captureTimeText(frameTime, utcOffsetMinutes, text);
    return text;
}

void captureTimeText(uint64_t frameTime, int utcOffsetMinutes, char (&text)[kTimeTextSize])
{
    std::tm tm{};
    // The frame time is in 100-nanosecond ticks counted from 1601; the epoch shift and the UTC
    // offset turn it into local seconds since 1970. Example: 116444736000000000 with offset 0
    // gives 0, which is 19700101 00:00:00.
    const int64_t seconds = static_cast<int64_t>(frameTime / kFileTimeTicksPerSecond) - kUnixEpochInFileTimeSeconds +
                            static_cast<int64_t>(utcOffsetMinutes) * 60;
    const time_t t = static_cast<time_t>(seconds);
    // Times before 1970, times gmtime_r cannot convert, and years past 9999 are shown as 19991231
    // 23:59:59. This keeps the text the same width every time.
    bool ok = seconds >= 0 && gmtime_r(&t, &tm) != nullptr && tm.tm_year + 1900 <= 9999;
    if (!ok) {
        tm = std::tm{};
        tm.tm_year = 1999 - 1900;
        tm.tm_mon = 11;
        tm.tm_mday = 31;
        tm.tm_hour = 23;
        tm.tm_min = 59;
        tm.tm_sec = 59;
    }
    std::snprintf(text, sizeof text, "%4.4u%2.2u%2.2u %2.2u:%2.2u:%2.2u", static_cast<unsigned>(tm.tm_year + 1900),
                  static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
                  static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min),
                  static_cast<unsigned>(tm.tm_sec));
}

StripRect timeStripRect(int clientWidth, bool configView)
{
    StripRect r;
    // Example: a 400-pixel client without the config view gives a 90-wide strip at x 310. The
    // strip never starts left of kTimeStripHeight, and its width is cut to zero when the client is
    // narrower than that.
    r.width = configView ? 180 : 90;
    r.height = kTimeStripHeight;
    r.x = std::max(kTimeStripHeight, clientWidth - r.width);
    r.width = std::max(0, clientWidth - r.x);
    return r;
}

FrameHandler::FrameHandler(CameraRecords &records) : m_records(records)
{
    // Every slot has its Camera from construction, so the camWin - 1 lookups never find a null
    // entry.
    for (auto &camera : m_cameras)
        camera = std::make_unique<Camera>();
}

FrameHandler::~FrameHandler() = default;

void FrameHandler::attachSink(uint32_t camWin, media::VideoSink *sink)
{
    if (camWin < 1 || camWin > kCameraCount)
        return;
    Camera &c = *m_cameras[camWin - 1];
    std::lock_guard lock(c.mutex);
    c.sink = sink;
}

void FrameHandler::setConfigView(uint32_t camWin, bool shown)
{
    if (camWin >= 1 && camWin <= kCameraCount)
        m_cameras[camWin - 1]->configView.store(shown);
}

// The decoders and both surfaces are dropped under the camera's mutex, so a pool thread cannot be
// decoding into them at the time. The sink pointer is left as it is.
void FrameHandler::releaseCamera(uint32_t camWin)
{
    if (camWin < 1 || camWin > kCameraCount)
        return;
    Camera &c = *m_cameras[camWin - 1];
    std::lock_guard lock(c.mutex);
    c.jpeg.reset();
    c.mpeg4.reset();
    c.h264.reset();
    c.viewSource = media::Surface();
    c.ownSurface = media::Surface();
}

void FrameHandler::setHooks(FrameHandlerHooks *hooks)
{
    m_hooks.store(hooks);
}

FrameHandlerState FrameHandler::state(uint32_t camWin) const
{
    FrameHandlerState s;
    if (camWin < 1 || camWin > kCameraCount)
        return s;
    const Camera &c = *m_cameras[camWin - 1];
    std::lock_guard lock(c.mutex);
    s.firstWidth = c.firstWidth;
    s.firstHeight = c.firstHeight;
    s.currentWidth = c.currentWidth;
    s.currentHeight = c.currentHeight;
    s.view = c.view;
    s.decoderErrors = c.errors;
    s.lastShownSequence = c.lastShown;
    s.timeText = c.timeText;
    s.faultReports = c.faultReports.load();
    s.decodedFrames = c.decodedFrames;
    s.waitingForStart = c.waitingForStart;
    s.stream = c.stream;
    return s;
}

uint32_t FrameHandler::reportFault(uint32_t camWin, const char *what, uint32_t code)
{
    CameraRecord *r = m_records.record(camWin);
    if (!r)
        return 0;
    // The count goes up on every fault, but only the first kFaultReports are posted. The number
    // returned lets callers see how many have occurred.
    const uint32_t report = m_cameras[camWin - 1]->faultReports.fetch_add(1) + 1;
    if (report <= kFaultReports)
        platform::PostErrorLog(camWin, "%s: %s (rc= %d (0x%X)) cw#= %u (report %u of 5 max)", r->logPrefix().c_str(),
                               what ? what : "decode/display thread exception", static_cast<int>(code), code, camWin,
                               report);
    return report;
}

uint32_t FrameHandler::handleFrame(uint32_t camWin)
{
    CameraRecord *r = m_records.record(camWin);
    if (!r)
        return kNoCameraWindow;
    if (r->status.load() != kStatusStream)
        return rc::InvalidParameter;
    Camera &c = *m_cameras[camWin - 1];

    uint32_t index = r->displayIndex.load();
    if (index >= kRingSize)
        index = 0;
    RingBuffer &buffer = r->ring[index];
    // With no ready buffer, lastShown is cleared, so the next ready buffer is accepted whatever
    // its sequence.
    if (buffer.state.load() != kBufferReady) {
        std::lock_guard lock(c.mutex);
        c.lastShown = 0;
        return kNothingToShow;
    }

    // This blocks until the camera thread's hold on the buffer ends, and it is taken before the
    // camera mutex.
    buffer.fillLock.acquire(platform::kOwnerDisplay);
    uint32_t result = kNothingToShow;
    bool taken = false;
    {
        std::lock_guard lock(c.mutex);
        const uint32_t resets = r->decoderResets.load();
        // A new run is detected when the record's decoder-reset count has moved, or when the
        // display state this handler had set is back to unknown.
        if (resets != c.resetsSeen || (c.stateSet && r->displayState.load() == kDisplayStateUnknown))
            c.newRun(resets);
        const uint32_t sequence = buffer.sequence.load();
        // Another caller may have shown this buffer while we waited for its fill lock.
        if (buffer.state.load() == kBufferReady && buffer.frame &&
            (c.lastShown == 0 || static_cast<int32_t>(sequence - c.lastShown) > 0)) {
            taken = true;
            result = showBuffer(*r, c, index);
        }
    }
    if (!taken) {
        // Nothing was taken, so nothing is given back: the semaphore's count belongs to the
        // caller that showed the buffer.
        buffer.fillLock.release();
        return kNothingToShow;
    }
    // On this path the fill lock taken above is not released here; frameShown is called with it
    // still held.
    r->frameShown(index, true);
    return result;
}

// Runs under the buffer's fill lock and the camera's mutex.
uint32_t FrameHandler::showBuffer(CameraRecord &r, Camera &c, uint32_t index)
{
    RingBuffer &buffer = r.ring[index];
    const uint8_t *frame = buffer.frame;
    CamdrvFrameHeader header;
    // The header is copied out of the frame, so its fields are read without alignment needs, and
    // later writes to the buffer cannot change it.
    std::memcpy(&header, frame, sizeof header);

    // Payload: after the header and the driver's skip, never past the buffer.
    const uint32_t room =
        r.frameBufferSize > CAMDRV_FRAME_HEADER_SIZE ? r.frameBufferSize - CAMDRV_FRAME_HEADER_SIZE : 0;
    uint32_t skip = 0;
    // The skip is used only when the header's marker matches, and it never goes past the room
    // after the header.
    if (header.skipMarker == static_cast<uint8_t>(header.skipMarkerBase + 0x80))
        skip = std::min<uint32_t>(header.payloadSkip, room);
    // The payload length counts every byte after the header, the skipped ones included.
    const uint8_t *payload = frame + CAMDRV_FRAME_HEADER_SIZE + skip;
    const uint32_t afterSkip = header.payloadLength > skip ? header.payloadLength - skip : 0;
    // Example: with 1000 bytes of room, a skip of 100 and a stated length of 2000, afterSkip is
    // 1900 but the length is cut to 900.
    const size_t length = std::min<uint32_t>(afterSkip, room - skip);
    noteTimeText(r, c, header);

    // Every return after this point goes through finish, so the buffer is marked shown and
    // lastShown moves on whether the frame decoded, failed or faulted.
    const auto finish = [&](uint32_t rc) {
        c.lastShown = buffer.sequence.load();
        buffer.state.store(kBufferShown);
        return rc;
    };

    const uint32_t kind = r.driver.streamKind;
    if (kind == CAMDRV_KIND_RAW)
        return finish(0);
    if (kind != CAMDRV_KIND_JPEG && kind != CAMDRV_KIND_MPEG4 && kind != CAMDRV_KIND_H264)
        return finish(rc::NotSupported);
    // If the decoder for the kind cannot be created, the code is stored in lastResult, and the
    // frame is still consumed.
    if (!haveDecoder(c, kind, r.driver.pictureFormat)) {
        r.lastResult.store(kDecoderTableMemory);
        return finish(kDecoderTableMemory);
    }
    const bool video = kind == CAMDRV_KIND_H264;
    // H.264 and H.265 frames check for a stream switch on every frame. JPEG and MPEG-4 frames size
    // the picture only while the display state is unknown. A false answer there means waiting for
    // a start frame, and the frame is dropped with 0.
    if (video)
        noteStream(c, frame[kFrameStreamByte]);
    else if (r.displayState.load() == kDisplayStateUnknown && !firstPicture(r, c, header, payload, length, kind))
        return finish(0);

    // The decode, under the fault guard: the decoders and the sink are the code we do not own.
    // A decoded camera's snapshot is taken from this frame's picture at its full size.
    SnapshotTaker *const snapshots = m_snapshots.load();
    const bool snapshot = snapshots && snapshots->pending(r.camWin);
    Decoded out;
    const uint32_t fault = platform::guarded([&]() -> uint32_t {
        // A JPEG snapshot is taken from the compressed payload, so only the other kinds decode at
        // full size when a snapshot is pending.
        const bool fullSize = snapshot && kind != CAMDRV_KIND_JPEG;
        out = video ? decodeVideo(r, c, header, payload, length, fullSize)
                    : decode(c, header, payload, length, kind, fullSize);
        if (snapshot)
            handOverSnapshot(r, c, header, payload, length, kind, out);
        return 0;
    });
    // A fault frees all three decoders, not only the one in use. The next frame then builds a new
    // one through haveDecoder.
    if (fault != 0) {
        // The decoder may be left in the middle of a picture: start the next frame afresh.
        c.jpeg.reset();
        c.mpeg4.reset();
        c.h264.reset();
        reportFault(r.camWin, "decode/display thread exception", fault);
        r.lastResult.store(fault);
        return finish(fault);
    }

    // A decoder still waiting for a start frame consumes the frame without counting it as an
    // error.
    c.waitingForStart = out.rc == media::kWaitingForStart;
    if (c.waitingForStart)
        return finish(0);
    if (out.rc == 0)
        r.decoded.store(1);
    // The error count is the number of consecutive bad frames, because any good frame puts it back
    // to zero. watchForRestart compares it against kMaxDecoderErrors.
    if (out.good) {
        c.errors = 0;
        ++c.decodedFrames;
    } else {
        ++c.errors;
        r.lastResult.store(out.rc != 0 ? out.rc : rc::InvalidData);
    }
    if (out.rc == 0 && out.width > 0 && out.height > 0) {
        c.currentWidth = out.width;
        c.currentHeight = out.height;
    }
    watchForRestart(r, c);

    // A frame that decoded with rc 0 but was not good is reported as InvalidData, the same code
    // stored in lastResult above.
    const uint32_t rc = out.rc == 0 && !out.good ? rc::InvalidData : out.rc;
    // The buffer is marked shown before the sink presents. present still runs under the fill lock
    // and the camera's mutex.
    finish(rc);
    if (out.drawn)
        present(r, c, header);
    return rc;
}

void FrameHandler::noteTimeText(const CameraRecord &r, Camera &c, const CamdrvFrameHeader &header)
{
    // Formatted on the stack and copied into the kept text's own capacity: no allocation per frame.
    char text[kTimeTextSize];
    captureTimeText(header.captureTime, header.utcOffsetMinutes, text);
    // The text is compared with the one kept, so the hook fires only when the shown second or date
    // changes, not on every frame.
    if (c.timeText != text) {
        c.timeText.assign(text);
        if (FrameHandlerHooks *hooks = m_hooks.load())
            hooks->timeTextChanged(r.camWin, c.timeText);
    }
}

bool FrameHandler::haveDecoder(Camera &c, uint32_t kind, uint32_t pictureFormat)
{
    if (kind == CAMDRV_KIND_JPEG && !c.jpeg) {
        // Decoders are created lazily with a non-throwing new. One that reports itself invalid is
        // dropped at once, and the kind reads as having no decoder.
        c.jpeg.reset(new (std::nothrow) media::JpegDecoder);
        if (c.jpeg && !c.jpeg->valid())
            c.jpeg.reset();
    }
    if (kind == CAMDRV_KIND_MPEG4 && !c.mpeg4) {
        c.mpeg4.reset(new (std::nothrow) media::Mpeg4Decoder);
        if (c.mpeg4 && !c.mpeg4->valid())
            c.mpeg4.reset();
    }
    if (kind == CAMDRV_KIND_H264) {
        // The codec comes from the picture format. A decoder built for the other codec is
        // replaced, so a camera that switches between H.264 and H.265 gets a matching decoder.
        const media::VideoCodec codec =
            pictureFormat == kFormatH265 ? media::VideoCodec::H265 : media::VideoCodec::H264;
        if (c.h264 && c.h264->codec() != codec)
            c.h264.reset();
        if (!c.h264) {
            c.h264.reset(new (std::nothrow) media::H264Decoder(codec));
            if (c.h264 && !c.h264->valid())
                c.h264.reset();
        }
        return c.h264 != nullptr;
    }
    return kind == CAMDRV_KIND_JPEG ? c.jpeg != nullptr : c.mpeg4 != nullptr;
}

void FrameHandler::noteStream(Camera &c, uint8_t stream)
{
    if (stream == c.stream)
        return;
    // The driver switched streams at this frame, a key frame with its parameter sets: the
    // decoder starts afresh, and the new stream's size is the one the run goes on with. The
    // display state stays, so the last picture stays up until the first one of the new stream.
    c.stream = stream;
    if (c.h264)
        c.h264->reset();
    // Clearing firstWidth makes decodeVideo treat the next picture as the first one, taking its
    // size and view afresh.
    c.firstWidth = c.firstHeight = c.currentWidth = c.currentHeight = 0;
    c.view = ViewRect{};
    c.errors = 0;
}

bool FrameHandler::firstPicture(CameraRecord &r, Camera &c, const CamdrvFrameHeader &header, const uint8_t *payload,
                                size_t length, uint32_t kind)
{
    // An MPEG-4 run cannot start on a frame that is marked not-a-start or predicted, so such
    // frames are skipped until a start frame comes.
    c.waitingForStart = kind == CAMDRV_KIND_MPEG4 && (header.notDecodeStart || header.predicted);
    if (c.waitingForStart)
        return false;
    int width = 0, height = 0;
    uint32_t rc = 0;
    if (kind == CAMDRV_KIND_JPEG) {
        media::PictureInfo info;
        // The size comes from parsing the header only, with no decode. The view rectangle is then
        // worked out against that full picture size.
        rc = c.jpeg->parseHeader(payload, length, &info);
        width = info.width;
        height = info.height;
    } else {
        rc = media::Mpeg4Decoder::parseSize(payload, length, &width, &height);
    }
    // When parsing fails, the display state stays unknown but true is still returned. The frame is
    // decoded anyway, and the next frame tries the size again.
    if (rc == 0) {
        c.firstWidth = width;
        c.firstHeight = height;
        c.view =
            viewRectFor(templateValue(r.templateRecord, "Special"), header.viewWidth, header.viewHeight, width, height);
        r.displayState.store(kDisplayStateNoPicture);
        c.stateSet = true;
        const int displayWidth = c.view.empty() ? width : c.view.width;
        const int displayHeight = c.view.empty() ? height : c.view.height;
        if (displayWidth > 0 && displayHeight > 0)
            r.displayState.store(kDisplayStateShowing);
    }
    return true;
}

media::Surface &FrameHandler::target(Camera &c, bool fullSize, int *wantWidth, int *wantHeight)
{
    media::VideoSink *sink = c.sink;
    *wantWidth = *wantHeight = 0;
    // The sink is asked for a wanted size only for a display decode. A full-size decode and a
    // decode with no sink leave it at 0x0.
    if (sink && !fullSize)
        sink->wantedSize(wantWidth, wantHeight);
    return sink ? sink->drawSurface() : c.ownSurface;
}

namespace {

// The wanted size of the whole picture when only its view rectangle is shown: the scale that
// makes the view cover the wanted size.
void wantWholePicture(const ViewRect &view, int firstWidth, int firstHeight, int *wantWidth, int *wantHeight)
{
    // Example: a wanted size of 320x240 with a 640x360 view of a 1280x720 picture becomes 640x480,
    // so the cropped part comes out at the wanted size.
    if (*wantWidth <= 0 || *wantHeight <= 0)
        return;
    *wantWidth = static_cast<int>(static_cast<int64_t>(*wantWidth) * firstWidth / view.width);
    *wantHeight = static_cast<int>(static_cast<int64_t>(*wantHeight) * firstHeight / view.height);
}

} // namespace

FrameHandler::Decoded FrameHandler::decode(Camera &c, const CamdrvFrameHeader &header, const uint8_t *payload,
                                           size_t length, uint32_t kind, bool fullSize)
{
    Decoded out;
    int wantWidth = 0, wantHeight = 0;
    media::Surface &into0 = target(c, fullSize, &wantWidth, &wantHeight);
    // Cropping needs a known first size, because wantWholePicture and copyView scale against it.
    const bool cropped = !c.view.empty() && c.firstWidth > 0;
    media::Surface &into = cropped ? c.viewSource : into0;
    if (cropped)
        wantWholePicture(c.view, c.firstWidth, c.firstHeight, &wantWidth, &wantHeight);
    if (kind == CAMDRV_KIND_JPEG) {
        media::PictureInfo info;
        out.rc = c.jpeg->decode(payload, length, wantWidth, wantHeight, into, &info);
        out.good = out.drawn = out.rc == 0;
        out.width = info.width;
        out.height = info.height;
    } else {
        media::Mpeg4Decoder::Result result;
        out.rc = c.mpeg4->decode(payload, length, header.notDecodeStart, header.predicted, wantWidth, wantHeight, into,
                                 &result);
        out.drawn = out.rc == 0 && result.drawn;
        // An MPEG-4 frame counts as good only if the decoder left fewer than kMaxGoodRest bytes
        // unused.
        out.good = out.rc == 0 && result.bytesLeft < media::Mpeg4Decoder::kMaxGoodRest;
        out.width = c.mpeg4->pictureWidth();
        out.height = c.mpeg4->pictureHeight();
    }
    if (out.drawn && cropped)
        out.drawn = copyView(c.viewSource, out.width, out.height, c.view, into0);
    return out;
}

FrameHandler::Decoded FrameHandler::decodeVideo(CameraRecord &r, Camera &c, const CamdrvFrameHeader &header,
                                                const uint8_t *payload, size_t length, bool fullSize)
{
    Decoded out;
    bool picture = false;
    // The same header flags that hold back an MPEG-4 start mark a frame as key here. The decoder
    // is told which frames are keys.
    const bool key = header.notDecodeStart == 0 && header.predicted == 0;
    out.rc = c.h264->decode(payload, length, key, &picture);
    // A unit without a picture (parameter sets alone) is no error and shows nothing.
    out.good = out.rc == 0;
    if (out.rc != 0 || !picture)
        return out;
    out.width = c.h264->pictureWidth();
    out.height = c.h264->pictureHeight();
    if (c.firstWidth == 0) {
        // The first picture of the run, or of the stream the driver switched to.
        c.firstWidth = out.width;
        c.firstHeight = out.height;
        c.view = viewRectFor(templateValue(r.templateRecord, "Special"), header.viewWidth, header.viewHeight, out.width,
                             out.height);
        // The display state is moved off unknown only once per run. After a stream switch it stays
        // at showing, so the last picture stays up.
        if (r.displayState.load() == kDisplayStateUnknown) {
            r.displayState.store(kDisplayStateNoPicture);
            c.stateSet = true;
            r.displayState.store(kDisplayStateShowing);
        }
    }
    int wantWidth = 0, wantHeight = 0;
    media::Surface &into0 = target(c, fullSize, &wantWidth, &wantHeight);
    const bool cropped = !c.view.empty();
    media::Surface &into = cropped ? c.viewSource : into0;
    if (cropped)
        wantWholePicture(c.view, c.firstWidth, c.firstHeight, &wantWidth, &wantHeight);
    out.rc = c.h264->draw(wantWidth, wantHeight, into);
    out.good = out.drawn = out.rc == 0;
    if (out.drawn && cropped)
        out.drawn = copyView(c.viewSource, out.width, out.height, c.view, into0);
    return out;
}

// Runs under the fault guard: the taker copies the frame and posts it to the main thread.
void FrameHandler::handOverSnapshot(const CameraRecord &r, Camera &c, const CamdrvFrameHeader &header,
                                    const uint8_t *payload, size_t length, uint32_t kind, const Decoded &out)
{
    SnapshotTaker *snapshots = m_snapshots.load();
    if (!snapshots || !out.good || !out.drawn)
        return;
    if (kind == CAMDRV_KIND_JPEG) {
        snapshots->takeJpeg(r.camWin, header.captureTime, header.utcOffsetMinutes, payload, length, out.width,
                            out.height);
        return;
    }
    // A bitmap snapshot reads whichever surface the display draws into, the sink's or the camera's
    // own.
    const media::Surface &picture = c.sink ? c.sink->drawSurface() : c.ownSurface;
    if (!picture.empty())
        snapshots->takeBitmap(r.camWin, header.captureTime, header.utcOffsetMinutes, picture);
}

void FrameHandler::watchForRestart(CameraRecord &r, Camera &c)
{
    // A video camera learns its size only from a decoded picture: its errors count before that.
    const bool video = r.driver.streamKind == CAMDRV_KIND_H264;
    // No restart is asked while the config view is shown, or, for JPEG and MPEG-4, before a
    // picture is showing. A video camera counts its errors from the start.
    if ((r.displayState.load() != kDisplayStateShowing && !video) || c.configView.load())
        return;
    if (r.autoRestart.load() != 0 && c.errors > kMaxDecoderErrors) {
        uint32_t none = 0;
        // The compare-exchange succeeds only while no restart is pending, so each request is
        // logged once, however many frames trip the test.
        if (r.restartRequest.compare_exchange_strong(none, 1))
            platform::PostErrorLog(r.camWin, "%s: video decoder had %u consecutive errors: cw#= %u closing/restarting",
                                   r.logPrefix().c_str(), c.errors, r.camWin);
    } else if (c.firstWidth > 0 && c.currentWidth > 0 &&
               (c.firstWidth != c.currentWidth || c.firstHeight != c.currentHeight)) {
        uint32_t none = 0;
        if (r.restartRequest.compare_exchange_strong(none, 1))
            platform::PostErrorLog(
                r.camWin, "%s: video frame size mismatch: was: %ux%u  now: %ux%u  cw#= %u closing/restarting",
                r.logPrefix().c_str(), c.firstWidth, c.firstHeight, c.currentWidth, c.currentHeight, r.camWin);
    }
}

void FrameHandler::present(const CameraRecord &r, Camera &c, const CamdrvFrameHeader &header)
{
    media::VideoSink *sink = c.sink;
    // Only a sink with a showing display state presents. A fault in the sink is counted like a
    // decode fault, and the hook then gets no call.
    if (!sink || r.displayState.load() != kDisplayStateShowing)
        return;
    const uint32_t presented = platform::guarded([&] { sink->present(); });
    if (presented != 0)
        reportFault(r.camWin, "decode/display thread exception", presented);
    else if (FrameHandlerHooks *hooks = m_hooks.load())
        hooks->framePresented(r.camWin, header.captureTime);
}

void FrameHandler::setSnapshotTaker(SnapshotTaker *taker)
{
    m_snapshots.store(taker);
}

FrameHandler &frameHandler()
{
    // The handler is built on first use, from the process's camera records, and lives until the
    // program ends.
    static FrameHandler handler(cameraRecords());
    return handler;
}

} // namespace camera
