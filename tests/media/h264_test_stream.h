// H.264 and H.265 test streams made with libavcodec's libx264 and libx265 encoders: Annex-B
// access units, parameter sets in front of every key unit, no B pictures, as cameras send them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace media_test {

struct VideoUnit {
    std::vector<uint8_t> data;
    bool key = false;
};

// `count` pictures of width x height: the left half red, the right half blue, with a grey bar
// that moves one 16-pixel step per picture (so predicted pictures carry real changes), a key
// picture every `gop`. encoder: "libx264" or "libx265". Empty when the encoder is missing.
inline std::vector<VideoUnit> encodeVideo(const char *encoder, int width, int height, int count, int gop = 10)
{
    std::vector<VideoUnit> out;
    const AVCodec *codec = avcodec_find_encoder_by_name(encoder);
    if (!codec)
        return out;
    AVCodecContext *c = avcodec_alloc_context3(codec);
    c->width = width;
    c->height = height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, 15};
    c->framerate = AVRational{15, 1};
    c->gop_size = gop;
    c->max_b_frames = 0;
    c->thread_count = 1;
    if (std::string(encoder) == "libx264") {
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    } else {
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "x265-params", "log-level=none:bframes=0:repeat-headers=1", 0);
    }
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
        // BT.601 limited range: red (81, 90, 240), blue (41, 240, 110), grey bar (128).
        const int bar = (i * 16) % width;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                f->data[0][y * f->linesize[0] + x] =
                    (y < 16 && x >= bar && x < bar + 16) ? 128 : (x < width / 2 ? 81 : 41);
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < width / 2; ++x) {
                const bool left = x < width / 4;
                const bool grey = y < 8 && x * 2 >= bar && x * 2 < bar + 16;
                f->data[1][y * f->linesize[1] + x] = grey ? 128 : (left ? 90 : 240);
                f->data[2][y * f->linesize[2] + x] = grey ? 128 : (left ? 240 : 110);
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
