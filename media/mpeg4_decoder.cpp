/*
 * Decodes MPEG-4 part 2 access units with libavcodec and draws each decoded picture into a Surface
 * through a cached swscale context. parseSize works without the codec: it scans for a VOL start
 * code and reads the picture size bit by bit. decode applies the start gate, then decodeUnit sends
 * the unit and drains every frame it yields, and drawFrame draws each one at the size chooseSize
 * picks. The codec context, packet, frame, scaler and m_started persist between calls.
 */
#include "media/mpeg4_decoder.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace media {

namespace {

// Reads bits most significant first. Once a read passes the end it gives 0 and the overrun flag
// stays set, so a caller can read a whole header and check the flag once.
class BitReader {
public:
    BitReader(const uint8_t *data, size_t length) : m_data(data), m_bits(length * 8) {}
    // Reads n (<= 32) bits; sets the overrun flag and gives 0 past the end.
    uint32_t read(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (m_pos >= m_bits) {
                m_overrun = true;
                return 0;
            }
            // Example: at m_pos 10 the byte is data[1] and the shift is 7 - 2 = 5, the third bit
            // from the top.
            v = v << 1 | ((m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1u);
            ++m_pos;
        }
        return v;
    }
    bool overrun() const { return m_overrun; }

private:
    const uint8_t *m_data;
    size_t m_bits;
    size_t m_pos = 0;
    bool m_overrun = false;
};

// Video object layer header after its start code (00 00 01 2x), as far as the picture size.
bool parseVol(const uint8_t *data, size_t length, int *width, int *height)
{
    BitReader b(data, length);
    b.read(1); // random_accessible_vol
    b.read(8); // video_object_type_indication
    uint32_t verid = 1;
    if (b.read(1)) { // is_object_layer_identifier
        verid = b.read(4);
        b.read(3);
    }
    // Value 15 is followed by the 8-bit width and 8-bit height of the pixel aspect, skipped
    // together as 16 bits.
    if (b.read(4) == 15) // aspect_ratio_info: extended PAR
        b.read(16);
    if (b.read(1)) {     // vol_control_parameters
        b.read(2);       // chroma_format
        b.read(1);       // low_delay
        if (b.read(1)) { // vbv_parameters
            // The VBV parameters are skipped as their fixed 79 bits, marker bits included.
            b.read(15);
            b.read(1);
            b.read(15);
            b.read(1);
            b.read(15);
            b.read(1);
            b.read(3);
            b.read(11);
            b.read(1);
            b.read(15);
            b.read(1);
        }
    }
    const uint32_t shape = b.read(2);
    // Shape 3 with a layer version other than 1 carries 4 more bits before the marker.
    if (shape == 3 && verid != 1)
        b.read(4);
    b.read(1); // marker
    const uint32_t resolution = b.read(16);
    b.read(1);       // marker
    if (b.read(1)) { // fixed_vop_rate
        // The time increment is as wide as needed to hold values below the resolution, capped at
        // 16. Example: resolution 30 grows bits 1, 2, 3, 4, 5 (32 is not below 30), so 5 bits are
        // skipped.
        int bits = 1;
        while (bits < 16 && (1u << bits) < resolution)
            ++bits;
        b.read(bits);
    }
    if (shape != 0)
        return false; // only rectangular pictures carry a size
    b.read(1);
    const uint32_t w = b.read(13);
    b.read(1);
    const uint32_t h = b.read(13);
    // Checking overrun here catches a header cut short anywhere above, since each read past the
    // end gave 0.
    if (b.overrun() || w == 0 || h == 0)
        return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

} // namespace

// Any failure leaves m_context null, so valid() is false and decode returns kNotSupported. A
// packet or frame already allocated is released by the destructor.
Mpeg4Decoder::Mpeg4Decoder()
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    if (!codec)
        return;
    AVCodecContext *context = avcodec_alloc_context3(codec);
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!context || !m_packet || !m_frame) {
        avcodec_free_context(&context);
        return;
    }
    context->thread_count = 1; // the display pool already runs one decode per core
    if (avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return;
    }
    m_context = context;
}

Mpeg4Decoder::~Mpeg4Decoder()
{
    sws_freeContext(m_scaler);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_context);
}

// Clearing m_started makes decode skip frames again until a start frame decodes.
void Mpeg4Decoder::reset()
{
    if (m_context)
        avcodec_flush_buffers(m_context);
    m_started = false;
}

uint32_t Mpeg4Decoder::parseSize(const uint8_t *data, size_t length, int *width, int *height)
{
    if (!data || length == 0)
        return kBadArgument;
    // A start code whose VOL does not parse, being non-rectangular or cut short, does not end the
    // search; the next candidate is tried.
    for (size_t i = 0; i + 4 <= length; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0xF0) == 0x20) {
            int w = 0, h = 0;
            if (parseVol(data + i + 4, length - i - 4, &w, &h)) {
                if (width)
                    *width = w;
                if (height)
                    *height = h;
                return 0;
            }
        }
    }
    return kBadPicture;
}

void Mpeg4Decoder::chooseSize(int width, int height, int targetWidth, int targetHeight, int *outWidth, int *outHeight)
{
    *outWidth = width;
    *outHeight = height;
    if (width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0)
        return;
    // Either target side reaching the picture's side makes the larger ratio at least 1, so the
    // picture stays at full size.
    if (targetWidth >= width || targetHeight >= height)
        return;
    // The larger ratio makes both sides cover the target. Example: 1920x1080 for 640x400 gives
    // max(0.333, 0.370) = 0.370, so 712x400. The epsilon keeps 1080 * 0.370370… from rounding up
    // to 401.
    const double scale = std::max(static_cast<double>(targetWidth) / width, static_cast<double>(targetHeight) / height);
    *outWidth = std::clamp(static_cast<int>(std::ceil(width * scale - 1e-9)), 1, width);
    *outHeight = std::clamp(static_cast<int>(std::ceil(height * scale - 1e-9)), 1, height);
}

uint32_t Mpeg4Decoder::decode(const uint8_t *data, size_t length, uint8_t notDecodeStart, uint8_t predicted,
                              int targetWidth, int targetHeight, Surface &surface, Result *result)
{
    Result local;
    Result &out = result ? *result : local;
    out = Result{};
    if (!m_context)
        return kNotSupported;
    // The bound keeps the length plus libavcodec's padding within the int size of a packet.
    if (!data || length == 0 || length > INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return kBadArgument;
    // Before the first good start frame, a frame with either header byte set never reaches
    // libavcodec.
    if (!m_started && (notDecodeStart != 0 || predicted != 0))
        return kWaitingForStart;
    const uint32_t code = decodeUnit(data, length, targetWidth, targetHeight, surface, out);
    if (!m_started) {
        // Predicted frames after a start frame that did not decode would draw from nothing.
        if (code == 0)
            m_started = true;
        else
            avcodec_flush_buffers(m_context);
    }
    return code;
}

uint32_t Mpeg4Decoder::decodeUnit(const uint8_t *data, size_t length, int targetWidth, int targetHeight,
                                  Surface &surface, Result &out)
{
    // The payload is handed over without a copy of our own: libavcodec copies an unowned packet
    // into a buffer with the padding its bit reader needs, so the frame buffer needs none.
    m_packet->data = const_cast<uint8_t *>(data);
    m_packet->size = static_cast<int>(length);
    int rc = avcodec_send_packet(m_context, m_packet);
    // Cleared right after sending, so the packet never keeps pointing into the caller's buffer.
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (rc == AVERROR(EAGAIN)) {
        // A picture is waiting: take it out, then hand the unit over again.
        while (avcodec_receive_frame(m_context, m_frame) == 0) {}
        // The pictures drained above are dropped without being drawn. A second refusal is handled
        // as an error below.
        m_packet->data = const_cast<uint8_t *>(data);
        m_packet->size = static_cast<int>(length);
        rc = avcodec_send_packet(m_context, m_packet);
        m_packet->data = nullptr;
        m_packet->size = 0;
    }
    if (rc < 0) {
        out.bytesLeft = length;
        return rc == AVERROR(ENOMEM) ? kNoMemory : kBadPicture;
    }
    uint32_t drawResult = 0;
    bool any = false;
    // Drains every frame the unit yields. drawResult holds only the last frame's result, and a
    // receive error returns at once with drawn left false. When no frame comes out, the call
    // returns 0 with drawn false.
    while (true) {
        rc = avcodec_receive_frame(m_context, m_frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        if (rc < 0)
            return rc == AVERROR(ENOMEM) ? kNoMemory : kBadPicture;
        any = true;
        drawResult = drawFrame(targetWidth, targetHeight, surface);
        // Releases the frame's buffers so the next receive can reuse m_frame.
        av_frame_unref(m_frame);
    }
    if (any && drawResult == 0)
        out.drawn = true;
    return drawResult;
}

uint32_t Mpeg4Decoder::drawFrame(int targetWidth, int targetHeight, Surface &surface)
{
    if (m_frame->width <= 0 || m_frame->height <= 0 || m_frame->format < 0)
        return kBadPicture;
    // The decoded size is recorded even when drawing fails later.
    m_width = m_frame->width;
    m_height = m_frame->height;
    int w = 0, h = 0;
    chooseSize(m_width, m_height, targetWidth, targetHeight, &w, &h);
    // chooseSize never exceeds the picture, so this rejects pictures over kMaxSide a side before
    // resize.
    if (w > Surface::kMaxSide || h > Surface::kMaxSide)
        return kBadArgument;
    if (!surface.resize(w, h))
        return kNoMemory;
    // The cached context is reused while sizes and formats stay the same; otherwise it is
    // replaced.
    m_scaler = sws_getCachedContext(m_scaler, m_width, m_height, static_cast<AVPixelFormat>(m_frame->format), w, h,
                                    AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_scaler)
        return kNoMemory;
    // BGRA is one plane whose byte order B, G, R, A matches the surface.
    uint8_t *dst[4] = {surface.pixels(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {surface.stride(), 0, 0, 0};
    // sws_scale returns the number of output rows written; fewer than h means the picture is
    // incomplete.
    if (sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_height, dst, dstStride) != h)
        return kBadPicture;
    return 0;
}

} // namespace media
