// A CamWin's video sink: where the frame handler decodes the CamWin's pictures, and what its
// video widget paints from.
//
// Three surfaces take turns: the producer (the display thread running the frame handler, or
// the GUI thread through 0x913C) decodes into the back one; present() swaps it with the ready
// one under a short lock and marks the CamWin for the GUI thread (FrameMarks: one wake for any
// number of pictures); the GUI thread takes the ready one as its front one when it paints and
// paints it in place (a QImage over the surface's own memory). A picture that arrives before
// the last one was painted replaces it: a slow screen drops pictures, never capture. After
// the first pictures at a size nothing is allocated.
//
// The wanted size (device pixels of the video area, so the decoder picks its scale for the
// screen the CamWin is on) is set by the GUI thread and read by the producer.
#pragma once

#include "media/video_sink.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace ui {

class WakePipe;

// What changed in a CamWin, collected for the GUI thread.
namespace mark {
inline constexpr uint32_t kVideo = 1;     // a new picture
inline constexpr uint32_t kTimeStrip = 2; // the time stamp's second changed
inline constexpr uint32_t kRepaint = 4;   // state word, status: repaint the whole video area
inline constexpr uint32_t kTitle = 8;     // the title changed
} // namespace mark

// Per-CamWin change bits set from any thread and collected on the GUI thread.
class FrameMarks {
public:
    explicit FrameMarks(WakePipe *wake) : m_wake(wake) {}
    // Any thread; never blocks or allocates.
    void mark(uint32_t camWin, uint32_t bits);
    // GUI thread: calls visit(camWin, bits) for each CamWin marked since the last call.
    template <class Visit>
    void collect(Visit &&visit)
    {
        m_pending.store(false);
        for (uint32_t k = 1; k < m_bits.size(); ++k)
            if (const uint32_t bits = m_bits[k].exchange(0))
                visit(k, bits);
    }

private:
    WakePipe *m_wake;
    std::atomic<bool> m_pending{false};
    std::array<std::atomic<uint32_t>, 26> m_bits{};
};

class CamWinSink final : public media::VideoSink {
public:
    CamWinSink(uint32_t camWin, FrameMarks *marks) : m_camWin(camWin), m_marks(marks) {}

    // Producer side.
    void wantedSize(int *width, int *height) const override;
    media::Surface &drawSurface() override { return m_surfaces[m_back]; }
    void present() override;

    // Frame handler hooks (producer thread).
    void setTimeText(const std::string &text);
    // The capture time of the picture just presented (for the latency figures).
    void noteCaptureTime(uint64_t captureTime);

    // GUI thread.
    void setWantedSize(int width, int height);
    // Takes the newest presented picture as the front one: true when there was a newer one.
    bool takeNewest();
    const media::Surface &front() const { return m_surfaces[m_front]; }
    uint64_t frontSequence() const { return m_frontSequence; }
    uint64_t presentedCount() const { return m_presented.load(); }
    // The time stamp text ("YYYYMMDD hh:mm:ss"; empty before the first picture).
    std::string timeText() const;
    // The camera stopped: nothing to show until the next picture (surfaces keep their memory).
    void clear();
    // The front picture was painted at paintedAt (frame clock units, 100 ns): records its
    // capture-to-painted latency once, when its capture time is known (else noteCaptureTime
    // records it when it arrives). Latencies go to the process's collector when one is set.
    void painted(uint64_t paintedAt);

private:
    uint32_t m_camWin;
    FrameMarks *m_marks;
    std::array<media::Surface, 3> m_surfaces;
    int m_back = 0;  // producer
    int m_ready = 1; // shared, under m_mutex
    int m_front = 2; // GUI thread
    mutable std::mutex m_mutex;
    bool m_haveReady = false;
    std::array<uint64_t, 3> m_sequence{};  // per surface, under m_mutex
    std::array<uint64_t, 3> m_capture{};   // per surface, under m_mutex
    std::array<uint64_t, 3> m_paintedAt{}; // per surface, under m_mutex
    uint64_t m_nextSequence = 0;           // under m_mutex
    uint64_t m_frontSequence = 0;          // GUI thread
    std::atomic<uint64_t> m_presented{0};
    std::atomic<int> m_wantWidth{0};
    std::atomic<int> m_wantHeight{0};
    char m_timeText[20] = ""; // under m_mutex
};

// Capture-to-painted latencies (microseconds) of every CamWin, for the desktop benchmark.
// Off (nothing recorded) until enabled; thread-safe.
class LatencyCollector {
public:
    static LatencyCollector &instance();
    void enable(bool on);
    bool enabled() const { return m_enabled.load(); }
    void add(int64_t microseconds);
    std::vector<int64_t> take();
    uint64_t paintedPictures() const { return m_painted.load(); }
    void countPainted() { m_painted.fetch_add(1); }

private:
    std::atomic<bool> m_enabled{false};
    std::atomic<uint64_t> m_painted{0};
    std::mutex m_mutex;
    std::vector<int64_t> m_samples;
};

} // namespace ui
