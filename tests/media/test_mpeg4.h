// An MPEG-4 part 2 test stream made with libavcodec's own encoder.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace media_test {

struct EncodedFrame {
    std::vector<uint8_t> data;
    bool key = false;
};

// Encodes `count` frames of width x height with the libavcodec MPEG-4 encoder: the left half red,
// the right half blue, one key frame then predicted frames. The first packet carries the VOL
// header, as a camera's first frame does.
inline std::vector<EncodedFrame> encodeMpeg4Frames(int width, int height, int count)
{
    std::vector<EncodedFrame> out;
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec)
        return out;
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 25};
    c->gop_size = 100;
    c->max_b_frames = 0;
    c->bit_rate = 2000000;
    if (avcodec_open2(c, codec, nullptr) < 0) {
        avcodec_free_context(&c);
        return out;
    }
    AVFrame *f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = width;
    f->height = height;
    av_frame_get_buffer(f, 0);
    AVPacket *p = av_packet_alloc();
    auto drain = [&] {
        while (avcodec_receive_packet(c, p) == 0) {
            out.push_back({std::vector<uint8_t>(p->data, p->data + p->size), (p->flags & AV_PKT_FLAG_KEY) != 0});
            av_packet_unref(p);
        }
    };
    for (int i = 0; i < count; ++i) {
        av_frame_make_writable(f);
        // BT.601 limited range: red (81, 90, 240), blue (41, 240, 110).
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                f->data[0][y * f->linesize[0] + x] = x < width / 2 ? 81 : 41;
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                const bool left = x < width / 4;
                f->data[1][y * f->linesize[1] + x] = left ? 90 : 240;
                f->data[2][y * f->linesize[2] + x] = left ? 240 : 110;
            }
        f->pts = i;
        avcodec_send_frame(c, f);
        drain();
    }
    avcodec_send_frame(c, nullptr);
    drain();
    av_packet_free(&p);
    av_frame_free(&f);
    avcodec_free_context(&c);
    return out;
}

} // namespace media_test
