// Encoded pictures shared by every connection and every simulator of the process that asks for
// the same picture options: each picture is rendered and encoded once, by the first connection
// that needs it, and a ring keeps the newest ones for the others.
//
// Picture numbers count frame periods since the process first made a source, so all sources of
// one rate agree on which picture is due. Thread-safe; encoding happens under the source's lock.
#pragma once

#include "tools/camsim/camsim.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace camsim {

struct EncodedFrame {
    uint64_t number = 0; // picture number
    uint64_t seq = 0;    // order of encoding within the source (the MPEG-4 prediction chain)
    bool key = true;     // JPEG pictures always are
    std::vector<uint8_t> bytes;
};

using FramePtr = std::shared_ptr<const EncodedFrame>;

struct PictureOptions {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t quality = 0;
    Video video = Video::Jpeg;
    double fps = 0; // > 0: the rate pictures are numbered at

    auto tie() const { return std::tie(width, height, quality, video, fps); }
    bool operator<(const PictureOptions &o) const { return tie() < o.tie(); }
};

class FrameSource {
public:
    // The process's source for these options, made when none is alive; null with *error when
    // its encoder cannot be set up.
    static std::shared_ptr<FrameSource> get(const PictureOptions &options, std::string *error);

    explicit FrameSource(const PictureOptions &options);
    ~FrameSource();

    // The picture number due now, and the milliseconds until `number` is due (0 when it is).
    uint64_t currentNumber() const;
    uint32_t msUntil(uint64_t number) const;

    // The picture to send for `number` to a client that last received `last` (null: none yet).
    // JPEG: picture `number` itself. MPEG-4: the picture that continues the client's chain
    // (possibly an older one it has not had yet), or a key picture to start a new chain; null
    // when nothing can be sent before the next period (a key picture is then made next).
    FramePtr next(uint64_t number, const FramePtr &last);

    // MPEG-4 configuration bytes (VOS, VO and VOL headers); empty for JPEG.
    const std::vector<uint8_t> &config() const;

private:
    bool open(std::string *error);
    FramePtr encodeLocked(uint64_t number, bool key);
    FramePtr findLocked(uint64_t number) const;

    struct Encoders;

    const PictureOptions m_options;
    const std::chrono::steady_clock::time_point m_epoch;
    mutable std::mutex m_mutex;
    std::unique_ptr<Encoders> m_encoders;
    std::vector<uint8_t> m_rgb;
    std::deque<FramePtr> m_ring; // newest last
    uint64_t m_seq = 0;
    uint64_t m_lastKeyNumber = 0;
    bool m_forceKey = true;
};

} // namespace camsim
