// The frame handler: shows one ring buffer of a camera (message 0x913C of its CamWin).
//
// It decodes the payload with the decoder of the camera's stream kind (JPEG pictures, kind 2;
// MPEG-4 video, kind 4; H.264 video, kind 5, or H.265 when the driver's picture format is
// kFormatH265; uncompressed, kind 1, is not decoded), crops it to the camera's view rectangle, draws it into the VideoSink attached to
// the camera's CamWin and presents it, keeps the capture-time text of the CamWin's time strip,
// watches the decoder, and gives the ring buffer back to the camera thread.
//
// Threads: run by a display-pool thread (which holds the buffer's dispatch lock) or, when
// there is no pool, by the CamWin's own thread. The buffer's fill lock (owner tag 7) keeps it
// apart from the camera thread (tag 2); a per-camera mutex, taken under the fill lock, keeps
// two callers of the same camera apart. The decode itself runs under the fault guard, so a
// fault still gives the ring buffer back; locks and owned objects stay outside the guard.
//
// Per camera (a side table indexed by CamWin slot, so the camera record stays as it is):
// decoders, the attached sink, the view rectangle, the first and current picture sizes, the
// consecutive decoder error count, the last shown sequence and time text, the fault-report
// count. The decoders are created at the first frame of their kind and kept until
// releaseCamera(); a new run (the camera thread's decoder-reset count moved, or the display
// state is back at 0) starts with fresh per-run values and reset video decoders.
//
// H.264 and H.265 (kind 5): the picture's size comes from the decoder, so the first picture of
// the run is the first one decoded; units before the first key unit, and after a decoder
// error until the next key unit, are skipped ("Waiting for I frame"). A driver that switches
// between a camera's main stream and its sub-stream marks the frames with the stream they
// come from (frame header byte kFrameStreamByte); at a change the decoder starts afresh at that
// frame (a key frame with its parameter sets) and the new stream's size becomes the run's
// first size, so a switch is never taken for a size change.
//
// Restart watch (display state 1 — for kind 5 also before the first picture, whose errors
// would otherwise never count —, CamWin not in its configuration view): more than 12
// consecutive decoder errors with auto-restart on, or a picture size other than the run's
// first, set the camera's restart request (the camera thread ends the run with 555). Log
// lines (PostErrorLog, wParam = CamWin number), written once per request:
//   "<group><camera>: video decoder had %u consecutive errors: cw#= %u closing/restarting"
//   "<group><camera>: video frame size mismatch: was: %ux%u  now: %ux%u  cw#= %u closing/restarting"
// A fault in a camera's handling is logged at most 5 times per camera (the count goes on):
//   "<group><camera>: %s (rc= %d (0x%X)) cw#= %u (report %u of 5 max)"
#pragma once

#include "camera/camera_record.h"
#include "media/video_sink.h"
#include "platform/rc.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace camera {

// Results of the frame handler besides 0, 87 (not streaming), 120 (kind not decoded) and the
// decoders' codes.
inline constexpr uint32_t kNoCameraWindow = rc::NotHandled; // the window belongs to no camera
inline constexpr uint32_t kNothingToShow = rc::NothingToShow;
inline constexpr uint32_t kDecoderTableMemory = rc::DecoderTableMemory;

inline constexpr uint32_t kMaxDecoderErrors = 12; // more than this asks for a restart

// Our extensions of the driver contract for kind 5 (docs/driver_contract.md): the picture
// format words that name the codec (any other picture format of kind 5 is taken as H.264),
// and the frame header byte that names the stream a frame comes from (CAMDRV_STREAM_MAIN or
// CAMDRV_STREAM_SUB).
inline constexpr uint32_t kFormatH264 = CAMDRV_FORMAT_H264;
inline constexpr uint32_t kFormatH265 = CAMDRV_FORMAT_H265;
inline constexpr size_t kFrameStreamByte = offsetof(CamdrvFrameHeader, stream);
inline constexpr uint32_t kFaultReports = 5;
inline constexpr int kTimeStripHeight = 24;

// The view rectangle in picture pixels; all zero means the whole picture.
struct ViewRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width == 0 || height == 0; }
    bool operator==(const ViewRect &) const = default;
};

// The view rectangle for a picture: the header's suggested view size, overridden by
// "VIEWSZ=w x h" in the template's "Special" value when w >= 160 and h >= 120, placed at
// "VIEWAT=x,y"; all zero when the size is below 1 or the rectangle leaves the picture.
ViewRect viewRectFor(std::string_view special, int suggestedWidth, int suggestedHeight, int pictureWidth,
                     int pictureHeight);

// The capture-time text "YYYYMMDD hh:mm:ss" of a frame time (UTC, 100-ns units since 1601)
// shifted by the camera's offset from UTC in minutes; 1999-12-31 23:59:59 for a time that
// cannot be converted.
std::string captureTimeText(uint64_t frameTime, int utcOffsetMinutes);
// The same text into a buffer: always 17 characters and the terminating zero.
inline constexpr size_t kTimeTextSize = 18;
void captureTimeText(uint64_t frameTime, int utcOffsetMinutes, char (&text)[kTimeTextSize]);

// The time strip of a CamWin whose client area is clientWidth wide: 24 pixels high at the top
// right, 90 pixels wide (180 in the configuration view), never starting left of x = 24.
struct StripRect {
    int x = 0, y = 0, width = 0, height = 0;
};
StripRect timeStripRect(int clientWidth, bool configView);

// What the frame handler asks of the CamWin side; called on the handler's thread, must return
// at once (post to the UI thread) and never call back into the handler.
class FrameHandlerHooks {
public:
    virtual ~FrameHandlerHooks() = default;
    // The time text changed: invalidate the CamWin's time strip (timeStripRect).
    virtual void timeTextChanged(uint32_t camWin, const std::string &text) = 0;
    // A picture was presented; captureTime is its frame header's (benchmarks, statistics).
    virtual void framePresented(uint32_t camWin, uint64_t captureTime) { (void)camWin, (void)captureTime; }
};

// The snapshot service as the frame handler sees it (installed by the program; none in tests
// that do not ask for it). Called on the handler's thread. pending() is asked once per frame
// and must be cheap; the take functions copy what they need before they return.
class SnapshotTaker {
public:
    virtual ~SnapshotTaker() = default;
    virtual bool pending(uint32_t camWin) = 0;
    // A JPEG camera: the picture's bytes as the camera sent them.
    virtual void takeJpeg(uint32_t camWin, uint64_t frameTime, int32_t utcOffsetMinutes, const uint8_t *jpeg,
                          size_t length, int width, int height) = 0;
    // A decoded camera: the picture as shown, at its full decoded size (32 bits per pixel).
    virtual void takeBitmap(uint32_t camWin, uint64_t frameTime, int32_t utcOffsetMinutes,
                            const media::Surface &picture) = 0;
};

// A copy of one camera's display values (tests, the CamWin's tooltip, statistics).
struct FrameHandlerState {
    int firstWidth = 0, firstHeight = 0;
    int currentWidth = 0, currentHeight = 0;
    ViewRect view;
    uint32_t decoderErrors = 0;
    uint32_t lastShownSequence = 0;
    std::string timeText;
    uint32_t faultReports = 0;
    uint64_t decodedFrames = 0;
    bool waitingForStart = false; // video: no frame that can start decoding yet ("Waiting for I frame")
    uint8_t stream = 0;           // kind 5: the stream of the last frame (0 main, 1 sub-stream)
};

class FrameHandler {
public:
    explicit FrameHandler(CameraRecords &records);
    ~FrameHandler();
    FrameHandler(const FrameHandler &) = delete;
    FrameHandler &operator=(const FrameHandler &) = delete;

    // Message 0x913C for CamWin camWin: 0, 87, 120, kNothingToShow, kNoCameraWindow,
    // kDecoderTableMemory or a decoder's code (also kept as the camera's last result).
    uint32_t handleFrame(uint32_t camWin);

    // The CamWin side attaches the sink its pictures go to (null detaches). The sink must stay
    // alive until it is detached. Without a sink pictures are decoded but not presented.
    void attachSink(uint32_t camWin, media::VideoSink *sink);
    // The CamWin shows its camera configuration view (no restart watch, wider time strip).
    void setConfigView(uint32_t camWin, bool shown);
    // Camera stopped or program exit: frees the decoders and the crop surface.
    void releaseCamera(uint32_t camWin);
    void setHooks(FrameHandlerHooks *hooks);
    // A frame of a CamWin whose snapshot is pending goes to the taker (null: none).
    void setSnapshotTaker(SnapshotTaker *taker);

    FrameHandlerState state(uint32_t camWin) const;

    // Logs a fault in a camera's handling, at most kFaultReports times per camera; returns the
    // camera's report count after this one (0 for a CamWin number out of range).
    uint32_t reportFault(uint32_t camWin, const char *what, uint32_t code);

    struct Camera; // per-camera side-table entry (frame_handler.cpp)

private:
    // The steps of showing one ring buffer (under its fill lock and the camera's mutex).
    struct Decoded {
        uint32_t rc = 0;
        bool drawn = false; // a picture went into the target surface
        bool good = false;  // the frame decoded without trouble
        int width = 0, height = 0;
    };
    uint32_t showBuffer(CameraRecord &record, Camera &camera, uint32_t index);
    void noteTimeText(const CameraRecord &record, Camera &camera, const CamdrvFrameHeader &header);
    static bool haveDecoder(Camera &camera, uint32_t kind, uint32_t pictureFormat);
    // The first decodable picture of a run: its size, the view rectangle, the display state.
    // False while an MPEG-4 camera still waits for a frame that can start a decode.
    static bool firstPicture(CameraRecord &record, Camera &camera, const CamdrvFrameHeader &header,
                             const uint8_t *payload, size_t length, uint32_t kind);
    // fullSize: decode at the picture's own size whatever the sink wants (a pending snapshot).
    static Decoded decode(Camera &camera, const CamdrvFrameHeader &header, const uint8_t *payload, size_t length,
                          uint32_t kind, bool fullSize);
    // Kind 5: decode, take the run's first size at the first picture, then draw.
    static Decoded decodeVideo(CameraRecord &record, Camera &camera, const CamdrvFrameHeader &header,
                               const uint8_t *payload, size_t length, bool fullSize);
    // Kind 5: a frame of the other stream (main or sub-stream) starts the picture afresh.
    static void noteStream(Camera &camera, uint8_t stream);
    // Where a picture goes: the sink's draw surface (or the camera's own), and the size wanted.
    static media::Surface &target(Camera &camera, bool fullSize, int *wantWidth, int *wantHeight);
    void handOverSnapshot(const CameraRecord &record, Camera &camera, const CamdrvFrameHeader &header,
                          const uint8_t *payload, size_t length, uint32_t kind, const Decoded &out);
    // Once per run: too many decoder errors, or a picture size that changed, asks the camera
    // thread to restart the camera.
    static void watchForRestart(CameraRecord &record, Camera &camera);
    void present(const CameraRecord &record, Camera &camera, const CamdrvFrameHeader &header);

    CameraRecords &m_records;
    std::array<std::unique_ptr<Camera>, kCameraCount> m_cameras;
    std::atomic<FrameHandlerHooks *> m_hooks{nullptr};
    std::atomic<SnapshotTaker *> m_snapshots{nullptr};
};

// The program's frame handler over cameraRecords().
FrameHandler &frameHandler();

} // namespace camera
