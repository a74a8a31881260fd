/*
 * Turns synthetic pictures into H.264 or H.265 access units and hands them out to sessions.
 * VideoSource::get keeps one live source per set of options in a process-wide map of weak
 * pointers. open sets up the libavcodec encoder and encodes a first key unit, so parameter sets
 * exist before any session description is asked for. next, under the source's mutex, returns a
 * unit from the ring of the newest units, or encodes a new one through encodeLocked when a later
 * picture is due. encodeLocked renders the picture, converts RGB to YUV 4:2:0, adds optional
 * noise, encodes it and takes the parameter sets from key units.
 */
#include "tools/camsim/rtsp_source.h"

#include "tools/camsim/picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

namespace camsim {

namespace {

// How many of the newest units the ring keeps; a session whose next unit has already been dropped
// from it is given a key unit instead.
constexpr size_t kRingSize = 16;

// The function-local static is fixed by the first call in the process, so sources made later
// number their pictures on the same clock.
std::chrono::steady_clock::time_point sourceEpoch()
{
    static const std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    return epoch;
}

// Local time of day with milliseconds, as "HH:MM:SS.mmm", drawn into each picture.
std::string clockText()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return text;
}

// H.264 types 7 and 8 are SPS and PPS; H.265 types 32 to 34 are VPS, SPS and PPS.
bool isParameterSet(RtspCodec codec, uint32_t type)
{
    return codec == RtspCodec::H264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
}

} // namespace

// A unit runs from just after one 00 00 01 to the next, and bytes before the first start code are
// dropped. For example, 00 00 00 01 67 AA 00 00 01 68 BB gives {67 AA} and {68 BB}.
std::vector<NalSpan> splitAnnexB(const uint8_t *data, size_t size)
{
    std::vector<NalSpan> out;
    size_t i = 0;
    size_t start = SIZE_MAX;
    while (i + 3 <= size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != SIZE_MAX) {
                size_t end = i;
                while (end > start && data[end - 1] == 0) // the zero of a four-byte start code
                    --end;
                // Two start codes back to back would make an empty unit, which is skipped.
                if (end > start)
                    out.push_back({data + start, end - start});
            }
            i += 3;
            start = i;
            continue;
        }
        ++i;
    }
    // The last unit runs to the end of the buffer; a start code at the very end adds nothing.
    if (start != SIZE_MAX && start < size)
        out.push_back({data + start, size - start});
    return out;
}

// The libavcodec free functions take pointers that are still null, so an Encoder that failed
// halfway through setup can still be destroyed.
struct VideoSource::Encoder {
    AVCodecContext *context = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    int64_t pts = 0;
    ~Encoder()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

// The registry lock is held while a new source opens and encodes its first unit, so concurrent
// calls with the same options wait for it rather than make a second encoder. sources[options]
// inserts an empty weak pointer when there is no entry, and locking it gives null.
std::shared_ptr<VideoSource> VideoSource::get(const VideoSourceOptions &options, std::string *error)
{
    static std::mutex mutex;
    static std::map<VideoSourceOptions, std::weak_ptr<VideoSource>> sources;
    std::lock_guard lock(mutex);
    if (auto alive = sources[options].lock())
        return alive;
    auto source = std::make_shared<VideoSource>(options);
    if (!source->open(error))
        return nullptr;
    sources[options] = source;
    // Drops the entries whose sources every holder has released, so the map holds only live option
    // sets.
    std::erase_if(sources, [](const auto &entry) { return entry.second.expired(); });
    return source;
}

VideoSource::VideoSource(const VideoSourceOptions &options) : m_options(options), m_epoch(sourceEpoch()) {}

VideoSource::~VideoSource() = default;

bool VideoSource::open(std::string *error)
{
    const bool h264 = m_options.codec == RtspCodec::H264;
    const char *name = h264 ? "libx264" : "libx265";
    const AVCodec *codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
        *error = std::string("libavcodec has no ") + name + " encoder";
        return false;
    }
    // (width | height) & 1 is nonzero when either side is odd; !(fps > 0) also rejects NaN.
    if (m_options.width < 16 || m_options.height < 16 || (m_options.width | m_options.height) & 1 ||
        !(m_options.fps > 0)) {
        *error = "the picture needs an even size of at least 16x16 and a frame rate";
        return false;
    }
    auto e = std::make_unique<Encoder>();
    e->context = avcodec_alloc_context3(codec);
    e->frame = av_frame_alloc();
    e->packet = av_packet_alloc();
    if (!e->context || !e->frame || !e->packet) {
        *error = "out of memory";
        return false;
    }
    AVCodecContext *c = e->context;
    c->width = static_cast<int>(m_options.width);
    c->height = static_cast<int>(m_options.height);
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One pts step is one frame period; av_d2q turns the rate into a fraction, for example 15 into
    // 15/1.
    c->time_base = av_inv_q(av_d2q(m_options.fps, 65535));
    c->framerate = av_d2q(m_options.fps, 65535);
    // A gop of 0 is taken as 1. keyint_min equal to it keeps the encoder from placing key units
    // closer together by itself.
    c->gop_size = static_cast<int>(std::max<uint32_t>(1, m_options.gop));
    c->keyint_min = c->gop_size;
    // With no B-frames, zerolatency and one thread, each frame sent yields its packet at once,
    // which the single send and receive in encodeLocked depends on.
    c->max_b_frames = 0;
    c->thread_count = 1;
    // Parameter sets in front of every key unit, as cameras send them: no global header.
    av_opt_set(c->priv_data, "preset", "ultrafast", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(c->priv_data, "forced-idr", 1, 0);
    if (m_options.quality > 0)
        av_opt_set_double(c->priv_data, "crf", std::min<uint32_t>(m_options.quality, 51), 0);
    if (h264) {
        av_opt_set(c->priv_data, "x264-params", "scenecut=0:sliced-threads=0", 0);
    } else {
        // repeat-headers=1 makes x265 put VPS, SPS and PPS in front of every key unit.
        av_opt_set(c->priv_data, "x265-params", "log-level=none:bframes=0:repeat-headers=1:scenecut=0:frame-threads=1",
                   0);
    }
    if (const int rc = avcodec_open2(c, codec, nullptr); rc < 0) {
        *error = std::string(name) + " refused the picture size or rate (" + std::to_string(rc) + ")";
        return false;
    }
    e->frame->format = AV_PIX_FMT_YUV420P;
    e->frame->width = c->width;
    e->frame->height = c->height;
    if (av_frame_get_buffer(e->frame, 0) < 0) {
        *error = "out of memory";
        return false;
    }
    m_encoder = std::move(e);
    // 3 bytes per pixel, rows packed without padding: the layout the conversion loop walks.
    m_rgb.resize(static_cast<size_t>(m_options.width) * m_options.height * 3);
    // The first key unit brings the parameter sets the session description needs.
    std::lock_guard lock(m_mutex);
    // encodeLocked changes state that next reads under the same lock.
    if (!encodeLocked(currentNumber(), true) || m_parameterSets.empty()) {
        *error = std::string(name) + " made no parameter sets";
        return false;
    }
    return true;
}

// Whole frame periods since the epoch: at 15 fps, 2.5 s gives 37.
uint64_t VideoSource::currentNumber() const
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_epoch).count();
    return static_cast<uint64_t>(seconds * m_options.fps);
}

// Rounded up so a session that sleeps this long does not wake early. At 15 fps, picture 38 is due
// at 2.5333 s, so at 2.5 s this returns 34.
uint32_t VideoSource::msUntil(uint64_t number) const
{
    const auto due = m_epoch + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(number) / m_options.fps));
    const auto now = std::chrono::steady_clock::now();
    if (due <= now)
        return 0;
    return static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

std::vector<std::vector<uint8_t>> VideoSource::parameterSets() const
{
    std::lock_guard lock(m_mutex);
    return m_parameterSets;
}

// The caller holds m_mutex.
UnitPtr VideoSource::encodeLocked(uint64_t number, bool key)
{
    renderPicture(m_rgb.data(), m_options.width, m_options.height, number, clockText());
    AVFrame *f = m_encoder->frame;
    // Gives the frame a buffer of its own if the encoder still references the previous one.
    if (av_frame_make_writable(f) < 0)
        return nullptr;
    // BT.601 studio range, 4:2:0 from the top-left pixel of each 2 x 2 block.
    const int w = f->width;
    const int h = f->height;
    // Integer BT.601 coefficients scaled by 256. White (255, 255, 255) gives Y = ((220 * 255 +
    // 128) >> 8) + 16 = 235 and U = V = 128.
    for (int y = 0; y < h; ++y) {
        const uint8_t *p = m_rgb.data() + static_cast<size_t>(y) * w * 3;
        uint8_t *yr = f->data[0] + static_cast<size_t>(y) * f->linesize[0];
        uint8_t *ur = f->data[1] + static_cast<size_t>(y / 2) * f->linesize[1];
        uint8_t *vr = f->data[2] + static_cast<size_t>(y / 2) * f->linesize[2];
        for (int x = 0; x < w; ++x, p += 3) {
            const int r = p[0], g = p[1], b = p[2];
            yr[x] = static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
            // Chroma is sampled only at even x and y.
            if (((x | y) & 1) == 0) {
                ur[x / 2] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
                vr[x / 2] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
            }
        }
    }
    if (m_options.noise > 0) {
        // xorshift64: cheap, and different in every picture, as sensor noise is.
        const int span = static_cast<int>(std::min<uint32_t>(m_options.noise, 64)) * 2 + 1;
        uint64_t x = m_noiseState;
        for (int y = 0; y < h; ++y) {
            uint8_t *row = f->data[0] + static_cast<size_t>(y) * f->linesize[0];
            for (int i = 0; i < w; ++i) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                const int v = row[i] + static_cast<int>(x % static_cast<uint64_t>(span)) - span / 2;
                row[i] = static_cast<uint8_t>(std::clamp(v, 16, 235));
            }
        }
        // The generator state carries over to the next picture, so each picture gets different
        // noise.
        m_noiseState = x;
    }
    // Forces a key unit once gop pictures by number have passed since the last one, however many
    // were skipped. With gop 15 and the last key at 100, picture 115 or any later one is forced.
    key = key || number >= m_lastKeyNumber + std::max<uint32_t>(1, m_options.gop);
    f->pts = m_encoder->pts++;
    // AV_PICTURE_TYPE_NONE leaves the choice of picture type to the encoder.
    f->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    int rc = avcodec_send_frame(m_encoder->context, f);
    if (rc >= 0)
        rc = avcodec_receive_packet(m_encoder->context, m_encoder->packet);
    if (rc < 0)
        return nullptr;
    auto unit = std::make_shared<AccessUnit>();
    unit->number = number;
    unit->seq = ++m_seq;
    // Taken from the packet rather than the request, since only the encoder knows what it made.
    unit->key = (m_encoder->packet->flags & AV_PKT_FLAG_KEY) != 0;
    unit->bytes.assign(m_encoder->packet->data, m_encoder->packet->data + m_encoder->packet->size);
    av_packet_unref(m_encoder->packet);
    if (unit->key) {
        m_lastKeyNumber = number;
        std::vector<std::vector<uint8_t>> sets;
        for (const NalSpan &nal : splitAnnexB(unit->bytes.data(), unit->bytes.size()))
            if (nal.size >= 2 && isParameterSet(m_options.codec, nalType(m_options.codec, nal.data)))
                sets.emplace_back(nal.data, nal.data + nal.size);
        // Parameter sets are replaced only when the key unit carried some. nal.size >= 2 covers
        // H.265's two-byte header.
        if (!sets.empty())
            m_parameterSets = std::move(sets);
    }
    m_ring.push_back(unit);
    if (m_ring.size() > kRingSize)
        m_ring.pop_front();
    return unit;
}

// Three cases follow. A session with a last unit gets that unit's successor by seq, so it follows
// the prediction chain. If it sent the newest unit, a new one is encoded only once a later picture
// is due. If its successor has left the ring, it gets the newest unit when that is a key unit. A
// starting session reuses a key unit made for the same picture. Otherwise a forced key unit is
// encoded if its picture is newer, and null means wait. For example, A starts at 40 and encodes
// key 40; B starting at 41 encodes key 41, which A then receives as 40's successor.
UnitPtr VideoSource::next(uint64_t number, const UnitPtr &last)
{
    std::lock_guard lock(m_mutex);
    const UnitPtr newest = m_ring.empty() ? nullptr : m_ring.back();
    if (last) {
        for (const UnitPtr &u : m_ring)
            if (u->seq == last->seq + 1)
                return u;
        if (newest && newest->seq == last->seq)
            return number > newest->number ? encodeLocked(number, false) : nullptr;
        // Fell out of the ring: start again at a key unit.
        if (newest && newest->key && newest->seq > last->seq)
            return newest;
    } else if (newest && newest->key && newest->number == number) {
        return newest;
    }
    if (!newest || number > newest->number)
        return encodeLocked(number, true);
    return nullptr;
}

void quietEncoderLog()
{
    // A process-wide setting: it quiets every libav component, not only the encoders.
    av_log_set_level(AV_LOG_ERROR);
}

} // namespace camsim
