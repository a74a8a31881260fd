/*
 * Implements OffscreenSink's locking: every method takes m_mutex, and present swaps the surfaces
 * and counts under it before waking waiters.
 */
#include "media/video_sink.h"

namespace media {

void OffscreenSink::setWantedSize(int width, int height)
{
    std::lock_guard lock(m_mutex);
    m_width = width;
    m_height = height;
}

void OffscreenSink::wantedSize(int *width, int *height) const
{
    std::lock_guard lock(m_mutex);
    *width = m_width;
    *height = m_height;
}

void OffscreenSink::present()
{
    {
        std::lock_guard lock(m_mutex);
        m_front.swap(m_back);
        ++m_count;
    }
    m_presented.notify_all();
}

uint64_t OffscreenSink::presentedCount() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

void OffscreenSink::readLatest(const std::function<void(const Surface &)> &reader) const
{
    std::lock_guard lock(m_mutex);
    reader(m_front);
}

bool OffscreenSink::waitForCount(uint64_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // With a predicate, wait_for returns false only when time runs out with the count still short.
    return m_presented.wait_for(lock, timeout, [&] { return m_count >= count; });
}

} // namespace media
