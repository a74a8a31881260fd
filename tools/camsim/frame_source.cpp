/*
 * Produces the encoded pictures that connections share. get() keeps one FrameSource per distinct
 * PictureOptions through weak pointers, opening each new source before handing it out, so a source
 * lives only while someone holds it. Picture numbers are time since a process-wide epoch times
 * fps, so every source agrees on which picture is due. next() works under the source's mutex on a
 * ring of the newest eight pictures, encoding only when the number asked is newer than the ring's
 * newest. JPEG pictures stand alone; MPEG-4 clients follow the ring by seq and restart at a key
 * picture when they fall behind.
 */
#include "tools/camsim/frame_source.h"

#include "tools/camsim/encode.h"
#include "tools/camsim/picture.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

namespace camsim {

namespace {

constexpr size_t kRingSize = 8;

// The static is set on the first call, so every source measures from the same instant.
std::chrono::steady_clock::time_point processEpoch()
{
    static const std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    return epoch;
}

// Text drawn on each picture: local time as HH:MM:SS plus milliseconds.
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

} // namespace

struct FrameSource::Encoders {
    JpegEncoder jpeg;
    Mpeg4Encoder mpeg4;
};

std::shared_ptr<FrameSource> FrameSource::get(const PictureOptions &options, std::string *error)
{
    static std::mutex mutex;
    static std::map<PictureOptions, std::weak_ptr<FrameSource>> sources;
    std::lock_guard lock(mutex);
    // operator[] adds an empty entry when absent; lock() gives null for it and for expired ones.
    if (auto alive = sources[options].lock())
        return alive;
    auto source = std::make_shared<FrameSource>(options);
    // A failed open leaves an expired entry behind, which the erase after a later success removes.
    if (!source->open(error))
        return nullptr;
    sources[options] = source;
    // Drop the entries of sources nobody holds any more.
    std::erase_if(sources, [](const auto &entry) { return entry.second.expired(); });
    return source;
}

FrameSource::FrameSource(const PictureOptions &options)
    : m_options(options), m_epoch(processEpoch()), m_encoders(std::make_unique<Encoders>())
{
}

FrameSource::~FrameSource() = default;

bool FrameSource::open(std::string *error)
{
    // One RGB buffer per source, e.g. 640 x 480 x 3 = 921600 bytes, reused for every picture.
    m_rgb.resize(static_cast<size_t>(m_options.width) * m_options.height * 3);
    if (m_options.video == Video::Jpeg) {
        if (!m_encoders->jpeg.ready()) {
            *error = m_encoders->jpeg.error();
            return false;
        }
        return true;
    }
    if (!m_encoders->mpeg4.open(m_options.width, m_options.height, m_options.fps, m_options.quality)) {
        *error = m_encoders->mpeg4.error();
        return false;
    }
    // A camera part carries at most 32 configuration bytes.
    if (m_encoders->mpeg4.config().size() > 32 || m_encoders->mpeg4.config().empty()) {
        *error = "MPEG-4 configuration is " + std::to_string(m_encoders->mpeg4.config().size()) +
                 " bytes, a part carries 1 to 32";
        return false;
    }
    return true;
}

uint64_t FrameSource::currentNumber() const
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_epoch).count();
    // Worked: 2.55 seconds after the epoch at 10 fps gives picture 25.
    return static_cast<uint64_t>(seconds * m_options.fps);
}

// Worked: picture 26 at 10 fps is due 2.6 seconds after the epoch; rounding up keeps a wait of the
// result from ending early.
uint32_t FrameSource::msUntil(uint64_t number) const
{
    const auto due = m_epoch + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(number) / m_options.fps));
    const auto now = std::chrono::steady_clock::now();
    if (due <= now)
        return 0;
    return static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

const std::vector<uint8_t> &FrameSource::config() const
{
    return m_encoders->mpeg4.config();
}

FramePtr FrameSource::findLocked(uint64_t number) const
{
    for (const FramePtr &f : m_ring) {
        if (f->number == number)
            return f;
    }
    return nullptr;
}

// Needs m_mutex held: it renders into the shared m_rgb and changes the ring and key state.
FramePtr FrameSource::encodeLocked(uint64_t number, bool key)
{
    renderPicture(m_rgb.data(), m_options.width, m_options.height, number, clockText());
    auto frame = std::make_shared<EncodedFrame>();
    frame->number = number;
    // seq rises with each encode and orders the ring for MPEG-4 clients, whose numbers may skip.
    frame->seq = ++m_seq;
    bool ok;
    if (m_options.video == Video::Jpeg) {
        ok = m_encoders->jpeg.encode(m_rgb.data(), m_options.width, m_options.height, m_options.quality, frame->bytes);
    } else {
        // A key picture about once a second, or at once when a client needs one to start.
        const uint64_t gop = std::max<uint64_t>(1, static_cast<uint64_t>(std::lround(m_options.fps)));
        // Worked: fps 10 gives gop 10, so after a key at picture 40, picture 50 is forced to be a
        // key. Only a picture the encoder really made intra resets this.
        key = key || m_forceKey || number >= m_lastKeyNumber + gop;
        ok = m_encoders->mpeg4.encode(m_rgb.data(), key, frame->bytes, &frame->key);
        if (ok && frame->key) {
            m_lastKeyNumber = number;
            m_forceKey = false;
        }
    }
    if (!ok) {
        // The chain is broken: whatever comes next must be a key picture.
        m_forceKey = true;
        return nullptr;
    }
    m_ring.push_back(frame);
    if (m_ring.size() > kRingSize)
        m_ring.pop_front();
    return frame;
}

// last is the picture this client sent before (null at its start), and a null result means nothing
// to send yet.
FramePtr FrameSource::next(uint64_t number, const FramePtr &last)
{
    std::lock_guard lock(m_mutex);
    const FramePtr newest = m_ring.empty() ? nullptr : m_ring.back();
    if (m_options.video == Video::Jpeg) {
        if (FramePtr f = findLocked(number))
            return f;
        if (!newest || number > newest->number)
            return encodeLocked(number, true);
        return newest; // a client far behind gets the newest picture
    }

    if (last) {
        // The direct successor keeps the client's decoding chain unbroken.
        for (const FramePtr &f : m_ring) {
            if (f->seq == last->seq + 1)
                return f;
        }
        // The client holds the newest: encode the next predicted picture only once it is due, else
        // null so it waits.
        if (newest && newest->seq == last->seq)
            return number > newest->number ? encodeLocked(number, false) : nullptr;
        // Fell out of the ring: start again at a key picture.
        if (newest && newest->key && newest->seq > last->seq)
            return newest;
    } else if (newest && newest->key) {
        // A new client starts at the newest picture only if it is a key.
        return newest;
    }
    // Nothing suitable in the ring: encode a key picture when one is due.
    if (!newest || number > newest->number)
        return encodeLocked(number, true);
    // Not due yet: the next encode becomes a key picture and the client waits for it.
    m_forceKey = true;
    return nullptr;
}

} // namespace camsim
