// Encoded H.264 / H.265 access units for the simulator's RTSP mode, shared by every session and
// every simulator of the process that asks for the same picture options: one live encoder
// (libavcodec's libx264 or libx265), as a camera has one encoder however many clients watch.
//
// Each access unit is one picture in Annex-B form (start codes), with the parameter sets in
// front of every key unit. Picture numbers count frame periods since the process first made a
// source (as FrameSource's do), so sessions agree on which picture is due; the unit is encoded
// by the first session that needs it. A new session starts at a key unit: the next picture
// due is made a key unit for it, as cameras do for a client that joins. A small ring keeps the
// newest units for sessions a little behind; one that falls out of it starts again at a key unit.
//
// Thread-safe; encoding happens under the source's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace camsim {

enum class RtspCodec : uint8_t { H264, H265 };

struct VideoSourceOptions {
    uint32_t width = 640; // even
    uint32_t height = 360;
    double fps = 15;      // > 0
    uint32_t gop = 30;    // pictures from one key unit to the next (at least 1)
    uint32_t quality = 0; // constant-quality factor 0..51 (0: the encoder's default)
    RtspCodec codec = RtspCodec::H264;
    // Sensor noise: each picture's brightness varies by up to +-noise levels per pixel, as a real
    // camera's does (0: a clean synthetic picture, which compresses and decodes unusually cheaply).
    uint32_t noise = 0;

    auto tie() const { return std::tie(width, height, fps, gop, quality, codec, noise); }
    bool operator<(const VideoSourceOptions &o) const { return tie() < o.tie(); }
};

struct AccessUnit {
    uint64_t number = 0; // picture number
    uint64_t seq = 0;    // order of encoding (the prediction chain)
    bool key = false;
    std::vector<uint8_t> bytes; // Annex-B
};
using UnitPtr = std::shared_ptr<const AccessUnit>;

// The NAL units of an Annex-B buffer, start codes removed (empty units skipped).
struct NalSpan {
    const uint8_t *data;
    size_t size;
};
std::vector<NalSpan> splitAnnexB(const uint8_t *data, size_t size);
// The NAL unit type of a unit's first byte(s).
inline uint32_t nalType(RtspCodec codec, const uint8_t *nal)
{
    return codec == RtspCodec::H264 ? (nal[0] & 0x1Fu) : ((nal[0] >> 1) & 0x3Fu);
}

class VideoSource {
public:
    // The process's source for these options, made when none is alive; null with *error when
    // the encoder cannot be set up.
    static std::shared_ptr<VideoSource> get(const VideoSourceOptions &options, std::string *error);

    explicit VideoSource(const VideoSourceOptions &options);
    ~VideoSource();
    VideoSource(const VideoSource &) = delete;
    VideoSource &operator=(const VideoSource &) = delete;

    const VideoSourceOptions &options() const { return m_options; }
    uint64_t currentNumber() const;
    uint32_t msUntil(uint64_t number) const;

    // The unit a session sends next, picture `number` being due: after `last` (the unit it
    // sent last, null for a session that starts) the next one in the chain, encoding it when
    // it is due and not yet made; a key unit for a session that starts or fell behind. Null
    // when nothing is due yet.
    UnitPtr next(uint64_t number, const UnitPtr &last);

    // The parameter sets (H.264: SPS, PPS; H.265: VPS, SPS, PPS) without start codes, for the
    // session description.
    std::vector<std::vector<uint8_t>> parameterSets() const;

private:
    struct Encoder;
    bool open(std::string *error);
    UnitPtr encodeLocked(uint64_t number, bool key);

    const VideoSourceOptions m_options;
    const std::chrono::steady_clock::time_point m_epoch;
    mutable std::mutex m_mutex;
    std::unique_ptr<Encoder> m_encoder;
    std::vector<uint8_t> m_rgb;
    std::deque<UnitPtr> m_ring; // newest last
    uint64_t m_seq = 0;
    uint64_t m_lastKeyNumber = 0;
    std::vector<std::vector<uint8_t>> m_parameterSets;
    uint64_t m_noiseState = 0x9E3779B97F4A7C15ull;
};

// Keeps the encoder library's own log to errors (libx264 prints its set-up and summary).
void quietEncoderLog();

} // namespace camsim
