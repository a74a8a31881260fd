// The MPEG-4 part 2 decoder of one camera (stream kind 4).
//
// Fed the frame payloads in order, configuration bytes (VOS/VO/VOL headers) included; keeps the
// reference pictures between frames. Each decoded picture is converted and scaled into a
// Surface (32-bit xRGB) at the size it is shown at. The packet, the decoded frame and the
// scaler are created once and reused, and the surface is reallocated only when it grows;
// libavcodec keeps a picture pool but still makes small allocations of its own per frame
// (the packet copy, buffer references).
//
// bytesLeft: libavcodec takes a whole access unit or refuses it, so it is 0 after a decode
// and the unit's length after a refusal.
//
// Decoding starts only at a frame that can start a decode (frame header bytes 8 and 9 both 0);
// until then frames are skipped with kWaitingForStart. A decode is good when fewer than
// kMaxGoodRest bytes of the access unit were left unconsumed.
//
// Not thread-safe: one decoder per camera, used by one display thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/decode_codes.h"
#include "media/surface.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace media {

// Returned by decode() while waiting for a frame that can start decoding: not a decoder error.
inline constexpr uint32_t kWaitingForStart = 0x70001667;

class Mpeg4Decoder {
public:
    static constexpr size_t kMaxGoodRest = 22;

    Mpeg4Decoder();
    ~Mpeg4Decoder();
    Mpeg4Decoder(const Mpeg4Decoder &) = delete;
    Mpeg4Decoder &operator=(const Mpeg4Decoder &) = delete;

    // False when libavcodec has no MPEG-4 decoder or the context could not be opened.
    bool valid() const { return m_context != nullptr; }

    // Finds the video object layer header in the data and reads the picture size from it.
    // 0, kBadArgument for no data, kBadPicture when there is no rectangular VOL header.
    static uint32_t parseSize(const uint8_t *data, size_t length, int *width, int *height);

    // The scaled size a picture of width x height is drawn at for a target size (0x0: unknown,
    // full size): the smallest size that keeps the aspect and covers the target, never larger
    // than the picture.
    static void chooseSize(int width, int height, int targetWidth, int targetHeight, int *outWidth, int *outHeight);

    struct Result {
        bool drawn = false;   // a picture was written into the surface
        size_t bytesLeft = 0; // bytes of the access unit the decoder did not consume
    };

    // Decodes one access unit. notDecodeStart/predicted: frame header bytes 8 and 9. Until a
    // frame with both 0 has been decoded without error, every frame with either set is skipped
    // (kWaitingForStart); a start frame that fails leaves the decoder waiting.
    // Returns 0 when libavcodec took the unit; result->drawn tells whether a picture came out
    // (the surface is then resized to the drawn size). Good only when bytesLeft < kMaxGoodRest.
    uint32_t decode(const uint8_t *data, size_t length, uint8_t notDecodeStart, uint8_t predicted, int targetWidth,
                    int targetHeight, Surface &surface, Result *result = nullptr);

    // Drops the reference pictures and waits again for a frame that can start decoding.
    void reset();

    bool started() const { return m_started; }
    int pictureWidth() const { return m_width; }
    int pictureHeight() const { return m_height; }

private:
    uint32_t decodeUnit(const uint8_t *data, size_t length, int targetWidth, int targetHeight, Surface &surface,
                        Result &out);
    uint32_t drawFrame(int targetWidth, int targetHeight, Surface &surface);

    AVCodecContext *m_context = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;
    SwsContext *m_scaler = nullptr;
    bool m_started = false;
    int m_width = 0;
    int m_height = 0;
};

} // namespace media
