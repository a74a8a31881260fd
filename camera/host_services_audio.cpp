// The audio services: AAC frames through libavcodec, 4-bit IMA ADPCM codes by hand (the
// state lives in the driver's block, so a library decoder with its own state does not fit).
#include "camera/host_services.h"
#include "camera/host_services_internal.h"

#include "platform/fault_guard.h"
#include "platform/rc.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace camera {

namespace {

// Returned for frames libavcodec rejects, and for any libav error other than ENOMEM or EINVAL.
constexpr uint32_t kInvalidData = rc::InvalidData; // the decoder refused the frame

// ---- IMA ADPCM ------------------------------------------------------------------------

constexpr int16_t kImaSteps[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

// Indexed by the whole nibble. The second half repeats the first, because the sign bit does not
// change how far the step index moves.
constexpr int8_t kImaIndexShift[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

// One code as the IMA/DVI recommendation computes it (shifts and adds, not a multiplication,
// so every decoder that follows it gives the same samples).
int16_t expandNibble(int &predictor, int &index, unsigned nibble)
{
    // Example with step 16 and nibble 7: diff = 2 + 16 + 8 + 4 = 30, added because bit 8 is clear.
    // The predictor is clamped to 16 bits, and the index stays within 0..88, the table's range.
    const int step = kImaSteps[index];
    int diff = step >> 3;
    if (nibble & 4)
        diff += step;
    if (nibble & 2)
        diff += step >> 1;
    if (nibble & 1)
        diff += step >> 2;
    predictor += (nibble & 8) ? -diff : diff;
    predictor = std::clamp(predictor, -32768, 32767);
    index = std::clamp(index + kImaIndexShift[nibble & 15], 0, 88);
    return static_cast<int16_t>(predictor);
}

void putSample(uint8_t *out, int16_t sample)
{
    std::memcpy(out, &sample, sizeof sample); // little-endian PCM; out need not be aligned
}

// ---- AAC ------------------------------------------------------------------------------

constexpr uint8_t kAacStateMark = 0xAA; // state byte 0 once the host has seen the stream

// One libavcodec decoder per (camera, state block) pair. It owns its context, packet and frame.
struct AacDecoder {
    AVCodecContext *context = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    // The framing and configuration the decoder was opened with, compared on every call to decide
    // whether it can be reused.
    uint32_t flags = 0;
    uint32_t config = 0;
    bool busy = false;          // a decode was under way when a fault left it
    std::vector<uint8_t> input; // the frame with libavcodec's zero padding behind it

    // The libav free functions take the pointer's address and accept null, so a decoder that was
    // only partly opened can still be destroyed.
    ~AacDecoder()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
    }
};

using DecoderKey = std::pair<uint32_t, const uint8_t *>; // camera, state block

// Guards only the map. Decoding itself runs after the lock is released.
std::mutex g_decoderMutex;
// Keyed by camera number and by the address of the driver's state block, so two streams on one
// camera thread get separate decoders.
std::map<DecoderKey, std::unique_ptr<AacDecoder>> g_decoders;

uint32_t rcFromAvError(int err)
{
    if (err == AVERROR(ENOMEM))
        return rc::NotEnoughMemory;
    if (err == AVERROR(EINVAL))
        return rc::InvalidParameter;
    return kInvalidData;
}

// A decoder for the stream; null with *code set when libavcodec cannot give one.
std::unique_ptr<AacDecoder> openDecoder(uint32_t flags, uint32_t config, uint32_t *code)
{
    // NotSupported when the linked libavcodec has no AAC decoder.
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (!codec) {
        *code = rc::NotSupported;
        return nullptr;
    }
    auto decoder = std::make_unique<AacDecoder>();
    decoder->flags = flags;
    decoder->config = config;
    decoder->context = avcodec_alloc_context3(codec);
    decoder->packet = av_packet_alloc();
    decoder->frame = av_frame_alloc();
    // Returning drops the unique_ptr, whose destructor frees whichever of the three allocations
    // succeeded.
    if (!decoder->context || !decoder->packet || !decoder->frame) {
        *code = rc::NotEnoughMemory;
        return nullptr;
    }
    // Raw frames carry no header, so the configuration has to reach the decoder as extradata; ADTS
    // frames carry it in every header.
    if (flags == CAMDRV_AAC_RAW) {
        // The AudioSpecificConfig, as a 16-bit big-endian word (ISO 14496-3 1.6.2.1).
        auto *extra = static_cast<uint8_t *>(av_mallocz(2 + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!extra) {
            *code = rc::NotEnoughMemory;
            return nullptr;
        }
        // Example: config 0x1210 becomes the bytes 12 10. The padding after them is zero from
        // av_mallocz. The context owns the buffer, and avcodec_free_context frees it.
        extra[0] = static_cast<uint8_t>(config >> 8);
        extra[1] = static_cast<uint8_t>(config);
        decoder->context->extradata = extra;
        decoder->context->extradata_size = 2;
    }
    const int err = avcodec_open2(decoder->context, codec, nullptr);
    if (err < 0) {
        *code = rcFromAvError(err);
        return nullptr;
    }
    *code = rc::Ok;
    return decoder;
}

// The decoder for (camera, state): opened anew for a new stream (state byte 0), a changed
// framing or configuration, or after a fault inside the previous decode. The state block is
// the driver's memory: it is read and marked outside the lock, so that a bad pointer cannot
// fault while the lock is held.
AacDecoder *decoderFor(uint32_t camera, uint8_t *state, uint32_t flags, uint32_t config, uint32_t *code)
{
    // The driver's byte is read here, inside the caller's guard. A mark other than the host's
    // means the driver has started a new stream.
    const bool newStream = state[0] != kAacStateMark;
    AacDecoder *decoder = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_decoderMutex);
        // operator[] inserts an empty slot for an unseen key. If opening fails, that slot is
        // erased, so no null entry remains in the map.
        auto &slot = g_decoders[DecoderKey(camera, state)];
        // A busy decoder means a fault left a previous decode half done, so its internal state is
        // discarded and a new decoder is opened.
        if (!slot || newStream || slot->busy || slot->flags != flags || slot->config != config) {
            slot = openDecoder(flags, config, code);
            if (!slot) {
                g_decoders.erase(DecoderKey(camera, state));
                return nullptr;
            }
        }
        decoder = slot.get();
    }
    // The driver's block is marked only after the lock is released, so a bad pointer cannot fault
    // while the mutex is held.
    state[0] = kAacStateMark;
    *code = rc::Ok;
    return decoder;
}

int16_t toPcm(float v)
{
    // NaN is the only value not equal to itself, and std::clamp gives no defined result for it.
    if (!(v == v))
        return 0; // NaN
    v = std::clamp(v, -1.0f, 1.0f);
    // Example: 0.5 scales to 16383.5, which lrintf rounds to 16384 under the default rounding;
    // -1.0 gives -32767.
    return static_cast<int16_t>(std::lrintf(v * 32767.0f));
}

// Appends the frame as interleaved 16-bit samples: 0, 111 when it does not fit, 120 for a
// sample format we do not convert.
uint32_t appendFrame(const AVFrame *frame, uint8_t *out, uint32_t capacity, uint32_t *written)
{
    const int channels = frame->ch_layout.nb_channels;
    const int samples = frame->nb_samples;
    if (channels <= 0 || samples < 0)
        return kInvalidData;
    // The product is computed in 64 bits so it cannot wrap. Example: 1024 stereo samples need 4096
    // bytes, and the check runs before anything is written.
    const uint64_t bytes = static_cast<uint64_t>(channels) * static_cast<uint64_t>(samples) * 2;
    if (*written + bytes > capacity)
        return rc::BufferOverflow;
    uint8_t *p = out + *written;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    for (int i = 0; i < samples; ++i) {
        for (int c = 0; c < channels; ++c) {
            int16_t s;
            switch (format) {
            // Planar formats read plane c at index i; packed formats read plane 0 at i*channels+c.
            // Either way the output is interleaved.
            case AV_SAMPLE_FMT_FLTP:
                s = toPcm(reinterpret_cast<const float *>(frame->extended_data[c])[i]);
                break;
            case AV_SAMPLE_FMT_FLT:
                s = toPcm(reinterpret_cast<const float *>(frame->extended_data[0])[i * channels + c]);
                break;
            case AV_SAMPLE_FMT_S16P:
                s = reinterpret_cast<const int16_t *>(frame->extended_data[c])[i];
                break;
            case AV_SAMPLE_FMT_S16:
                s = reinterpret_cast<const int16_t *>(frame->extended_data[0])[i * channels + c];
                break;
            default:
                // Returns before *written is advanced, so partly converted samples are not
                // counted.
                return rc::NotSupported;
            }
            putSample(p, s);
            p += 2;
        }
    }
    *written += static_cast<uint32_t>(bytes);
    return rc::Ok;
}

uint32_t decodeAac(AacDecoder &decoder, const uint8_t *in, uint32_t inLength, uint8_t *out, uint32_t capacity,
                   uint32_t *written, uint32_t *format)
{
    // libavcodec may read past the end of a packet, so the frame is copied into a buffer followed
    // by zeroed padding.
    decoder.input.assign(static_cast<size_t>(inLength) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(decoder.input.data(), in, inLength);
    decoder.packet->data = decoder.input.data();
    decoder.packet->size = static_cast<int>(inLength);

    int err = avcodec_send_packet(decoder.context, decoder.packet);
    // The packet is cleared after sending, so it does not keep pointing into input between calls.
    decoder.packet->data = nullptr;
    decoder.packet->size = 0;
    if (err < 0)
        return rcFromAvError(err);
    uint32_t result = rc::Ok;
    // Drains every frame the packet produced until the decoder asks for more input.
    for (;;) {
        err = avcodec_receive_frame(decoder.context, decoder.frame);
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            break;
        if (err < 0)
            return rcFromAvError(err);
        // After the first failure, frames are still received and unreferenced so the decoder holds
        // nothing stale, but nothing more is written and the first error is kept.
        if (result == rc::Ok) {
            result = appendFrame(decoder.frame, out, capacity, written);
            // Example: 44100 Hz stereo gives 0x0200AC44, with the rate in the low 24 bits and the
            // channel count in the top byte.
            if (format) {
                *format = (static_cast<uint32_t>(decoder.frame->sample_rate) & 0xFFFFFF) |
                          (static_cast<uint32_t>(decoder.frame->ch_layout.nb_channels) << 24);
            }
        }
        av_frame_unref(decoder.frame);
    }
    return result;
}

} // namespace

namespace services {

uint32_t AdpcmDecode(uint32_t nibbleOrder, const uint8_t *in, uint32_t inLength, uint8_t *out, uint32_t *outLength,
                     CamdrvAdpcmState *state)
{
    return platform::guarded([&]() -> uint32_t {
        if (!in || !out || !outLength || !state)
            return rc::InvalidParameter;
        // Bytes beyond the cap are ignored. Each input byte yields two 16-bit samples, that is 4
        // output bytes.
        const uint32_t n = std::min(inLength, CAMDRV_ADPCM_MAX_INPUT);
        // Checked before the first write, using the capped count.
        if (*outLength < n * 4)
            return rc::BufferOverflow; // never write past what the caller has
        // A state block that is not yet initialised starts from predictor 0 and step index 0.
        if (!state->initialised) {
            state->predictor = 0;
            state->stepIndex = 0;
            state->initialised = 1;
        }
        int predictor = state->predictor;
        // The index comes from driver memory, so it is clamped to keep the table lookup in range.
        int index = std::min<int>(state->stepIndex, 88);
        // Order 0 decodes the low nibble first, and any other value the high nibble first.
        // Example: byte 0x3A gives nibble A then 3 with order 0.
        const bool lowFirst = nibbleOrder == 0;
        for (uint32_t i = 0; i < n; ++i) {
            const unsigned byte = in[i];
            const unsigned first = lowFirst ? (byte & 15) : (byte >> 4);
            const unsigned second = lowFirst ? (byte >> 4) : (byte & 15);
            putSample(out + 4 * i, expandNibble(predictor, index, first));
            putSample(out + 4 * i + 2, expandNibble(predictor, index, second));
        }
        // Written back so the next call continues the same stream from where this one stopped.
        state->predictor = static_cast<int16_t>(predictor);
        state->stepIndex = static_cast<uint8_t>(index);
        *outLength = n * 4;
        return rc::Ok;
    });
}

uint32_t AacDecode(uint32_t flags, const uint8_t *in, uint32_t inLength, uint8_t *out, uint32_t *outLength,
                   uint32_t *format, uint8_t *state, uint32_t config)
{
    // The calling camera is looked up before the guard is entered.
    const uint32_t camera = callingCamera();
    return platform::guarded([&]() -> uint32_t {
        if (!in || inLength == 0 || inLength > (1u << 24) || !out || !outLength || !state)
            return rc::InvalidParameter;
        if (flags != CAMDRV_AAC_ADTS && flags != CAMDRV_AAC_RAW)
            return rc::InvalidParameter;
        // ADTS ignores config, so it is forced to 0; otherwise a changing value from the driver
        // would reopen the decoder needlessly.
        if (flags == CAMDRV_AAC_ADTS)
            config = 0;
        const uint32_t capacity = *outLength;
        uint32_t code = rc::Ok;
        AacDecoder *decoder = decoderFor(camera, state, flags, config, &code);
        if (!decoder)
            return code;
        // If a fault escapes decodeAac, busy stays true, and the next decoderFor call replaces the
        // decoder.
        decoder->busy = true;
        uint32_t written = 0;
        code = decodeAac(*decoder, in, inLength, out, capacity, &written, format);
        decoder->busy = false;
        *outLength = code == rc::Ok ? written : 0;
        return code;
    });
}

} // namespace services

// Erasing an entry destroys its AacDecoder, which frees the libav objects. Entries belonging to
// other cameras are kept.
void releaseAudioDecoders(uint32_t camera)
{
    std::lock_guard<std::mutex> lock(g_decoderMutex);
    for (auto it = g_decoders.begin(); it != g_decoders.end();) {
        if (it->first.first == camera)
            it = g_decoders.erase(it);
        else
            ++it;
    }
}

void releaseAllAudioDecoders()
{
    std::lock_guard<std::mutex> lock(g_decoderMutex);
    g_decoders.clear();
}

size_t audioDecoderCount()
{
    std::lock_guard<std::mutex> lock(g_decoderMutex);
    return g_decoders.size();
}

} // namespace camera
