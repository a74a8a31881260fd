#include "media/h264_decoder.h"

#include <climits>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace media {

H264Decoder::H264Decoder(VideoCodec codec) : m_codec(codec)
{
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    m_incoming = av_frame_alloc();
    if (m_packet && m_frame && m_incoming)
        open();
}

bool H264Decoder::open()
{
    avcodec_free_context(&m_context);
    const AVCodec *decoder = avcodec_find_decoder(m_codec == VideoCodec::H265 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (!decoder)
        return false;
    AVCodecContext *context = avcodec_alloc_context3(decoder);
    if (!context)
        return false;
    // The display pool already runs one decode per core; frame threads would only add a frame
    // of delay per thread.
    context->thread_count = 1;
    // Live view: each picture comes out as soon as it is decoded (cameras send no B pictures).
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(context, decoder, nullptr) < 0) {
        avcodec_free_context(&context);
        return false;
    }
    m_context = context;
    return true;
}

H264Decoder::~H264Decoder()
{
    sws_freeContext(m_scaler);
    sws_freeContext(m_converter);
    av_frame_free(&m_frame);
    av_frame_free(&m_incoming);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_context);
}

void H264Decoder::reset()
{
    if (m_context)
        avcodec_flush_buffers(m_context);
    if (m_frame)
        av_frame_unref(m_frame);
    if (m_incoming)
        av_frame_unref(m_incoming);
    m_haveFrame = false;
    m_started = false;
}

uint32_t H264Decoder::decode(const uint8_t *data, size_t length, bool key, bool *picture)
{
    bool out = false;
    uint32_t rc = decodeUnit(data, length, key, &out);
    if (rc == 0 && key && !out) {
        // A key unit that gives no picture: damaged parameter sets earlier in the stream have
        // left the decoder holding pictures back (a reorder delay it read from them). A fresh
        // decoder forgets them; this is the only time a decoder is made anew mid-run.
        if (!open())
            return kNoMemory;
        m_started = false;
        rc = decodeUnit(data, length, key, &out);
    }
    if (picture)
        *picture = out;
    return rc;
}

uint32_t H264Decoder::decodeUnit(const uint8_t *data, size_t length, bool key, bool *picture)
{
    if (picture)
        *picture = false;
    if (!m_context)
        return kNotSupported;
    if (!data || length == 0 || length > static_cast<size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return kBadArgument;
    if (!m_started && !key)
        return kWaitingForStart;
    av_frame_unref(m_frame);
    m_haveFrame = false;

    // The payload is handed over without a copy of our own: libavcodec copies an unowned packet
    // into a buffer with the padding its bit reader needs.
    m_packet->data = const_cast<uint8_t *>(data);
    m_packet->size = static_cast<int>(length);
    int rc = avcodec_send_packet(m_context, m_packet);
    if (rc == AVERROR(EAGAIN)) {
        // A picture is still waiting: take it out, then hand the unit over again.
        while (avcodec_receive_frame(m_context, m_incoming) == 0) {}
        rc = avcodec_send_packet(m_context, m_packet);
    }
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (rc < 0) {
        reset();
        return rc == AVERROR(ENOMEM) ? kNoMemory : kBadPicture;
    }
    const uint32_t received = receive(picture);
    if (received != 0) {
        reset();
        return received;
    }
    m_started = true;
    return 0;
}

uint32_t H264Decoder::receive(bool *picture)
{
    // Each receive empties the frame it is given, the last one (which finds nothing) too: the
    // pictures come into m_incoming and the newest moves on to m_frame.
    while (true) {
        const int rc = avcodec_receive_frame(m_context, m_incoming);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return 0;
        if (rc < 0)
            return rc == AVERROR(ENOMEM) ? kNoMemory : kBadPicture;
        // A picture the decoder could only conceal (lost slices, a reference it never had) is not
        // shown: the decoder waits for the next key unit instead.
        const bool concealed = m_incoming->decode_error_flags != 0 || (m_incoming->flags & AV_FRAME_FLAG_CORRUPT) != 0;
        if (concealed || m_incoming->width <= 0 || m_incoming->height <= 0 || m_incoming->format < 0) {
            av_frame_unref(m_incoming);
            return kBadPicture;
        }
        av_frame_unref(m_frame);
        av_frame_move_ref(m_frame, m_incoming);
        m_width = m_frame->width;
        m_height = m_frame->height;
        m_haveFrame = true;
        if (picture)
            *picture = true;
    }
}

int H264Decoder::scalerFlags(int width, int height, int outWidth, int outHeight)
{
    if (outWidth == width && outHeight == height)
        return SWS_POINT;
    if (static_cast<int64_t>(outWidth) * 2 >= width && static_cast<int64_t>(outHeight) * 2 >= height)
        return SWS_FAST_BILINEAR;
    return SWS_AREA;
}

uint32_t H264Decoder::draw(int targetWidth, int targetHeight, Surface &surface)
{
    if (!m_haveFrame)
        return kBadArgument;
    int w = 0, h = 0;
    Mpeg4Decoder::chooseSize(m_width, m_height, targetWidth, targetHeight, &w, &h);
    if (w > Surface::kMaxSide || h > Surface::kMaxSide)
        return kBadArgument;
    if (!surface.resize(w, h))
        return kNoMemory;
    const auto format = static_cast<AVPixelFormat>(m_frame->format);
    const int flags = scalerFlags(m_width, m_height, w, h);
    uint8_t *dst[4] = {surface.pixels(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {surface.stride(), 0, 0, 0};
    if ((w == m_width && h == m_height) || !scalesInTwoPasses(format)) {
        m_scaler = sws_getCachedContext(m_scaler, m_width, m_height, format, w, h, AV_PIX_FMT_BGRA, flags, nullptr,
                                        nullptr, nullptr);
        if (!m_scaler)
            return kNoMemory;
        if (sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_height, dst, dstStride) != h)
            return kBadPicture;
        return 0;
    }
    // The planes at the drawn size (rows 32-byte aligned for the vectorised converter), then
    // the conversion at that size. The buffer grows only when the drawn size does.
    const int lumaStride = (w + 31) & ~31;
    const int chromaStride = ((w + 1) / 2 + 31) & ~31;
    const int chromaHeight = (h + 1) / 2;
    const size_t needed = static_cast<size_t>(lumaStride) * h + static_cast<size_t>(chromaStride) * chromaHeight * 2;
    if (m_scaled.size() < needed) {
        try {
            m_scaled.resize(needed);
        } catch (const std::bad_alloc &) {
            return kNoMemory;
        }
    }
    uint8_t *planes[4] = {m_scaled.data(), m_scaled.data() + static_cast<size_t>(lumaStride) * h,
                          m_scaled.data() + static_cast<size_t>(lumaStride) * h +
                              static_cast<size_t>(chromaStride) * chromaHeight,
                          nullptr};
    const int planeStrides[4] = {lumaStride, chromaStride, chromaStride, 0};
    m_scaler =
        sws_getCachedContext(m_scaler, m_width, m_height, format, w, h, format, flags, nullptr, nullptr, nullptr);
    m_converter =
        sws_getCachedContext(m_converter, w, h, format, w, h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    if (!m_scaler || !m_converter)
        return kNoMemory;
    if (sws_scale(m_scaler, m_frame->data, m_frame->linesize, 0, m_height, planes, planeStrides) != h)
        return kBadPicture;
    if (sws_scale(m_converter, planes, planeStrides, 0, h, dst, dstStride) != h)
        return kBadPicture;
    return 0;
}

bool H264Decoder::scalesInTwoPasses(int pixelFormat)
{
    return pixelFormat == AV_PIX_FMT_YUV420P || pixelFormat == AV_PIX_FMT_YUVJ420P;
}

} // namespace media
