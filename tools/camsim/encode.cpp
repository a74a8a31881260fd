/*
 * Wraps TurboJPEG and libavcodec in two encoder classes. JpegEncoder makes one compressor handle
 * at construction, and each encode() compresses a packed RGB buffer at 4:2:0 into a vector.
 * Mpeg4Encoder must be opened before encode(): open() builds a codec context, frame and packet in
 * an Av holder, copies the configuration from the context's extradata, and installs the holder
 * only when every step succeeded. encode() converts RGB to YUV 4:2:0 in that frame, sends it and
 * takes one packet back.
 */
#include "tools/camsim/encode.h"

#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include <algorithm>
#include <cmath>

namespace camsim {

// tjInitCompress may give a null handle; ready(), encode() and error() each check for it.
JpegEncoder::JpegEncoder() : m_handle(tjInitCompress()) {}

JpegEncoder::~JpegEncoder()
{
    if (m_handle)
        tjDestroy(static_cast<tjhandle>(m_handle));
}

bool JpegEncoder::encode(const uint8_t *rgb, uint32_t width, uint32_t height, uint32_t quality,
                         std::vector<uint8_t> &out)
{
    if (!m_handle)
        return false;
    // A null buffer with size 0 lets TurboJPEG allocate the output; it is freed after copying,
    // whether or not compression succeeded.
    unsigned char *jpeg = nullptr;
    unsigned long size = 0;
    // A pitch of 0 tells TurboJPEG the rows are packed at width * 3 bytes.
    const int rc =
        tjCompress2(static_cast<tjhandle>(m_handle), rgb, static_cast<int>(width), 0, static_cast<int>(height),
                    TJPF_RGB, &jpeg, &size, TJSAMP_420, static_cast<int>(quality), TJFLAG_FASTDCT);
    // On failure out keeps whatever it held before.
    if (rc == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    return rc == 0;
}

std::string JpegEncoder::error() const
{
    return m_handle ? tjGetErrorStr2(static_cast<tjhandle>(m_handle)) : "TurboJPEG compressor not available";
}

// Owns the three libavcodec objects, so an early return from open() frees whatever was already
// allocated.
struct Mpeg4Encoder::Av {
    AVCodecContext *context = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    ~Av()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

Mpeg4Encoder::Mpeg4Encoder() = default;
Mpeg4Encoder::~Mpeg4Encoder() = default;

bool Mpeg4Encoder::open(uint32_t width, uint32_t height, double fps, uint32_t quality)
{
    // Reopening drops the old context and configuration first, so a failed open() leaves m_av null
    // and later encode() calls return false.
    m_av.reset();
    m_config.clear();
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) {
        m_error = "libavcodec has no MPEG-4 part 2 encoder";
        return false;
    }
    auto av = std::make_unique<Av>();
    av->context = avcodec_alloc_context3(codec);
    av->frame = av_frame_alloc();
    av->packet = av_packet_alloc();
    if (!av->context || !av->frame || !av->packet) {
        m_error = "out of memory";
        return false;
    }
    AVCodecContext *c = av->context;
    c->width = static_cast<int>(width);
    c->height = static_cast<int>(height);
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // The stream's time base must fit 16 bits.
    c->time_base = av_inv_q(av_d2q(fps, 65535));
    // With fps 10, av_d2q gives 10/1 and time_base is 1/10, so each pts step in encode() is one
    // frame; an fps like 29.97 becomes a ratio whose terms stay within 65535.
    c->framerate = av_d2q(fps, 65535);
    c->gop_size = 600; // the largest it takes; key pictures come when asked for, well before
    c->max_b_frames = 0;
    c->thread_count = 1;
    // Configuration apart from the pictures; bit-exact leaves out the encoder's name string,
    // which would not fit the 32 configuration bytes a camera part carries.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER | AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_QSCALE;
    // Maps quality 1 to quantiser 31 and 100 to 2; quality 80 gives 31 - 79 * 29 / 99 = 31 - 23 =
    // 8, fixed for every picture through AV_CODEC_FLAG_QSCALE.
    const int q = 31 - static_cast<int>((std::clamp<uint32_t>(quality, 1, 100) - 1) * 29 / 99);
    c->global_quality = FF_QP2LAMBDA * q;
    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) {
        m_error = "MPEG-4 encoder refused the picture size or rate (" + std::to_string(rc) + ")";
        return false;
    }
    av->frame->format = AV_PIX_FMT_YUV420P;
    av->frame->width = c->width;
    av->frame->height = c->height;
    if (av_frame_get_buffer(av->frame, 0) < 0) {
        m_error = "out of memory";
        return false;
    }
    // With the global-header flag the configuration headers land in extradata rather than in the
    // pictures.
    m_config.assign(c->extradata, c->extradata + c->extradata_size);
    m_pts = 0;
    m_av = std::move(av);
    return true;
}

bool Mpeg4Encoder::encode(const uint8_t *rgb, bool key, std::vector<uint8_t> &out, bool *isKey)
{
    if (!m_av)
        return false;
    AVFrame *f = m_av->frame;
    // Gives the frame a fresh buffer if the encoder still references the old one, before it is
    // overwritten.
    if (av_frame_make_writable(f) < 0) {
        m_error = "out of memory";
        return false;
    }
    // BT.601 studio range, 4:2:0 by taking the top-left pixel of each 2 x 2 block for colour.
    const int w = f->width;
    const int h = f->height;
    // Worked: white (255, 255, 255) gives Y = ((220 * 255 + 128) >> 8) + 16 = 235. Colour is
    // written only at even x and y, so pixel (2, 2) fills ur[1] of chroma row 1.
    for (int y = 0; y < h; ++y) {
        const uint8_t *p = rgb + static_cast<size_t>(y) * w * 3;
        uint8_t *yr = f->data[0] + static_cast<size_t>(y) * f->linesize[0];
        uint8_t *ur = f->data[1] + static_cast<size_t>(y / 2) * f->linesize[1];
        uint8_t *vr = f->data[2] + static_cast<size_t>(y / 2) * f->linesize[2];
        for (int x = 0; x < w; ++x, p += 3) {
            const int r = p[0], g = p[1], b = p[2];
            yr[x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
            if (((x | y) & 1) == 0) {
                ur[x / 2] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
                vr[x / 2] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            }
        }
    }
    f->pts = m_pts++;
    f->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    int rc = avcodec_send_frame(m_av->context, f);
    // Expects this frame's packet at once; any error, including a request for more input, is
    // reported as failure.
    if (rc >= 0)
        rc = avcodec_receive_packet(m_av->context, m_av->packet);
    if (rc < 0) {
        m_error = "MPEG-4 encode failed (" + std::to_string(rc) + ")";
        return false;
    }
    out.assign(m_av->packet->data, m_av->packet->data + m_av->packet->size);
    *isKey = (m_av->packet->flags & AV_PKT_FLAG_KEY) != 0;
    av_packet_unref(m_av->packet);
    return true;
}

} // namespace camsim
