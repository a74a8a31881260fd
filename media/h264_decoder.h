// The H.264 decoder of one camera (stream kind 5), also used for H.265 (the same kind with the
// picture format "H265", see docs/driver_contract.md).
//
// Fed one access unit per frame in Annex-B form (start codes, parameter sets before each key
// frame), in the order the camera sent them. Decoding is split in two steps so that the caller
// can learn the picture's size before it chooses where to draw it: decode() turns an access
// unit into a picture held inside the decoder, draw() converts and scales that picture into a
// Surface (32-bit xRGB) at the size it is shown at.
//
// Key-frame wait: at the start, and again after any decoder error, units that cannot start a
// decode (frame header bytes 8 or 9 set) are skipped with kWaitingForStart, so a picture is
// never drawn from missing references. A unit the decoder refuses, or a picture it could only
// conceal, is a decoder error.
//
// No allocation per frame on our side: the packet, the picture and the scaler are made once and
// reused (libavcodec keeps its own picture pool; the scaler is rebuilt only when a size
// changes), and the surface grows only when a picture needs more memory than it holds.
//
// Not thread-safe: one decoder per camera, used by one display thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/decode_codes.h"
#include "media/mpeg4_decoder.h" // kWaitingForStart
#include "media/surface.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace media {

enum class VideoCodec : uint8_t { H264, H265 };

class H264Decoder {
public:
    explicit H264Decoder(VideoCodec codec = VideoCodec::H264);
    ~H264Decoder();
    H264Decoder(const H264Decoder &) = delete;
    H264Decoder &operator=(const H264Decoder &) = delete;

    // False when libavcodec has no decoder for the codec or it could not be opened.
    bool valid() const { return m_context != nullptr; }
    VideoCodec codec() const { return m_codec; }

    // Decodes one access unit. key: the frame can start a decode (header bytes 8 and 9 both 0).
    // 0 when the unit was decoded; *picture (optional) tells whether a picture came out (its
    // size in pictureWidth()/pictureHeight(), ready for draw()). kWaitingForStart while waiting
    // for a key unit; kBadPicture when the decoder refused the unit or concealed errors in its
    // picture (the decoder then waits for the next key unit); kBadArgument for no data or a
    // unit longer than libavcodec takes; kNoMemory; kNotSupported without a decoder.
    uint32_t decode(const uint8_t *data, size_t length, bool key, bool *picture = nullptr);

    // Converts the picture of the last successful decode() into surface, at the smallest size
    // that keeps the aspect and covers targetWidth x targetHeight (0x0: the picture's own size;
    // never larger than the picture, see Mpeg4Decoder::chooseSize). 0, kBadArgument when there
    // is no picture or the size is too large, kNoMemory.
    uint32_t draw(int targetWidth, int targetHeight, Surface &surface);

    // Drops the reference pictures and waits again for a key unit.
    void reset();

    bool waitingForKey() const { return !m_started; }
    int pictureWidth() const { return m_width; }
    int pictureHeight() const { return m_height; }

    // The scaler flags draw() uses for a picture drawn at outWidth x outHeight: a plain
    // conversion at the picture's own size, the fast two-tap filter down to half the size (at
    // tile size it looks the same as the bilinear one and costs half as much), an area average
    // for anything smaller (two taps would skip whole rows and columns and shimmer).
    static int scalerFlags(int width, int height, int outWidth, int outHeight);

    // Whether draw() scales a picture of this pixel format in two passes: the planes to the
    // drawn size, then the conversion to 32-bit colour at that size. libswscale converts
    // 4:2:0 pictures to RGB at one size with its vectorised converter but writes the RGB of a
    // scaled picture with plain C code; two passes cost less than one by a fifth at tile
    // sizes and look the same.
    static bool scalesInTwoPasses(int pixelFormat);

private:
    bool open();
    uint32_t decodeUnit(const uint8_t *data, size_t length, bool key, bool *picture);
    uint32_t receive(bool *picture);

    VideoCodec m_codec;
    AVCodecContext *m_context = nullptr;
    AVPacket *m_packet = nullptr;
    AVFrame *m_frame = nullptr;        // the picture draw() converts
    AVFrame *m_incoming = nullptr;     // what the decoder hands out
    SwsContext *m_scaler = nullptr;    // single pass, or the planes' scaling of the two passes
    SwsContext *m_converter = nullptr; // the two passes' conversion at the drawn size
    std::vector<uint8_t> m_scaled;     // the planes at the drawn size (kept between pictures)
    bool m_started = false;
    bool m_haveFrame = false;
    int m_width = 0;
    int m_height = 0;
};

} // namespace media
