/*
 * Passes pictures between threads with three surface indices: present swaps back and ready under
 * m_mutex and gives the ready surface a new sequence number, and takeNewest swaps ready into front
 * on the GUI thread. The capture time (noteCaptureTime) and the paint time (painted) are stored
 * per surface, and whichever of the two comes second records the latency, so their order does not
 * matter. FrameMarks merges marks into a single wake for each collect.
 */
#include "ui/qt/camwin_sink.h"

#include "ui/qt/wake_pipe.h"

#include <cstring>
#include <utility>

namespace ui {

void FrameMarks::mark(uint32_t camWin, uint32_t bits)
{
    // Slot 0 is unused; numbers 0 and 26 or above are dropped without a mark.
    if (camWin == 0 || camWin >= m_bits.size())
        return;
    m_bits[camWin].fetch_or(bits);
    // Only the first mark after collect clears m_pending wakes the GUI thread: ten presents
    // between collects give one wake.
    if (!m_pending.exchange(true) && m_wake)
        m_wake->wake();
}

void CamWinSink::wantedSize(int *width, int *height) const
{
    *width = m_wantWidth.load(std::memory_order_relaxed);
    *height = m_wantHeight.load(std::memory_order_relaxed);
}

void CamWinSink::setWantedSize(int width, int height)
{
    m_wantWidth.store(std::max(0, width), std::memory_order_relaxed);
    m_wantHeight.store(std::max(0, height), std::memory_order_relaxed);
}

void CamWinSink::present()
{
    {
        std::lock_guard lock(m_mutex);
        // Only indices are swapped; an unpainted ready picture becomes the next back surface and
        // is overwritten, which drops it.
        std::swap(m_back, m_ready);
        m_haveReady = true;
        m_sequence[m_ready] = ++m_nextSequence;
        // The surface now holds a new picture, so its old capture and paint times are cleared.
        m_capture[m_ready] = 0;
        m_paintedAt[m_ready] = 0;
    }
    m_presented.fetch_add(1, std::memory_order_relaxed);
    if (m_marks)
        m_marks->mark(m_camWin, mark::kVideo);
}

void CamWinSink::setTimeText(const std::string &text)
{
    {
        std::lock_guard lock(m_mutex);
        // The text is cut to 19 characters plus the terminating NUL.
        const size_t n = std::min(text.size(), sizeof m_timeText - 1);
        std::memcpy(m_timeText, text.data(), n);
        m_timeText[n] = '\0';
    }
    if (m_marks)
        m_marks->mark(m_camWin, mark::kTimeStrip);
}

std::string CamWinSink::timeText() const
{
    std::lock_guard lock(m_mutex);
    return m_timeText;
}

void CamWinSink::noteCaptureTime(uint64_t captureTime)
{
    LatencyCollector &latency = LatencyCollector::instance();
    if (!latency.enabled())
        return;
    std::lock_guard lock(m_mutex);
    // The picture just presented is the newest sequence: still ready, or already the front.
    for (int i = 0; i < 3; ++i) {
        if (m_sequence[i] != m_nextSequence || i == m_back)
            continue;
        m_capture[i] = captureTime;
        if (m_paintedAt[i] != 0 && m_paintedAt[i] > captureTime)
            latency.add(static_cast<int64_t>(m_paintedAt[i] - captureTime) / 10);
    }
}

bool CamWinSink::takeNewest()
{
    std::lock_guard lock(m_mutex);
    if (!m_haveReady)
        return false;
    // The old front moves to the ready slot, but with m_haveReady false it is not taken again
    // until the next present.
    std::swap(m_front, m_ready);
    m_haveReady = false;
    m_frontSequence = m_sequence[m_front];
    return true;
}

void CamWinSink::painted(uint64_t paintedAt)
{
    LatencyCollector &latency = LatencyCollector::instance();
    if (!latency.enabled())
        return;
    std::lock_guard lock(m_mutex);
    // Each picture is recorded once; sequence 0 means no presented picture was ever placed in this
    // surface.
    if (m_paintedAt[m_front] != 0 || m_sequence[m_front] == 0)
        return;
    m_paintedAt[m_front] = paintedAt;
    latency.countPainted();
    if (m_capture[m_front] != 0 && paintedAt > m_capture[m_front])
        latency.add(static_cast<int64_t>(paintedAt - m_capture[m_front]) / 10);
}

void CamWinSink::clear()
{
    std::lock_guard lock(m_mutex);
    m_haveReady = false;
    m_surfaces[m_front].resize(0, 0);
    m_frontSequence = 0;
    m_timeText[0] = '\0';
}

LatencyCollector &LatencyCollector::instance()
{
    static LatencyCollector collector;
    return collector;
}

void LatencyCollector::enable(bool on)
{
    m_enabled.store(on);
}

void LatencyCollector::add(int64_t microseconds)
{
    std::lock_guard lock(m_mutex);
    m_samples.push_back(microseconds);
}

std::vector<int64_t> LatencyCollector::take()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_samples, {});
}

} // namespace ui
